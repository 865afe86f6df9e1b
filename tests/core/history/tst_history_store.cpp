// The run history database: what a run leaves in it, its schema and
// migration, retention, a corrupt file set aside, two writers at once and a
// writer killed mid-write.

#include "core/automation/automation_file.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "core/history/history_recorder.h"
#include "core/history/history_store.h"
#include "core/run/scheduled_run.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

// A negative order stands for a node that never ran: it gets only id, title, order and state, and
// the timing, exit code and texts keep their defaults. An error text sets exit code 1 and is
// stored both as stderr_text and as error. Example: order 1 without an error gives duration 0.5 s,
// exit code 0 and outputs {"n":1}.
NodeRunRecord node_record(const QString &id, const QString &state, int order, const QString &error = {})
{
    NodeRunRecord node;
    node.node_id = id;
    node.title = QStringLiteral("Node %1").arg(id);
    node.order = order;
    node.state = state;
    if (order >= 0) {
        node.started_at = QDateTime::currentDateTime();
        node.duration_s = 0.25 * (order + 1);
        node.exit_code = error.isEmpty() ? 0 : 1;
        node.stdout_text = QStringLiteral("printed by %1\n").arg(id);
        node.stderr_text = error;
        node.outputs_json = QStringLiteral("{\"n\":%1}").arg(order);
        node.error = error;
    }
    return node;
}

// A finished run of two nodes; the second failed when failed is set.
RunRecord two_node_record(bool failed = false, const QDateTime &started = QDateTime::currentDateTime())
{
    RunRecord record;
    record.started_at = started;
    // These 1500 ms are what run_and_nodes_read_back expects back as a duration of 1.5 s.
    record.ended_at = started.addMSecs(1500);
    record.total_nodes = 2;
    record.executed_count = 2;
    // The counts are set by hand, so they have to stay in step with the nodes pushed below. The
    // tests compare both with what the store returns.
    record.error_count = failed ? 1 : 0;
    record.nodes.push_back(node_record(QStringLiteral("a"), node_record_state::SUCCEEDED, 0));
    record.nodes.push_back(failed ? node_record(QStringLiteral("b"), node_record_state::FAILED, 1,
                                                QStringLiteral("Traceback: ValueError: bad"))
                                  : node_record(QStringLiteral("b"), node_record_state::SUCCEEDED, 1));
    return record;
}

// Runs one statement on a connection of its own and returns the first column of the first row as a
// number. The result stays -1 when the file does not open, the statement fails or it yields no
// row, so a successful DELETE gives -1 as well.
int count_rows(const QString &path, const QString &sql)
{
    int result = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                result = query.value(0).toInt();
        }
        db.close();
    }
    // Qt wants every QSqlDatabase and QSqlQuery of a connection gone before its name is removed,
    // and warns that it is still in use otherwise. The inner block above ends their lives in time.
    // Removing the name also lets the next call use it again.
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return result;
}

// SQLite answers with the single word ok when it finds no damage. A failed query gives its error
// text and a failed open gives an empty string, so a comparison with ok fails in both cases.
QString integrity(const QString &path)
{
    QString result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next())
                result = query.value(0).toString();
            else
                result = query.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return result;
}

JsonObject automation(const QString &code_a, const QString &code_b)
{
    const auto node = [](const QString &id, const QString &code) {
        return JsonObject{{"id", id}, {"name", id}, {"position", JsonArray{0, 0}}, {"code", code},
                          {"outputs", JsonObject{}}};
    };
    return JsonObject{{"name", "x"},
                      {"nodes", JsonArray{node("first", code_a), node("second", code_b)}},
                      {"connections", JsonArray{JsonObject{{"from_node_id", "first"}, {"from_port_type", "output"},
                                                           {"to_node_id", "second"}, {"to_port_type", "input"}}}}};
}

// The child mode of this test program: writes runs into the database at
// argv[2] without end, until it is killed.
int write_forever(const QString &path)
{
    HistoryStore store(path);
    // When the database does not open the child ends by itself, and the parent then never sees the
    // rows it waits for.
    if (!store.open())
        return 3;
    // The failed variant is used so that the second node carries error text too. Each run has
    // exactly two nodes, which the parent counts on when it looks for incomplete runs.
    RunRecord record = two_node_record(true);
    // Large texts make each transaction span many pages, so a kill lands mid-write.
    record.nodes[0].stdout_text = QString(60000, QLatin1Char('x'));
    for (;;)
        store.add_run(QStringLiteral("writer"), QStringLiteral("/w.json"), RunTrigger::Headless, record);
}

} // namespace

