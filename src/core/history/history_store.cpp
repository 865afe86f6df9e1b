#include "core/history/history_store.h"

#include "core/base/app_paths.h"
#include "core/base/unreadable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <array>

// The database is reached through SQLite's own interface: one short-lived
// process (quorvel-run) records a run with every start, and a database layer
// on top (a plug-in found and loaded at run time, values boxed for each
// column) cost more than the writing itself.

namespace {

// Times are kept in UTC with milliseconds, so that text order is time order
// across changes of the clock (summer time) and of the machine's zone.
QString time_text(const QDateTime &when)
{
    return when.isValid() ? when.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime time_from_text(const QString &text)
{
    if (text.isEmpty())
        return {};
    return QDateTime::fromString(text, Qt::ISODateWithMs).toLocalTime();
}

// SQLITE_CORRUPT and SQLITE_NOTADB, extended codes included: the file is not
// a database this program can use.
bool is_corrupt_code(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

// An empty text, never NULL: the text columns are NOT NULL.
QString text_value(const QString &text) { return text.isNull() ? QString(QLatin1String("")) : text; }

// What went wrong on a connection, with SQLite's code (extended) for it.
struct DbError {
    QString text;
    int code = SQLITE_OK;
};

DbError db_error(sqlite3 *db, const char *what)
{
    DbError error;
    error.code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)).trimmed() : QString();
    if (text.isEmpty() || text == QLatin1String("not an error"))
        text = QStringLiteral("unknown database error");
    error.text = QStringLiteral("%1 %2").arg(text, QString::fromLatin1(what));
    return error;
}

// One prepared statement, finalized when it goes. The texts bound to it are
// held until the next binding of the same parameter, so that SQLite reads
// them in place rather than copying each one.
class Statement final {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool prepared() const { return stmt_ != nullptr; }

    // A null text binds NULL, as an absent time does.
    void bind(int index, const QString &text)
    {
        if (text.isNull()) {
            sqlite3_bind_null(stmt_, index);
            return;
        }
        QByteArray &held = held_[size_t(index) % held_.size()];
        held = text.toUtf8();
        sqlite3_bind_text(stmt_, index, held.constData(), int(held.size()), SQLITE_STATIC);
    }
    void bind(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
    void bind(int index, qint64 value) { sqlite3_bind_int64(stmt_, index, value); }
    void bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
    void bind_null(int index) { sqlite3_bind_null(stmt_, index); }

    // SQLITE_ROW, SQLITE_DONE, or an error code.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    // Runs a statement that returns no rows; false on an error.
    bool run() { return step() == SQLITE_DONE; }
    void reset() { sqlite3_reset(stmt_); }

    bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    QString text(int column) const
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
        if (!bytes)
            return {};
        return QString::fromUtf8(bytes, sqlite3_column_bytes(stmt_, column));
    }
    int integer(int column) const { return sqlite3_column_int(stmt_, column); }
    qint64 integer64(int column) const { return sqlite3_column_int64(stmt_, column); }
    double real(int column) const { return sqlite3_column_double(stmt_, column); }

private:
    sqlite3_stmt *stmt_ = nullptr;
    std::array<QByteArray, 16> held_;
};

// Runs one or more statements that return no rows.
bool exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Each step brings the schema from version i to i + 1.
const char *const MIGRATIONS[][5] = {
    // 0 -> 1: the first schema.
    {"CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, automation_name TEXT NOT NULL,"
     " file_path TEXT NOT NULL, trigger TEXT NOT NULL, started TEXT NOT NULL, ended TEXT,"
     " status TEXT NOT NULL, node_count INTEGER NOT NULL DEFAULT 0, error_count INTEGER NOT NULL DEFAULT 0)",
     "CREATE TABLE node_runs (run_id INTEGER NOT NULL, node_id TEXT, node_title TEXT, node_order INTEGER,"
     " state TEXT, started TEXT, duration REAL, exit_code INTEGER, stdout TEXT, stderr TEXT, outputs TEXT)",
     nullptr, nullptr, nullptr},
    // 1 -> 2: why a run could not start, each node's error text, and the
    // indexes that listing and trimming use.
    {"ALTER TABLE runs ADD COLUMN message TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE node_runs ADD COLUMN error TEXT NOT NULL DEFAULT ''",
     "CREATE INDEX IF NOT EXISTS runs_by_started ON runs (started)",
     "CREATE INDEX IF NOT EXISTS runs_by_automation ON runs (automation_name, started)",
     "CREATE INDEX IF NOT EXISTS node_runs_by_run ON node_runs (run_id)"},
};
static_assert(std::size(MIGRATIONS) == HISTORY_SCHEMA_VERSION);

const char RUN_COLUMNS_QUERY_BY_FILTER[] =
    "SELECT id, automation_name, file_path, trigger, started, ended, status, node_count, error_count, message"
    " FROM runs WHERE (?1 = '' OR automation_name = ?1) AND (?2 = '' OR status = ?2)"
    " ORDER BY started DESC, id DESC LIMIT ?3";
const char RUN_COLUMNS_QUERY_BY_ID[] =
    "SELECT id, automation_name, file_path, trigger, started, ended, status, node_count, error_count, message"
    " FROM runs WHERE id = ?1";

HistoryRun run_from_row(const Statement &row)
{
    HistoryRun run;
    run.id = row.integer64(0);
    run.automation_name = row.text(1);
    run.file_path = row.text(2);
    run.trigger = row.text(3);
    run.started = time_from_text(row.text(4));
    run.ended = time_from_text(row.text(5));
    run.status = row.text(6);
    run.node_count = row.integer(7);
    run.error_count = row.integer(8);
    run.message = row.text(9);
    return run;
}

} // namespace

