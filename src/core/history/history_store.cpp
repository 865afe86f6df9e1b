/*
 * Keeps the run history in a SQLite file, with one row per run and one per node, joined by the
 * run's id. Each HistoryStore has its own named Qt connection; opening it creates or migrates the
 * schema, and a file that will not open is renamed aside and replaced by a new one. add_run opens
 * the store when needed and writes a run with its nodes in one transaction, and trim removes old
 * runs with their nodes the same way. The reading methods need a store that is already open; they
 * return an empty result when it is closed or the query fails, without telling which.
 */
#include "core/history/history_store.h"

#include "core/base/app_paths.h"
#include "core/base/unreadable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace {

// Qt registers connections by name for the whole process, and adding a name again replaces the
// earlier connection. The counter gives each store a name of its own, such as quorvel_history_0;
// it is atomic because stores are made on different threads.
std::atomic<int> next_connection{0};

// Times are kept in UTC with milliseconds, so that text order is time order
// across changes of the clock (summer time) and of the machine's zone.
QString time_text(const QDateTime &when)
{
    // For example, 02:00:01.250 in a zone two hours ahead of UTC is kept as 00:00:01.250Z. An
    // invalid time gives a null text, which the ended column stores as NULL.
    return when.isValid() ? when.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// NULL and an empty text both come back as an invalid time, so readers should test isValid before
// showing it.
QDateTime time_from_text(const QVariant &value)
{
    const QString text = value.toString();
    if (text.isEmpty())
        return {};
    return QDateTime::fromString(text, Qt::ISODateWithMs).toLocalTime();
}

// SQLITE_CORRUPT and SQLITE_NOTADB, extended codes included: the file is not
// a database this program can use.
bool is_corrupt_error(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // Extended codes carry the primary code in their low byte: 267 & 0xff is 11, so it counts as
    // corrupt too. An error without a numeric code does not.
    return ok && ((code & 0xff) == 11 || (code & 0xff) == 26);
}

// An empty text, never NULL: the text columns are NOT NULL.
QVariant text_value(const QString &text)
{
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

QString error_text(const QSqlError &error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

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
// Ties the number of steps to the schema version: raising the version without adding a row here
// does not compile. Existing databases have already run the present rows and will not run them
// again, so a schema change belongs in a new row, not in an old one.
static_assert(std::size(MIGRATIONS) == HISTORY_SCHEMA_VERSION);

} // namespace

QString history_database_path() { return QDir(APP_DATA_DIR()).filePath(HISTORY_FILE_NAME); }

// These words are stored in the trigger column and shown to the user as they are. Changing one
// affects new rows only; older rows keep the former word.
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
    // Reached only by a value outside the enumeration.
    return QStringLiteral("editor");
}

// Touches no file: the store stays closed until open or add_run is called.
HistoryStore::HistoryStore(const QString &path)
    : path_(path), connection_name_(QStringLiteral("quorvel_history_%1").arg(next_connection.fetch_add(1)))
{
}

HistoryStore::~HistoryStore() { close_connection(); }

// contains is asked first because looking up an unknown name gives an invalid connection and a
// warning. The false argument keeps the lookup from opening the database by itself, which would
// make the answer meaningless.
bool HistoryStore::is_open() const
{
    return QSqlDatabase::contains(connection_name_) && QSqlDatabase::database(connection_name_, false).isOpen();
}

void HistoryStore::close_connection()
{
    if (!QSqlDatabase::contains(connection_name_))
        return;
    {
        // The handle lives in a block of its own because removeDatabase needs every copy gone;
        // otherwise Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::database(connection_name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_name_);
}

bool HistoryStore::open_connection(QString *error)
{
    // Starts from a removed connection, so it can be called again after a failure or after the
    // file has been set aside.
    close_connection();
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_name_);
    db.setDatabaseName(path_);
    // A statement that meets another process's lock waits up to this long before it fails, instead
    // of failing at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(HISTORY_BUSY_TIMEOUT_MS));
    if (!db.open()) {
        if (error)
            *error = error_text(db.lastError());
        return false;
    }
    QSqlQuery query(db);
    // WAL: readers never wait for a writer, and a process killed mid-write
    // leaves the last committed state. The first statement that reads the
    // file is also where a file that is no database shows.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
        if (error)
            *error = error_text(query.lastError());
        return false;
    }
    // With WAL this leaves out the sync at each commit: a power cut may lose the latest runs but
    // does not damage the file. The result is not checked, since the history works without the
    // setting.
    query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return migrate(error);
}