// Qt Test calls the private slots: initTestCase once, then init before each test and before each
// row of a data-driven one. A slot ending in _data supplies the rows of the slot with the same
// name. Tests that need a private database use db_path; those that go through the application's
// recorder or quorvel-run use the default one.
class TestHistoryStore : public QObject {
    Q_OBJECT

    QString db_path;

    // Returns at once without waiting for the program to start or finish, so several can run side
    // by side. The caller may delete the process; this object is its parent and deletes it
    // otherwise.
    QProcess *start_quorvel_run(const QStringList &arguments)
    {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Keeps the child's temporary files under the test home.
        env.insert(QStringLiteral("TMPDIR"), test_home() + QStringLiteral("/tmp"));
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(QUORVEL_BIN_DIR "/quorvel-run"), arguments);
        return process;
    }

    // Waits up to two minutes and returns the exit code with the output. Standard error is
    // appended after all of standard output, so the text does not show the order in which the two
    // were written.
    QPair<int, QString> run_quorvel_run(const QStringList &arguments)
    {
        QProcess *process = start_quorvel_run(arguments);
        process->waitForFinished(120000);
        const QString out = QString::fromUtf8(process->readAllStandardOutput() + process->readAllStandardError());
        // An exit code means nothing after a crash. The -1 matches none of the codes the tests
        // expect, which are 0, 1 and 2.
        const int code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        delete process;
        return {code, out};
    }

    // Deletes the database with SQLite's write-ahead log and shared-memory files, because a log
    // left behind could be taken for part of the next database at the same path. Copies set aside
    // earlier go too, since unreadable_database_set_aside expects to find exactly one. Files that
    // do not exist are passed over.
    static void remove_database(const QString &path)
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        const QFileInfo info(path);
        for (const QString &kept : QDir(info.absolutePath()).entryList({info.fileName() + QStringLiteral(".unreadable-*")}))
            QFile::remove(info.absolutePath() + QLatin1Char('/') + kept);
    }