QString history_database_path() { return QDir(APP_DATA_DIR()).filePath(HISTORY_FILE_NAME); }

QString run_trigger_text(RunTrigger trigger)
{
    switch (trigger) {
    case RunTrigger::Editor:
        return QStringLiteral("editor");
    case RunTrigger::Schedule:
        return QStringLiteral("schedule");
    case RunTrigger::Headless:
        return QStringLiteral("headless");
    }
    return QStringLiteral("editor");
}

HistoryStore::HistoryStore(const QString &path) : path_(path) {}

HistoryStore::~HistoryStore() { close_connection(); }

bool HistoryStore::is_open() const { return db_ != nullptr; }

void HistoryStore::close_connection()
{
    if (!db_)
        return;
    // The last connection to close writes the log back into the file and
    // syncs it, as it always has.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool HistoryStore::open_connection(QString *error)
{
    close_connection();
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const auto fail = [&](const DbError &db_failure) {
        if (error)
            *error = db_failure.text;
        close_connection();
        return false;
    };
    // Each instance is used on one thread: no locking inside SQLite.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    if (sqlite3_open_v2(path_.toUtf8().constData(), &db_, flags, nullptr) != SQLITE_OK)
        return fail(db_error(db_, "Error opening database"));
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, HISTORY_BUSY_TIMEOUT_MS);
    // WAL: readers never wait for a writer, and a process killed mid-write
    // leaves the last committed state. The first statement that reads the
    // file is also where a file that is no database shows.
    {
        Statement wal(db_, "PRAGMA journal_mode=WAL");
        if (!wal.prepared())
            return fail(db_error(db_, "Unable to execute statement"));
        const int rc = wal.step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return fail(db_error(db_, "Unable to execute statement"));
    }
    exec(db_, "PRAGMA synchronous=NORMAL");
    if (!migrate(error)) {
        close_connection();
        return false;
    }
    return true;
}

bool HistoryStore::migrate(QString *error)
{
    const auto fail = [&](const char *what) {
        const DbError failure = db_error(db_, what);
        if (error)
            *error = failure.text;
        exec(db_, "ROLLBACK");
        return false;
    };
    // Another process may be making the same database: the write lock is
    // taken before the version is read, so only one of them migrates.
    if (!exec(db_, "BEGIN IMMEDIATE"))
        return fail("Unable to begin transaction");
    if (!exec(db_, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))
        return fail("Unable to execute statement");
    bool has_row = false;
    int version = 0;
    {
        Statement read(db_, "SELECT version FROM schema_version");
        if (!read.prepared())
            return fail("Unable to execute statement");
        const int rc = read.step();
        if (rc == SQLITE_ROW) {
            has_row = true;
            version = read.integer(0);
        } else if (rc != SQLITE_DONE) {
            return fail("Unable to fetch row");
        }
    }
    // A newer program's database is used as it is: it only ever adds.
    for (int step = version; step < HISTORY_SCHEMA_VERSION; ++step) {
        for (const char *statement : MIGRATIONS[step]) {
            if (statement && !exec(db_, statement))
                return fail("Unable to execute statement");
        }
    }
    if (version < HISTORY_SCHEMA_VERSION) {
        Statement write(db_, has_row ? "UPDATE schema_version SET version = ?1"
                                     : "INSERT INTO schema_version (version) VALUES (?1)");
        write.bind(1, HISTORY_SCHEMA_VERSION);
        if (!write.run())
            return fail("Unable to execute statement");
    }
    if (!exec(db_, "COMMIT"))
        return fail("Unable to commit transaction");
    return true;
}