bool HistoryStore::migrate(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection_name_, false);
    QSqlQuery query(db);
    // Undoes the whole transaction, so a migration that fails halfway leaves the database at its
    // former version.
    const auto fail = [&](const QSqlError &sql_error) {
        if (error)
            *error = error_text(sql_error);
        db.rollback();
        return false;
    };
    // A database already at this schema (every open but the first) needs no
    // write lock: its version is read as it is. Only one that is new or older
    // goes through the locked migration below.
    if (query.exec(QStringLiteral("SELECT version FROM schema_version")) && query.next()
        && query.value(0).toInt() >= HISTORY_SCHEMA_VERSION) {
        query.finish();
        return true;
    }
    // In a new file the query above fails for want of the table, which simply leads on to the
    // migration. finish ends the read before the write lock is asked for.
    query.finish();
    // Another process may be making the same database: the write lock is
    // taken before the version is read, so only one of them migrates.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(query.lastError());
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return fail(query.lastError());
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version")))
        return fail(query.lastError());
    const bool has_row = query.next();
    // No row means a new database at version 0: steps 0 and 1 run and a row with 2 is inserted. At
    // version 1 only step 1 runs and the row is updated. If another process finished the migration
    // while this one waited for the lock, version is already 2 and nothing is left but the commit.
    const int version = has_row ? query.value(0).toInt() : 0;
    query.finish();
    // A newer program's database is used as it is: it only ever adds.
    for (int step = version; step < HISTORY_SCHEMA_VERSION; ++step) {
        for (const char *statement : MIGRATIONS[step]) {
            if (statement && !query.exec(QString::fromUtf8(statement)))
                return fail(query.lastError());
        }
    }
    // Written in the same transaction as the steps, so the stored version and the actual tables
    // cannot drift apart.
    if (version < HISTORY_SCHEMA_VERSION) {
        query.prepare(has_row ? QStringLiteral("UPDATE schema_version SET version = ?")
                              : QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        query.addBindValue(HISTORY_SCHEMA_VERSION);
        if (!query.exec())
            return fail(query.lastError());
    }
    query.finish();
    if (!db.commit())
        return fail(db.lastError());
    return true;
}

bool HistoryStore::set_aside(QString *notice, const QString &why)
{
    // Closed before renaming, as an open file cannot be renamed on some platforms and the
    // connection must not go on writing to the old file.
    close_connection();
    const QString base = unreadable_keep_path(path_, QDateTime::currentDateTime());
    // A file set aside earlier is not overwritten: if base is taken, base-2 is tried, then base-3.
    // The separate link test is for a link whose target is gone, which exists reports as missing.
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    // A file that has vanished needs no renaming and counts as set aside. If the rename fails, the
    // method stops here, with the write log still beside its database.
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

// True means either that the file opened as it was or that a new, empty one took its place. Only
// notice tells the two apart, so callers should show it even on success.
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
    // One more try, now on a path with no file in the way; if that fails too, the reason given is
    // the one from this second attempt.
    if (open_connection(&reason))
        return true;
    close_connection();
    if (error)
        *error = reason;
    return false;
}

