#pragma once
// Writing finished runs into the run history from the application: on a
// thread of its own, so that the end of a run never waits for the disk or for
// another process's write, and retention trimmed there too.

#include "core/history/history_store.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <deque>

struct AutomationRunOutcome;

// The writer thread of one history database. record() may be called from any
// thread; runs are written in the order given. Opens the database and trims
// it when it starts, and trims again after each run written.
class HistoryRecorder final : public QThread {
    Q_OBJECT
public:
    explicit HistoryRecorder(const QString &database_path = history_database_path(), QObject *parent = nullptr);
    // Writes what is still queued, then ends the thread.
    ~HistoryRecorder() override;

    const QString &database_path() const { return database_path_; }

    // Queues one finished run; starts the thread when needed.
    void record(const QString &automation_name, const QString &file_path, RunTrigger trigger,
                const RunRecord &record);
    // Blocks until every run queued so far is written or dropped; false when
    // timeout_ms passed first.
    bool wait_until_idle(int timeout_ms = 30000);

signals:
    // After a run reached the database (queued to receivers on other threads).
    void run_recorded(qint64 run_id, const QString &automation_name);
    // A database set aside, or a run that could not be written and was dropped.
    void notice(const QString &text);

protected:
    void run() override;

private:
    struct Entry {
        QString automation_name;
        QString file_path;
        RunTrigger trigger;
        RunRecord record;
    };

    void tell(const QString &text);

    const QString database_path_;
    QMutex mutex_;
    QWaitCondition wake_;
    QWaitCondition idle_;
    std::deque<Entry> queue_;
    bool busy_ = false;
    bool quitting_ = false;
};

// The application's recorder of ~/.quorvel/history.sqlite, made and started
// on first use (which also trims the history) and ended with the application.
HistoryRecorder *get_history_recorder();

// Queues one finished run on the application's recorder.
void record_run_in_history(const QString &automation_name, const QString &file_path, RunTrigger trigger,
                           const RunRecord &record);
// A scheduled run's outcome, could-not-start included.
void record_scheduled_run_in_history(const AutomationRunOutcome &outcome);