bool HistoryStore::set_aside(QString *notice, const QString &why)
{
    close_connection();
    const QString base = unreadable_keep_path(path_, QDateTime::currentDateTime());
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (QFileInfo::exists(path_) && !QFile::rename(path_, target))
        return false;
    // The log of writes belongs with the file it was written for; the shared
    // memory index is rebuilt from them.
    if (QFileInfo::exists(path_ + QStringLiteral("-wal")))
        QFile::rename(path_ + QStringLiteral("-wal"), target + QStringLiteral("-wal"));
    QFile::remove(path_ + QStringLiteral("-shm"));
    if (notice) {
        *notice = QStringLiteral("The run history %1 could not be read (%2); it was set aside as %3 and a new one "
                                 "was started.")
                      .arg(QDir::toNativeSeparators(path_), why, QDir::toNativeSeparators(target));
    }
    return true;
}

bool HistoryStore::open(QString *error, QString *notice)
{
    QString reason;
    if (open_connection(&reason))
        return true;
    close_connection();
    // Only an existing file can be set aside; a database that cannot even be
    // made (no space, no permission) is simply not there.
    if (!QFileInfo(path_).isFile() || !set_aside(notice, reason)) {
        if (error)
            *error = reason;
        return false;
    }
    if (open_connection(&reason))
        return true;
    close_connection();
    if (error)
        *error = reason;
    return false;
}