private slots:
    // A failure here makes Qt Test skip the test functions, so none of them runs without its
    // directories in place.
    void initTestCase()
    {
        QVERIFY(ensure_data_directories());
        QVERIFY(use_home_temp_dir());
        db_path = test_home() + QStringLiteral("/db/history.sqlite");
        QVERIFY(QDir().mkpath(test_home() + QStringLiteral("/db")));
        // init deletes all rows from the database at this path, so the test first makes sure that
        // it lies in the application data directory.
        QCOMPARE(history_database_path(), QDir(APP_DATA_DIR()).filePath(QStringLiteral("history.sqlite")));
    }

    // Gives each row an empty history in both databases, which is why the tests can compare exact
    // row counts.
    void init()
    {
        remove_database(db_path);
        // The application's recorder keeps its connection to the default
        // database open for the process: that one is emptied, not removed.
        if (QFile::exists(history_database_path())) {
            // -1 is the expected answer, because a DELETE returns no row. It would also be the
            // answer to a failed statement, so the count below is what proves that the runs are
            // gone. Nodes are deleted before runs, so no node is left pointing at a missing run in
            // between.
            QCOMPARE(count_rows(history_database_path(), QStringLiteral("DELETE FROM node_runs")), -1);
            QCOMPARE(count_rows(history_database_path(), QStringLiteral("DELETE FROM runs")), -1);
            QCOMPARE(count_rows(history_database_path(), QStringLiteral("SELECT count(*) FROM runs")), 0);
        }
    }

    void run_and_nodes_read_back_data()
    {
        QTest::addColumn<int>("trigger");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("trigger_text");
        QTest::newRow("editor, succeeded") << int(RunTrigger::Editor) << false << "succeeded" << "editor";
        QTest::newRow("schedule, failed") << int(RunTrigger::Schedule) << true << "failed" << "schedule";
        QTest::newRow("headless, failed") << int(RunTrigger::Headless) << true << "failed" << "headless";
    }

    void run_and_nodes_read_back()
    {
        QFETCH(int, trigger);
        QFETCH(bool, failed);
        QFETCH(QString, status);
        QFETCH(QString, trigger_text);
        HistoryStore store(db_path);
        QVERIFY(store.open());
        // Opening a path without a file has to create the schema in its current version, not in
        // the first one with migrations still to come.
        QCOMPARE(store.schema_version(), HISTORY_SCHEMA_VERSION);
        const RunRecord record = two_node_record(failed);
        QString error;
        const std::optional<qint64> id =
            store.add_run(QStringLiteral("nightly"), QStringLiteral("/a/nightly.json"), RunTrigger(trigger), record, &error);
        QVERIFY2(id, qPrintable(error));

        const std::optional<HistoryRun> run = store.run(*id);
        QVERIFY(run);
        QCOMPARE(run->automation_name, QStringLiteral("nightly"));
        QCOMPARE(run->file_path, QStringLiteral("/a/nightly.json"));
        QCOMPARE(run->trigger, trigger_text);
        QCOMPARE(run->status, status);
        QCOMPARE(run->node_count, 2);
        QCOMPARE(run->error_count, failed ? 1 : 0);
        // Compared as milliseconds since the epoch, so the time zone of the value read back does
        // not matter, but a loss of the milliseconds in storage would show.
        QCOMPARE(run->started.toMSecsSinceEpoch(), record.started_at.toMSecsSinceEpoch());
        QCOMPARE(run->duration_s(), 1.5);

        // The checks below go by position, so node_runs has to return the nodes in the order they
        // ran.
        const std::vector<HistoryNodeRun> nodes = store.node_runs(*id);
        QCOMPARE(nodes.size(), size_t(2));
        QCOMPARE(nodes[0].title, QStringLiteral("Node a"));
        QCOMPARE(nodes[1].order, 1);
        QCOMPARE(nodes[1].state, failed ? QStringLiteral("failed") : QStringLiteral("succeeded"));
        // The exit code read back is an optional, so 0 for success is distinct from no exit code
        // at all.
        QCOMPARE(nodes[1].exit_code, std::optional<int>(failed ? 1 : 0));
        QCOMPARE(nodes[1].error, failed ? QStringLiteral("Traceback: ValueError: bad") : QString());
        QCOMPARE(nodes[0].stdout_text, QStringLiteral("printed by a\n"));
        QCOMPARE(nodes[1].outputs_json, QStringLiteral("{\"n\":1}"));
    }

    // The rows fix which condition wins when several apply. A stopped run is stopped even with an
    // error counted, a run that never started is could-not-start rather than failed for its
    // unsaved outputs, and unsaved outputs alone are enough to make a run failed.
    void status_of_a_record_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<int>("errors");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("status");
        QTest::newRow("all passed") << true << false << 0 << true << "succeeded";
        QTest::newRow("a node failed") << true << false << 2 << true << "failed";
        QTest::newRow("outputs not saved") << true << false << 0 << false << "failed";
        QTest::newRow("stopped") << true << true << 1 << true << "stopped";
        QTest::newRow("not loaded") << false << false << 0 << false << "could-not-start";
    }

    void status_of_a_record()
    {
        QFETCH(bool, started);
        QFETCH(bool, stopped);
        QFETCH(int, errors);
        QFETCH(bool, saved);
        QFETCH(QString, status);
        // Only the four fields the status depends on here are set; no database is involved.
        RunRecord record;
        record.started = started;
        record.stopped = stopped;
        record.error_count = errors;
        record.saved = saved;
        QCOMPARE(run_record_status_of(record), status);
    }

    void long_texts_capped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QTest::newRow("fits") << QString(1000, QLatin1Char('a')) << false;
        // The limit is inclusive: a text of exactly this many bytes comes back unchanged, without
        // a note.
        QTest::newRow("exactly the limit") << QString(RUN_RECORD_TEXT_LIMIT_BYTES, QLatin1Char('a')) << false;
        QTest::newRow("ascii over") << QString(RUN_RECORD_TEXT_LIMIT_BYTES + 10, QLatin1Char('a')) << true;
        // Three-byte characters: the limit falls inside one, which must not be split.
        QTest::newRow("multi-byte over") << QString(30000, QChar(0x20AC)) << true;
    }

    // A text within the limit must come back untouched. A longer one must come back as a prefix of
    // itself followed by a note that says how many bytes were dropped.
    void long_texts_capped()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        const QString capped = cap_record_text(text);
        if (!cut) {
            QCOMPARE(capped, text);
            return;
        }
        // The note marks where the kept text ends. It is left out of the size checks below, so the
        // whole result may be longer than the limit.
        const qsizetype note = capped.indexOf(QStringLiteral("\n[... "));
        QVERIFY(note > 0);
        const QByteArray kept = capped.left(note).toUtf8();
        QVERIFY(kept.size() <= RUN_RECORD_TEXT_LIMIT_BYTES);
        // The cut may fall short of the limit only by the bytes of one incomplete character. This
        // bound allows up to three bytes, enough for the longest UTF-8 characters, and the euro
        // signs of the last row need at most two.
        QVERIFY(kept.size() > RUN_RECORD_TEXT_LIMIT_BYTES - 4);
        QVERIFY(text.startsWith(capped.left(note)));
        // A character cut in half would be decoded as the replacement character.
        QVERIFY(!capped.contains(QChar::ReplacementCharacter));
        QVERIFY(capped.endsWith(QStringLiteral(" more bytes not kept]")));
    }

    void unreadable_database_set_aside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text file") << QByteArray("this is not a database\n").repeated(200);
        // A database header followed by garbage: it opens, but no page reads.
        QTest::newRow("damaged pages") << QByteArray("SQLite format 3\0", 16) + QByteArray(8192, '\xff');
    }

    // A file that is not a usable database must not stop the history from opening. It is moved
    // aside under a dated name, its content unchanged, and a new database takes its place.
    void unreadable_database_set_aside()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(write_file_atomic(db_path, bytes));
        HistoryStore store(db_path);
        QString error;
        QString notice;
        // Opening counts as a success here, and only the notice tells that the old file was
        // replaced.
        QVERIFY2(store.open(&error, &notice), qPrintable(error));
        QVERIFY(notice.contains(QStringLiteral("set aside")));
        const QFileInfo info(db_path);
        const QStringList kept = QDir(info.absolutePath()).entryList({QStringLiteral("history.sqlite.unreadable-*")});
        // The pattern would also match further files with the same beginning, so this checks that
        // one file, and no companion of it, was set aside.
        QCOMPARE(kept.size(), 1);
        // The suffix is eight digits, an underscore and six digits, for example
        // history.sqlite.unreadable-20260102_030405.
        QVERIFY(QRegularExpression(QStringLiteral("^history\\.sqlite\\.unreadable-\\d{8}_\\d{6}$")).match(kept.first()).hasMatch());
        // Byte for byte equality shows that nothing was written into the damaged file before it
        // was moved.
        QCOMPARE(read_file(info.absolutePath() + QLatin1Char('/') + kept.first()), std::optional<QByteArray>(bytes));
        // The fresh database works.
        QVERIFY(store.add_run(QStringLiteral("n"), QStringLiteral("/n.json"), RunTrigger::Editor, two_node_record()));
        QCOMPARE(store.runs().size(), size_t(1));
    }

    void first_version_database_migrated()
    {
        // A database as the first version of the schema left it, with one run.
        {
            // The tables are written out here in plain SQL instead of through HistoryStore, which
            // would create the current schema and leave nothing to migrate. These statements
            // describe a fixed old state and should not follow later schema changes.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
            db.setDatabaseName(db_path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            for (const char *sql :
                 {"CREATE TABLE schema_version (version INTEGER NOT NULL)", "INSERT INTO schema_version VALUES (1)",
                  "CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, automation_name TEXT NOT NULL,"
                  " file_path TEXT NOT NULL, trigger TEXT NOT NULL, started TEXT NOT NULL, ended TEXT,"
                  " status TEXT NOT NULL, node_count INTEGER NOT NULL DEFAULT 0, error_count INTEGER NOT NULL DEFAULT 0)",
                  "CREATE TABLE node_runs (run_id INTEGER NOT NULL, node_id TEXT, node_title TEXT, node_order INTEGER,"
                  " state TEXT, started TEXT, duration REAL, exit_code INTEGER, stdout TEXT, stderr TEXT, outputs TEXT)",
                  "INSERT INTO runs VALUES (7, 'old', '/old.json', 'schedule', '2026-12-01T02:00:00.000Z',"
                  " '2026-12-01T02:00:03.000Z', 'failed', 1, 1)",
                  "INSERT INTO node_runs VALUES (7, 'n1', 'Fetch', 0, 'failed', '2026-12-01T02:00:00.000Z', 3.0, 1,"
                  " '', 'boom', '{}')"})
                QVERIFY2(query.exec(QString::fromUtf8(sql)), qPrintable(query.lastError().text()));
        }
        // The setup connection is closed and removed first, so the store migrates a file that no
        // one else has open.
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));

        HistoryStore store(db_path);
        QVERIFY(store.open());
        QCOMPARE(store.schema_version(), HISTORY_SCHEMA_VERSION);
        // The migration has to keep row ids, because node_runs refers to its run by this number.
        const std::optional<HistoryRun> old = store.run(7);
        QVERIFY(old);
        QCOMPARE(old->status, QStringLiteral("failed"));
        // From 02:00:00 to 02:00:03 in the row inserted above.
        QCOMPARE(old->duration_s(), 3.0);
        // The old runs table has no column for a message, so a migrated run has to read back with
        // an empty one.
        QCOMPARE(old->message, QString());
        const std::vector<HistoryNodeRun> nodes = store.node_runs(7);
        QCOMPARE(nodes.size(), size_t(1));
        QCOMPARE(nodes[0].stderr_text, QStringLiteral("boom"));
        // New runs go in after it.
        const std::optional<qint64> id =
            store.add_run(QStringLiteral("new"), QStringLiteral("/new.json"), RunTrigger::Editor, two_node_record());
        // AUTOINCREMENT never hands out an id at or below the largest one used, so the id after 7
        // has to be higher. A migration that lost this would fail here.
        QVERIFY(id && *id > 7);
    }

    // A run is removed only when it is both too old and outside the newest HISTORY_KEEP_RUNS. The
    // first two rows each satisfy one of the two reasons to keep. In the last row the 3 recent
    // runs take 3 of the kept places, the newest HISTORY_KEEP_RUNS - 3 old runs fill the rest, and
    // 23 runs go.
    void retention_data()
    {
        QTest::addColumn<int>("old_runs");    // 40 days ago
        QTest::addColumn<int>("recent_runs"); // within the last day
        QTest::addColumn<int>("kept");
        QTest::newRow("few runs, old ones kept by the count") << 10 << 5 << 15;
        QTest::newRow("many recent runs all kept by age") << 0 << HISTORY_KEEP_RUNS + 5 << HISTORY_KEEP_RUNS + 5;
        QTest::newRow("many old runs cut to the count") << HISTORY_KEEP_RUNS + 20 << 3 << HISTORY_KEEP_RUNS;
    }

    void retention()
    {
        QFETCH(int, old_runs);
        QFETCH(int, recent_runs);
        QFETCH(int, kept);
        HistoryStore store(db_path);
        QVERIFY(store.open());
        const QDateTime now = QDateTime::currentDateTime();
        // The old runs are added one second apart in rising order, so the last id stored here
        // belongs to the newest of them.
        qint64 newest_old = 0;
        for (int i = 0; i < old_runs; ++i)
            newest_old = store.add_run(QStringLiteral("old"), QStringLiteral("/o.json"), RunTrigger::Schedule,
                                       two_node_record(false, now.addDays(-40).addSecs(i)))
                             .value_or(0);
        // The recent runs begin an hour before now and are also a second apart, which keeps them
        // in the past as long as there are fewer than 3600.
        for (int i = 0; i < recent_runs; ++i)
            QVERIFY(store.add_run(QStringLiteral("new"), QStringLiteral("/n.json"), RunTrigger::Editor,
                                  two_node_record(false, now.addSecs(-3600 + i))));
        // trim returns the number of runs it removed. The full difference also shows that adding
        // runs did not remove any by itself.
        QCOMPARE(store.trim(now), old_runs + recent_runs - kept);
        QCOMPARE(count_rows(db_path, QStringLiteral("SELECT count(*) FROM runs")), kept);
        // The nodes of removed runs go with them.
        QCOMPARE(count_rows(db_path, QStringLiteral("SELECT count(*) FROM node_runs")), 2 * kept);
        // With nothing to cut, or no old runs, there is no boundary to check. Otherwise this shows
        // that the cut takes the oldest runs first.
        if (old_runs > 0 && kept < old_runs + recent_runs) // the newest of the old runs is among those kept
            QVERIFY(store.run(newest_old));
        // A second trim at the same moment finds nothing left to remove.
        QCOMPARE(store.trim(now), 0);
    }

    void recorder_writes_off_the_calling_thread_and_trims()
    {
        HistoryRecorder recorder(db_path);
        QSignalSpy recorded(&recorder, &HistoryRecorder::run_recorded);
        recorder.record(QStringLiteral("one"), QStringLiteral("/one.json"), RunTrigger::Editor, two_node_record(true));
        recorder.record(QStringLiteral("two"), QStringLiteral("/two.json"), RunTrigger::Editor, two_node_record());
        // The recorder being idle and its signals having arrived are two separate conditions. The
        // next line runs the event loop, which a signal queued from another thread needs in order
        // to be delivered.
        QVERIFY(recorder.wait_until_idle());
        QTRY_COMPARE_WITH_TIMEOUT(recorded.count(), 2, 30000);
        // The second argument of the second signal is the automation name, so runs are reported in
        // the order they were handed in.
        QCOMPARE(recorded.at(1).at(1).toString(), QStringLiteral("two"));
        HistoryStore store(db_path);
        QVERIFY(store.open());
        const std::vector<HistoryRun> runs = store.runs();
        QCOMPARE(runs.size(), size_t(2));
    }

    void unwritable_history_never_fails_the_run()
    {
        // The database's place is taken by a directory: nothing can be made there.
        const QString blocked = test_home() + QStringLiteral("/blocked/history.sqlite");
        // Creates a directory that itself has the name of the database file.
        QVERIFY(QDir().mkpath(blocked));
        HistoryRecorder recorder(blocked);
        QSignalSpy notices(&recorder, &HistoryRecorder::notice);
        recorder.record(QStringLiteral("lost"), QStringLiteral("/lost.json"), RunTrigger::Editor, two_node_record());
        // A run that cannot be stored still leaves the queue, so waiting succeeds and the loss is
        // reported only through the notice signal.
        QVERIFY(recorder.wait_until_idle());
        QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty(), 30000);
        QVERIFY(notices.last().at(0).toString().contains(QStringLiteral("was not added to the run history")));
        // Unlike an unreadable file, a directory in the way is not moved aside.
        QVERIFY(QFileInfo(blocked).isDir()); // left alone
    }

    void scheduled_runs_recorded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("nodes");
        QTest::newRow("ran, one node failed") << "nightly" << true << "failed" << 2;
        QTest::newRow("missing automation") << "gone" << false << "could-not-start" << 0;
    }

    // Follows a scheduled run from ScheduledRuns through its signals and the application's
    // recorder into the default database. The runner is replaced, so no node code is executed.
    void scheduled_runs_recorded()
    {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QFETCH(QString, status);
        QFETCH(int, nodes);
        if (exists)
            QVERIFY(write_json_file(automation_file_path(name), automation(QStringLiteral("ok"), QStringLiteral("bad")), 4));
        // A stand-in runner: "bad" fails as a node writing to standard error does.
        const NodeRunFunction runner = [](const QString &code, const JsonObject &) {
            NodeRunResult result;
            result.stdout_text = QStringLiteral("ran %1\n").arg(code);
            if (code == QLatin1String("bad")) {
                result.returncode = 1;
                result.stderr_text = QStringLiteral("ValueError: overnight failure");
            }
            return result;
        };
        ScheduledRuns runs(nullptr, runner);
        // A missing automation is refused before it starts; either way the history keeps the run.
        QSignalSpy finished(&runs, exists ? &ScheduledRuns::run_finished : &ScheduledRuns::run_not_started);
        // As the main window connects them.
        connect(&runs, &ScheduledRuns::run_finished, this, &record_scheduled_run_in_history);
        // Both signals are connected in both rows, so the check for exactly one stored run also
        // shows that a single start is not recorded twice.
        connect(&runs, &ScheduledRuns::run_not_started, this, &record_scheduled_run_in_history);
        QCOMPARE(runs.start(name), exists ? ScheduledRuns::Start::Started : ScheduledRuns::Start::Failed);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        // The run has to be out of the recorder's queue before a second connection looks for it.
        QVERIFY(get_history_recorder()->wait_until_idle());

        // Without a path the store opens the default database, the one the recorder wrote to.
        HistoryStore store;
        QVERIFY(store.open());
        const std::vector<HistoryRun> recorded = store.runs();
        QCOMPARE(recorded.size(), size_t(1));
        QCOMPARE(recorded[0].trigger, QStringLiteral("schedule"));
        QCOMPARE(recorded[0].status, status);
        QCOMPARE(recorded[0].automation_name, name);
        const std::vector<HistoryNodeRun> node_runs = store.node_runs(recorded[0].id);
        QCOMPARE(int(node_runs.size()), nodes);
        if (exists) {
            QCOMPARE(node_runs[1].title, QStringLiteral("second"));
            // What the node wrote to standard error becomes its error text.
            QCOMPARE(node_runs[1].error, QStringLiteral("ValueError: overnight failure"));
            QCOMPARE(node_runs[0].stdout_text, QStringLiteral("ran ok\n"));
        } else {
            QCOMPARE(recorded[0].message, QStringLiteral("no such automation"));
        }
    }

    // Runs the real quorvel-run, first to leave runs in the default database and then to list and
    // show them. The tests on its text depend on the runs left by the first half.
    void headless_runs_recorded_and_listed()
    {
        const QString path = automation_file_path(QStringLiteral("cron job"));
        QVERIFY(write_json_file(path,
                                automation(QStringLiteral("print('hello')\noutputs = {'x': 1}"),
                                           QStringLiteral("import sys\nsys.stderr.write('disk full\\n')")),
                                4));
        // The second node raises no exception; its writing to standard error is what makes it
        // fail. Exit code 1 means that the run had a failed node, and 2 below that it could not
        // start.
        QCOMPARE(run_quorvel_run({QStringLiteral("cron job")}).first, 1);
        QCOMPARE(run_quorvel_run({QStringLiteral("--no-history"), QStringLiteral("cron job")}).first, 1);
        QCOMPARE(run_quorvel_run({QStringLiteral("missing one")}).first, 2);

        HistoryStore store;
        QVERIFY(store.open());
        const std::vector<HistoryRun> runs = store.runs();
        QCOMPARE(runs.size(), size_t(2)); // --no-history left nothing
        // runs returns the newest first, so the missing automation, started last, comes at index
        // 0.
        QCOMPARE(runs[0].automation_name, QStringLiteral("missing one"));
        QCOMPARE(runs[0].status, QStringLiteral("could-not-start"));
        QCOMPARE(runs[1].trigger, QStringLiteral("headless"));
        QCOMPARE(runs[1].status, QStringLiteral("failed"));
        QCOMPARE(runs[1].file_path, path);
        const std::vector<HistoryNodeRun> nodes = store.node_runs(runs[1].id);
        QCOMPARE(nodes.size(), size_t(2));
        QCOMPARE(nodes[0].stdout_text, QStringLiteral("hello\n"));
        QCOMPARE(nodes[0].outputs_json, QStringLiteral("{\"x\":1}"));
        QCOMPARE(nodes[1].state, QStringLiteral("failed"));
        // The trailing line break stays, so error texts are stored without trimming.
        QCOMPARE(nodes[1].error, QStringLiteral("disk full\n"));

        // The listing: one line per run, newest first; the filter by name.
        const auto [code, listing] = run_quorvel_run({QStringLiteral("--history")});
        QCOMPARE(code, 0);
        const QStringList lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].contains(QStringLiteral("missing one  headless  could-not-start")));
        // For a run that could not start, the line ends with the reason in brackets.
        QVERIFY(lines[0].endsWith(QStringLiteral("(Automation file not found: %1)").arg(automation_file_path(QStringLiteral("missing one")))));
        QVERIFY(lines[1].contains(QStringLiteral("cron job  headless  failed  2 nodes, 1 error")));
        // Each line begins with the run id, which is the number that --history-show takes.
        // Trimming allows for padding in front of it.
        QVERIFY(lines[1].trimmed().startsWith(QString::number(runs[1].id) + QStringLiteral("  ")));
        const auto [named_code, named] = run_quorvel_run({QStringLiteral("--history"), QStringLiteral("cron job")});
        QCOMPARE(named_code, 0);
        QCOMPARE(named.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1);

        const auto [show_code, shown] = run_quorvel_run({QStringLiteral("--history-show"), QString::number(runs[1].id)});
        QCOMPARE(show_code, 0);
        QVERIFY(shown.contains(QStringLiteral("Status: failed")));
        QVERIFY(shown.contains(QStringLiteral("second [failed]")));
        QVERIFY(shown.contains(QStringLiteral("disk full")));
        QVERIFY(shown.contains(QStringLiteral("hello")));
    }

    // Arguments that make no sense give 2, while a well-formed id that is not in the history gives
    // 1.
    void history_options_refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("show without id") << QStringList{"--history-show"} << 2;
        QTest::newRow("show with a word") << QStringList{"--history-show", "last"} << 2;
        QTest::newRow("show unknown id") << QStringList{"--history-show", "999999"} << 1;
        QTest::newRow("two names") << QStringList{"--history", "a", "b"} << 2;
        QTest::newRow("both options") << QStringList{"--history", "--history-show", "1"} << 2;
    }

    void history_options_refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_code);
        HistoryStore store; // an existing, empty history
        // Opening creates the database, so the unknown id is refused for being unknown and not
        // because there is no history yet.
        QVERIFY(store.open());
        const auto [code, text] = run_quorvel_run(arguments);
        QCOMPARE(code, exit_code);
        // The helper puts standard output first, so this also requires that nothing was printed
        // before the refusal.
        QVERIFY(text.startsWith(QStringLiteral("quorvel-run: ")));
    }

    // Several processes and this one write to the same file together. Each run must arrive exactly
    // once and with all its nodes, however the writers have to wait for each other.
    void app_and_quorvel_run_write_at_once()
    {
        const QString path = automation_file_path(QStringLiteral("busy"));
        QVERIFY(write_json_file(path, automation(QStringLiteral("outputs = {'a': 1}"), QStringLiteral("pass")), 4));
        constexpr int headless_runs = 3;
        constexpr int app_runs = 60;
        QList<QProcess *> processes;
        for (int i = 0; i < headless_runs; ++i)
            processes << start_quorvel_run({QStringLiteral("busy")});
        // Meanwhile the application's recorder writes on its own connection.
        HistoryRecorder recorder(history_database_path());
        // Odd values of i give a failed record, so half of the 60 runs carry an error text.
        for (int i = 0; i < app_runs; ++i)
            recorder.record(QStringLiteral("app"), QStringLiteral("/app.json"), RunTrigger::Editor, two_node_record(i % 2));
        for (QProcess *process : std::as_const(processes)) {
            QVERIFY(process->waitForFinished(120000));
            QCOMPARE(process->exitCode(), 0);
            QVERIFY2(!process->readAllStandardError().contains("run history"), "a headless run was not recorded");
        }
        // The counts below are exact, so everything still queued has to be written first.
        QVERIFY(recorder.wait_until_idle(120000));
        qDeleteAll(processes);

        const QString db = history_database_path();
        QCOMPARE(count_rows(db, QStringLiteral("SELECT count(*) FROM runs WHERE automation_name = 'busy'")), headless_runs);
        QCOMPARE(count_rows(db, QStringLiteral("SELECT count(*) FROM runs WHERE automation_name = 'app'")), app_runs);
        // Two nodes for each of the 63 runs makes 126. This counts the whole table, so it relies
        // on init having emptied node_runs too.
        QCOMPARE(count_rows(db, QStringLiteral("SELECT count(*) FROM node_runs")), 2 * (headless_runs + app_runs));
    }