// Writes the run first, because its new id links the node rows, and commits both together, so no
// reader sees a run with half its nodes. The connection must be open, and error and corrupt must
// not be null, since a failure writes through both.
std::optional<qint64> HistoryStore::write_run(const QString &automation_name, const QString &file_path,
                                              RunTrigger trigger, const RunRecord &record, QString *error,
                                              bool *corrupt)
{
    QSqlDatabase db = QSqlDatabase::database(connection_name_, false);
    QSqlQuery query(db);
    const auto fail = [&](const QSqlError &sql_error) -> std::optional<qint64> {
        *error = error_text(sql_error);
        *corrupt = is_corrupt_error(sql_error);
        query.finish();
        db.rollback();
        return std::nullopt;
    };
    // Sent as text because QSqlDatabase::transaction issues a plain BEGIN, which takes the write
    // lock only at the first write. commit and rollback end this transaction just the same.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(query.lastError());
    query.prepare(QStringLiteral(
        "INSERT INTO runs (automation_name, file_path, trigger, started, ended, status, node_count, error_count,"
        " message) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(text_value(automation_name));
    query.addBindValue(text_value(file_path));
    query.addBindValue(run_trigger_text(trigger));
    // started is NOT NULL, so an invalid time becomes an empty text; ended may be NULL and is
    // bound without that step.
    query.addBindValue(text_value(time_text(record.started_at)));
    query.addBindValue(time_text(record.ended_at));
    query.addBindValue(run_record_status_of(record));
    query.addBindValue(record.total_nodes);
    query.addBindValue(record.error_count);
    query.addBindValue(text_value(record.message));
    if (!query.exec())
        return fail(query.lastError());
    // Must be read before the node rows go in, as each insert changes the last id.
    const qint64 id = query.lastInsertId().toLongLong();

    query.prepare(QStringLiteral(
        "INSERT INTO node_runs (run_id, node_id, node_title, node_order, state, started, duration, exit_code,"
        " stdout, stderr, outputs, error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // The statement is prepared once and run for each node; after each exec the binding starts
    // again at the first placeholder. The calls must therefore follow the column list exactly,
    // twelve values per node.
    for (const NodeRunRecord &node : record.nodes) {
        query.addBindValue(id);
        query.addBindValue(text_value(node.node_id));
        query.addBindValue(text_value(node.title));
        query.addBindValue(node.order);
        query.addBindValue(text_value(node.state));
        query.addBindValue(time_text(node.started_at));
        query.addBindValue(node.duration_s);
        // NULL keeps "no exit code" apart from exit code 0.
        query.addBindValue(node.exit_code ? QVariant(*node.exit_code) : QVariant());
        query.addBindValue(text_value(cap_record_text(node.stdout_text)));
        query.addBindValue(text_value(cap_record_text(node.stderr_text)));
        query.addBindValue(text_value(cap_record_text(node.outputs_json)));
        query.addBindValue(text_value(cap_record_text(node.error)));
        if (!query.exec())
            return fail(query.lastError());
    }
    query.finish();
    if (!db.commit())
        return fail(db.lastError());
    return id;
}

std::optional<qint64> HistoryStore::add_run(const QString &automation_name, const QString &file_path,
                                            RunTrigger trigger, const RunRecord &record, QString *error,
                                            QString *notice)
{
    QString reason;
    // Opens a closed store by itself, so callers may go straight to add_run. If that fails,
    // nothing is tried and the run is not stored.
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
        // When the file proves corrupt on the first attempt, it is set aside, a new database is
        // opened and the second attempt writes the run there. If either step fails there is
        // nothing to write to, so the loop ends early. Other errors go round again on the same
        // file.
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
    QSqlDatabase db = QSqlDatabase::database(connection_name_, false);
    QSqlQuery query(db);
    // A run goes only if it is both older than the cutoff and outside the newest ones. With limits
    // of 3 runs and 10 days, runs aged 1, 5, 12, 20 and 30 days would lose the last two: the
    // 12-day run is past the cutoff but among the newest three. A run with an empty start time
    // sorts as the oldest.
    const QString doomed = QStringLiteral(
        "SELECT id FROM runs WHERE started < ? AND id NOT IN"
        " (SELECT id FROM runs ORDER BY started DESC, id DESC LIMIT %1)").arg(HISTORY_KEEP_RUNS);
    const QString cutoff = time_text(now.addDays(-HISTORY_KEEP_DAYS));
    // Returns 0, the same as when nothing was due; only error tells the two apart.
    const auto fail = [&](const QSqlError &sql_error) {
        if (error)
            *error = error_text(sql_error);
        query.finish();
        db.rollback();
        return 0;
    };
    // Retention keeps the newest HISTORY_KEEP_RUNS whatever their age: while
    // there are no more than that, nothing can go, and the count (read from
    // the smallest index) spares the write lock and the search.
    if (query.exec(QStringLiteral("SELECT count(*) FROM runs")) && query.next()
        && query.value(0).toLongLong() <= HISTORY_KEEP_RUNS) {
        query.finish();
        return 0;
    }
    query.finish();
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(query.lastError());
    // Node rows go first because both deletions find their runs through the same search of the
    // runs table. With the runs deleted first, their ids would no longer be found and the node
    // rows would stay behind.
    query.prepare(QStringLiteral("DELETE FROM node_runs WHERE run_id IN (%1)").arg(doomed));
    query.addBindValue(cutoff);
    if (!query.exec())
        return fail(query.lastError());
    query.prepare(QStringLiteral("DELETE FROM runs WHERE id IN (%1)").arg(doomed));
    query.addBindValue(cutoff);
    if (!query.exec())
        return fail(query.lastError());
    // Read before finish clears the statement. It counts runs, not node rows.
    const int removed = query.numRowsAffected();
    query.finish();
    if (!db.commit())
        return fail(db.lastError());
    return removed;
}

namespace {

// The query must stand on a row. The positions follow RUN_COLUMNS, so the two have to be changed
// together; a new column is best added at the end.
HistoryRun run_from_query(const QSqlQuery &query)
{
    HistoryRun run;
    run.id = query.value(0).toLongLong();
    run.automation_name = query.value(1).toString();
    run.file_path = query.value(2).toString();
    run.trigger = query.value(3).toString();
    run.started = time_from_text(query.value(4));
    run.ended = time_from_text(query.value(5));
    run.status = query.value(6).toString();
    run.node_count = query.value(7).toInt();
    run.error_count = query.value(8).toInt();
    run.message = query.value(9).toString();
    return run;
}

const QString RUN_COLUMNS = QStringLiteral(
    "id, automation_name, file_path, trigger, started, ended, status, node_count, error_count, message");

} // namespace

std::vector<HistoryRun> HistoryStore::runs(const HistoryQuery &filter) const
{
    std::vector<HistoryRun> result;
    if (!is_open())
        return result;
    QSqlQuery query(QSqlDatabase::database(connection_name_, false));
    query.setForwardOnly(true);
    // An empty value makes its condition true for every row, which turns that filter off. Each
    // value is bound twice because the placeholders go by position.
    query.prepare(QStringLiteral("SELECT %1 FROM runs WHERE (? = '' OR automation_name = ?) AND (? = '' OR status = ?)"
                                 " ORDER BY started DESC, id DESC LIMIT ?")
                      .arg(RUN_COLUMNS));
    // A null text would be bound as NULL, and a comparison with NULL is not true, so without this
    // an unset filter would match no runs at all.
    const QString name = filter.automation_name.isNull() ? QStringLiteral("") : filter.automation_name;
    const QString status = filter.status.isNull() ? QStringLiteral("") : filter.status;
    query.addBindValue(name);
    query.addBindValue(name);
    query.addBindValue(status);
    query.addBindValue(status);
    // SQLite takes a negative LIMIT as no limit, so a limit of 0 or less returns every matching
    // run.
    query.addBindValue(filter.limit > 0 ? filter.limit : -1);
    if (!query.exec())
        return result;
    while (query.next())
        result.push_back(run_from_query(query));
    return result;
}

// A closed store, a failed query and an unknown id all give nothing.
std::optional<HistoryRun> HistoryStore::run(qint64 id) const
{
    if (!is_open())
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(connection_name_, false));
    query.prepare(QStringLiteral("SELECT %1 FROM runs WHERE id = ?").arg(RUN_COLUMNS));
    query.addBindValue(id);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return run_from_query(query);
}

std::vector<HistoryNodeRun> HistoryStore::node_runs(qint64 run_id) const
{
    std::vector<HistoryNodeRun> result;
    if (!is_open())
        return result;
    QSqlQuery query(QSqlDatabase::database(connection_name_, false));
    query.setForwardOnly(true);
    // node_order < 0 yields 0 or 1, so nodes with a place in the sequence come first: orders 1,
    // -1, 0 are returned as 0, 1, -1. Nodes with equal order keep the order in which they were
    // inserted.
    query.prepare(QStringLiteral(
        "SELECT node_id, node_title, node_order, state, started, duration, exit_code, stdout, stderr, outputs, error"
        " FROM node_runs WHERE run_id = ? ORDER BY node_order < 0, node_order, rowid"));
    query.addBindValue(run_id);
    if (!query.exec())
        return result;
    while (query.next()) {
        HistoryNodeRun node;
        node.node_id = query.value(0).toString();
        node.title = query.value(1).toString();
        node.order = query.value(2).toInt();
        node.state = query.value(3).toString();
        node.started = time_from_text(query.value(4));
        node.duration_s = query.value(5).toDouble();
        // toInt turns NULL into 0, which would look like a successful exit, so the field stays
        // unset instead.
        if (!query.value(6).isNull())
            node.exit_code = query.value(6).toInt();
        node.stdout_text = query.value(7).toString();
        node.stderr_text = query.value(8).toString();
        node.outputs_json = query.value(9).toString();
        node.error = query.value(10).toString();
        result.push_back(std::move(node));
    }
    return result;
}

// Sorted by SQLite's default byte comparison, so "Zeta" comes before "alpha".
QStringList HistoryStore::automation_names() const
{
    QStringList names;
    if (!is_open())
        return names;
    QSqlQuery query(QSqlDatabase::database(connection_name_, false));
    if (!query.exec(QStringLiteral("SELECT DISTINCT automation_name FROM runs ORDER BY automation_name")))
        return names;
    while (query.next())
        names << query.value(0).toString();
    return names;
}

// 0 means closed or unreadable. The value can be higher than HISTORY_SCHEMA_VERSION, since migrate
// accepts a newer program's database.
int HistoryStore::schema_version() const
{
    if (!is_open())
        return 0;
    QSqlQuery query(QSqlDatabase::database(connection_name_, false));
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version")) || !query.next())
        return 0;
    return query.value(0).toInt();
}