std::optional<qint64> HistoryStore::write_run(const QString &automation_name, const QString &file_path,
                                              RunTrigger trigger, const RunRecord &record, QString *error,
                                              bool *corrupt)
{
    const auto fail = [&](const char *what) -> std::optional<qint64> {
        const DbError failure = db_error(db_, what);
        *error = failure.text;
        *corrupt = is_corrupt_code(failure.code);
        exec(db_, "ROLLBACK");
        return std::nullopt;
    };
    if (!exec(db_, "BEGIN IMMEDIATE"))
        return fail("Unable to begin transaction");
    qint64 id = 0;
    {
        Statement run(db_, "INSERT INTO runs (automation_name, file_path, trigger, started, ended, status, node_count,"
                           " error_count, message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        if (!run.prepared())
            return fail("Unable to execute statement");
        run.bind(1, text_value(automation_name));
        run.bind(2, text_value(file_path));
        run.bind(3, run_trigger_text(trigger));
        run.bind(4, text_value(time_text(record.started_at)));
        run.bind(5, time_text(record.ended_at));
        run.bind(6, run_record_status_of(record));
        run.bind(7, record.total_nodes);
        run.bind(8, record.error_count);
        run.bind(9, text_value(record.message));
        if (!run.run())
            return fail("Unable to execute statement");
        id = sqlite3_last_insert_rowid(db_);
    }
    {
        Statement node_row(db_, "INSERT INTO node_runs (run_id, node_id, node_title, node_order, state, started,"
                                " duration, exit_code, stdout, stderr, outputs, error)"
                                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        if (!node_row.prepared())
            return fail("Unable to execute statement");
        // The same for every row.
        node_row.bind(1, id);
        for (const NodeRunRecord &node : record.nodes) {
            node_row.bind(2, text_value(node.node_id));
            node_row.bind(3, text_value(node.title));
            node_row.bind(4, node.order);
            node_row.bind(5, text_value(node.state));
            node_row.bind(6, time_text(node.started_at));
            node_row.bind(7, node.duration_s);
            if (node.exit_code)
                node_row.bind(8, *node.exit_code);
            else
                node_row.bind_null(8);
            node_row.bind(9, text_value(cap_record_text(node.stdout_text)));
            node_row.bind(10, text_value(cap_record_text(node.stderr_text)));
            node_row.bind(11, text_value(cap_record_text(node.outputs_json)));
            node_row.bind(12, text_value(cap_record_text(node.error)));
            if (!node_row.run())
                return fail("Unable to execute statement");
            node_row.reset();
        }
    }
    if (!exec(db_, "COMMIT"))
        return fail("Unable to commit transaction");
    return id;
}

std::optional<qint64> HistoryStore::add_run(const QString &automation_name, const QString &file_path,
                                            RunTrigger trigger, const RunRecord &record, QString *error,
                                            QString *notice)
{
    QString reason;
    if (!is_open() && !open(&reason, notice)) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    // Tried twice: a write that found the database locked past the busy
    // time-out, or the disk full, may well pass a moment later.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool corrupt = false;
        if (const std::optional<qint64> id = write_run(automation_name, file_path, trigger, record, &reason, &corrupt))
            return id;
        if (corrupt && !(set_aside(notice, reason) && open_connection(&reason)))
            break;
    }
    if (error)
        *error = reason;
    return std::nullopt;
}

int HistoryStore::trim(const QDateTime &now, QString *error)
{
    if (!is_open())
        return 0;
    const auto fail = [&](const char *what) {
        if (error)
            *error = db_error(db_, what).text;
        exec(db_, "ROLLBACK");
        return 0;
    };
    // Retention keeps the newest HISTORY_KEEP_RUNS whatever their age: while
    // there are no more than that, nothing can go, and the count (read from
    // the smallest index) spares the write lock and the search.
    {
        Statement count(db_, "SELECT count(*) FROM runs");
        if (count.prepared() && count.step() == SQLITE_ROW && count.integer64(0) <= HISTORY_KEEP_RUNS)
            return 0;
    }
    const QString cutoff = time_text(now.addDays(-HISTORY_KEEP_DAYS));
    const QByteArray doomed = QStringLiteral("SELECT id FROM runs WHERE started < ?1 AND id NOT IN"
                                             " (SELECT id FROM runs ORDER BY started DESC, id DESC LIMIT %1)")
                                  .arg(HISTORY_KEEP_RUNS)
                                  .toUtf8();
    if (!exec(db_, "BEGIN IMMEDIATE"))
        return fail("Unable to begin transaction");
    {
        Statement nodes(db_, QByteArray("DELETE FROM node_runs WHERE run_id IN (" + doomed + ")").constData());
        nodes.bind(1, cutoff);
        if (!nodes.run())
            return fail("Unable to execute statement");
    }
    int removed = 0;
    {
        Statement runs(db_, QByteArray("DELETE FROM runs WHERE id IN (" + doomed + ")").constData());
        runs.bind(1, cutoff);
        if (!runs.run())
            return fail("Unable to execute statement");
        removed = sqlite3_changes(db_);
    }
    if (!exec(db_, "COMMIT"))
        return fail("Unable to commit transaction");
    return removed;
}

std::vector<HistoryRun> HistoryStore::runs(const HistoryQuery &filter) const
{
    std::vector<HistoryRun> result;
    if (!is_open())
        return result;
    Statement query(db_, RUN_COLUMNS_QUERY_BY_FILTER);
    if (!query.prepared())
        return result;
    query.bind(1, filter.automation_name.isNull() ? QStringLiteral("") : filter.automation_name);
    query.bind(2, filter.status.isNull() ? QStringLiteral("") : filter.status);
    query.bind(3, filter.limit > 0 ? filter.limit : -1);
    while (query.step() == SQLITE_ROW)
        result.push_back(run_from_row(query));
    return result;
}

std::optional<HistoryRun> HistoryStore::run(qint64 id) const
{
    if (!is_open())
        return std::nullopt;
    Statement query(db_, RUN_COLUMNS_QUERY_BY_ID);
    if (!query.prepared())
        return std::nullopt;
    query.bind(1, id);
    if (query.step() != SQLITE_ROW)
        return std::nullopt;
    return run_from_row(query);
}

std::vector<HistoryNodeRun> HistoryStore::node_runs(qint64 run_id) const
{
    std::vector<HistoryNodeRun> result;
    if (!is_open())
        return result;
    Statement query(db_, "SELECT node_id, node_title, node_order, state, started, duration, exit_code, stdout,"
                         " stderr, outputs, error FROM node_runs WHERE run_id = ?1"
                         " ORDER BY node_order < 0, node_order, rowid");
    if (!query.prepared())
        return result;
    query.bind(1, run_id);
    while (query.step() == SQLITE_ROW) {
        HistoryNodeRun node;
        node.node_id = query.text(0);
        node.title = query.text(1);
        node.order = query.integer(2);
        node.state = query.text(3);
        node.started = time_from_text(query.text(4));
        node.duration_s = query.real(5);
        if (!query.is_null(6))
            node.exit_code = query.integer(6);
        node.stdout_text = query.text(7);
        node.stderr_text = query.text(8);
        node.outputs_json = query.text(9);
        node.error = query.text(10);
        result.push_back(std::move(node));
    }
    return result;
}

QStringList HistoryStore::automation_names() const
{
    QStringList names;
    if (!is_open())
        return names;
    Statement query(db_, "SELECT DISTINCT automation_name FROM runs ORDER BY automation_name");
    while (query.prepared() && query.step() == SQLITE_ROW)
        names << query.text(0);
    return names;
}

int HistoryStore::schema_version() const
{
    if (!is_open())
        return 0;
    Statement query(db_, "SELECT version FROM schema_version");
    if (!query.prepared() || query.step() != SQLITE_ROW)
        return 0;
    return query.integer(0);
}
