#pragma once
// The run history kept across restarts: every run of every automation, with
// each node's detail, in one SQLite database in the data directory. Written
// by the application and by quorvel-run at once (each process its own
// connection, WAL mode, a busy time-out).

#include "core/run/run_record.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

inline const QString HISTORY_FILE_NAME = QStringLiteral("history.sqlite");
// Runs kept: the newest HISTORY_KEEP_RUNS, or those of the last
// HISTORY_KEEP_DAYS days, whichever keeps more.
inline constexpr int HISTORY_KEEP_RUNS = 1000;
inline constexpr int HISTORY_KEEP_DAYS = 30;
// How long a write waits for another process's write to end.
inline constexpr int HISTORY_BUSY_TIMEOUT_MS = 5000;
// The newest schema; older databases are brought up to it on opening.
inline constexpr int HISTORY_SCHEMA_VERSION = 2;

// "{APP_DATA_DIR}/history.sqlite"
QString history_database_path();

// What started a run.
enum class RunTrigger { Editor, Schedule, Headless };
// "editor", "schedule", "headless"
QString run_trigger_text(RunTrigger trigger);

// One run as the history lists it.
struct HistoryRun {
    qint64 id = 0;
    QString automation_name;
    QString file_path;
    QString trigger;
    QDateTime started; // local time
    QDateTime ended;
    QString status;
    int node_count = 0;
    int error_count = 0;
    QString message;   // why it could not start, or why the outputs were not saved

    double duration_s() const { return started.isValid() && ended.isValid() ? started.msecsTo(ended) / 1000.0 : 0.0; }
};

// One node of a recorded run.
struct HistoryNodeRun {
    QString node_id;
    QString title;
    int order = -1;
    QString state;
    QDateTime started;
    double duration_s = 0.0;
    std::optional<int> exit_code;
    QString stdout_text;
    QString stderr_text;
    QString outputs_json;
    QString error;
};

// Which runs to list; empty texts match everything.
struct HistoryQuery {
    QString automation_name;
    QString status;
    int limit = 200;
};

// One connection to the history database. Use an instance on one thread only
// (each thread or process opens its own).
class HistoryStore final {
public:
    explicit HistoryStore(const QString &path = history_database_path());
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // Opens the database (creating it and its directory), turns on WAL,
    // brings the schema up to date. A file that is not a usable database is
    // set aside as "history.sqlite.unreadable-STAMP" and a fresh one made;
    // notice then says so. False, with the reason in error, only when even a
    // fresh database cannot be made.
    bool open(QString *error = nullptr, QString *notice = nullptr);
    bool is_open() const;
    const QString &path() const { return path_; }

    // Adds one run with its nodes in one transaction; its id, or nothing with
    // the reason in error. A failed write (a locked database past the busy
    // time-out, a full disk) is tried once more before giving up; a database
    // found corrupt on writing is set aside (notice) and the run written into
    // a fresh one.
    std::optional<qint64> add_run(const QString &automation_name, const QString &file_path, RunTrigger trigger,
                                  const RunRecord &record, QString *error = nullptr, QString *notice = nullptr);

    // Removes the runs that retention no longer keeps, as of now; how many.
    int trim(const QDateTime &now = QDateTime::currentDateTime(), QString *error = nullptr);

    // Newest first.
    std::vector<HistoryRun> runs(const HistoryQuery &query = {}) const;
    std::optional<HistoryRun> run(qint64 id) const;
    // In the order they started; nodes that never ran last, in graph order.
    std::vector<HistoryNodeRun> node_runs(qint64 run_id) const;
    // Every automation name with a recorded run, sorted.
    QStringList automation_names() const;
    int schema_version() const;

private:
    bool open_connection(QString *error);
    void close_connection();
    bool set_aside(QString *notice, const QString &why);
    bool migrate(QString *error);
    std::optional<qint64> write_run(const QString &automation_name, const QString &file_path, RunTrigger trigger,
                                    const RunRecord &record, QString *error, bool *corrupt);

    QString path_;
    QString connection_name_;
};