#ifdef Q_OS_UNIX
    // Lets a second copy of this program write without pause, kills it and checks that SQLite
    // brings the file back to the last complete transaction. SIGKILL cannot be caught, so the
    // writer has no chance to close anything.
    void killed_writer_leaves_a_readable_database()
    {
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write-forever"), db_path});
        // Until the writer has created its tables the count below is -1, which is under 20, so the
        // wait simply tries again.
        QVERIFY(writer.waitForStarted());
        // Well into its writing: it never pauses between runs.
        QTRY_VERIFY_WITH_TIMEOUT(count_rows(db_path, QStringLiteral("SELECT count(*) FROM runs")) >= 20, 60000);
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(30000));
        // Shows that the writer died from the signal and did not end by itself, as it does with
        // code 3 when its database does not open.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        // This is the first opening after the kill, where SQLite has to drop whatever the
        // interrupted transaction left.
        QCOMPARE(integrity(db_path), QStringLiteral("ok"));
        // Every run that is there is there whole: no run without its nodes.
        QCOMPARE(count_rows(db_path, QStringLiteral("SELECT count(*) FROM runs r WHERE"
                                                    " (SELECT count(*) FROM node_runs n WHERE n.run_id = r.id) != 2")),
                 0);
        HistoryStore store(db_path);
        QString notice;
        // An empty notice matters as much as the success: open also succeeds when it replaces a
        // damaged file, and that would hide a loss of the history.
        QVERIFY(store.open(nullptr, &notice));
        QCOMPARE(notice, QString()); // nothing set aside
        QVERIFY(store.add_run(QStringLiteral("after"), QStringLiteral("/a.json"), RunTrigger::Editor, two_node_record()));
    }
#endif
};

int main(int argc, char *argv[])
{
    // The child mode has to be handled before Qt Test sees the arguments, since it would not know
    // this option. The path is required, so any other number of arguments goes to the tests.
    if (argc == 3 && qstrcmp(argv[1], "--write-forever") == 0) {
        QCoreApplication app(argc, argv);
        return write_forever(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestHistoryStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_store.moc"
