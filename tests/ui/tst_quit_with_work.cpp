// Quitting while work is in progress: asked once, naming the work; on yes (or
// on SIGTERM, SIGINT or SIGHUP, without asking) the window stays with
// "Stopping…", runs are stopped as Stop does, pulls are cancelled, and only
// then may the application end (and the model server be stopped after it).
#include "automation_manager/node_editor_window.h"
#include "automation_manager/open_editors.h"
#include "core/automation/automation_file.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "core/ollama/ollama_downloads.h"
#include "core/run/scheduled_run.h"
#include "fake_ollama/fake_ollama.h"
#include "support/process_groups.h"
#include "support/test_env.h"
#include "ui/enhanced_main_window.h"
#include "ui/work_in_progress.h"
#include "utils/dialog_provider.h"
#include "utils/startup.h"

#include <QDir>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include <csignal>

namespace {

// First (quick), Sleeper (starts a grandchild, writes its group and the
// grandchild's id, then sleeps), After (never reached when stopped).
QByteArray stoppable_automation(const QString &ids_file)
{
    // Nodes differ in position only by x, so the automation lies in one row. The outputs passed in
    // are what the file holds before any run.
    const auto node = [](const char *id, const char *name, const QString &code, JsonValue outputs, int x) {
        return JsonObject{{"id", id}, {"name", name}, {"position", JsonArray{x, 0}}, {"code", code},
                          {"outputs", std::move(outputs)}};
    };
    // A wire joins the output port of one node to the input port of the next. The chain f to s to
    // a makes Sleeper wait for First and After wait for Sleeper.
    const auto wire = [](const char *from, const char *to) {
        return JsonObject{{"from_node_id", from}, {"from_port_type", "output"}, {"to_node_id", to},
                          {"to_port_type", "input"}};
    };
    // The seeded outputs let the file tell later which nodes completed: First starts empty and
    // must gain {"first":1}, while Sleeper's {"kept":true} and After's {"old":1} must survive a
    // stopped run unchanged.
    return json_dump(
        JsonObject{{"nodes", JsonArray{node("f", "First", QStringLiteral("outputs = {'first': 1}"), JsonObject{}, 0),
                                       node("s", "Sleeper", grandchild_spawning_node_code(ids_file),
                                            JsonObject{{"kept", true}}, 250),
                                       node("a", "After", QStringLiteral("outputs = {'after': 1}"),
                                            JsonObject{{"old", 1}}, 500)}},
                   {"connections", JsonArray{wire("f", "s"), wire("s", "a")}}},
        4);
}

// Gives the nodes as they stand on disk, or an empty array when the file can't be read, doesn't
// parse or isn't an object. Callers check the size before indexing.
JsonArray nodes_of(const QString &automation)
{
    // A missing file is replaced by the text null, and a parse error by a default value, so both
    // end in the same non-object case below.
    const JsonValue data =
        json_parse(read_file(automation_file_path(automation)).value_or("null")).value_or(JsonValue());
    return data.is_object() ? data.as_object().value("nodes").as_array() : JsonArray{};
}

// The process group of the sleeping node, once it has started its grandchild.
qint64 running_group(const QString &ids_file)
{
    // The file holds the group first and the grandchild's id after a space, so "4321 4330" gives
    // 4321. No file yet, or no number in it, gives 0, which callers take as nothing started.
    const auto text = read_file(ids_file);
    return text ? text->split(' ').value(0).toLongLong() : 0;
}

} // namespace

// The dialog handler set in init() links the fields: it appends to questions and answers with
// reply. Qt Test runs init() and cleanup() around each data row, so a row that leaves early on a
// failed check is still cleared up.
class TestQuitWithWork : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void question_names_the_work_data();
    void question_names_the_work();
    void quit_cases_data();
    void quit_cases();

private:
    // Becomes the current directory for the whole test, so the ids files land here and go away
    // with it.
    QTemporaryDir work;
    QString old_dir;
    // A member rather than a local, so that cleanup() can stop its runs before it is destroyed,
    // whichever way the test function returned.
    std::unique_ptr<EnhancedMainWindow> window;
    QList<DialogRequest> questions;
    // Read at the moment the question is asked, so a test must set it before it closes the window.
    QMessageBox::StandardButton reply = QMessageBox::No;
};

void TestQuitWithWork::initTestCase()
{
    QVERIFY(use_home_temp_dir(true));
    old_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    QVERIFY(QDir().mkpath(AUTOMATIONS_DIR()));
}

void TestQuitWithWork::init()
{
    // Both are reset for each row, since one fixture object serves them all. No is the default, so
    // a question that comes up unplanned doesn't start a quit.
    questions.clear();
    reply = QMessageBox::No;
    // Only the quit question is expected; any other dialog fails the test at once.
    DialogProvider::set_handler([this](const DialogRequest &request) {
        DialogAnswer answer;
        if (request.kind == u"question" && request.title == u"Quit Quorvel") {
            questions << request;
            answer.button = reply;
            return answer;
        }
        // qFail records the failure but doesn't leave this function, so an answer must still be
        // returned. Cancel is the one that agrees to nothing.
        QTest::qFail(qPrintable(QStringLiteral("unexpected dialog: %1").arg(request.title)), __FILE__, __LINE__);
        return DialogAnswer{false, QMessageBox::Cancel, {}};
    });
}

void TestQuitWithWork::cleanup()
{
    // Editors go first and the dialog handler last, so a dialog raised during any of these steps
    // still reaches the handler instead of waiting for a user.
    for (NodeEditorWindow *editor : OpenEditors::all())
        delete editor;
    // The question_names_the_work rows create no window, hence the check.
    if (window)
        window->scheduled_runs->stop_all();
    window.reset();
    // The registry is shared by the whole process and outlives the window. After a "no" row its
    // pull is still going and would count as work in the next row.
    DownloadRegistry::instance().cancel_all();
    DialogProvider::set_handler(nullptr);
}

// Steps out of the temporary directory before it is removed along with the fixture.
void TestQuitWithWork::cleanupTestCase() { QDir::setCurrent(old_dir); }

void TestQuitWithWork::question_names_the_work_data()
{
    // The four counts are in the order in which WorkCounts is filled and in which the sentence
    // names them.
    QTest::addColumn<int>("editor_runs");
    QTest::addColumn<int>("scheduled_runs");
    QTest::addColumn<int>("downloads");
    QTest::addColumn<int>("transfers");
    QTest::addColumn<QString>("text");
    // The wording follows the total, not the kinds: a single item takes "is" and "it", while one
    // run plus one download makes two and takes "are" and "them".
    QTest::newRow("one download") << 0 << 0 << 1 << 0 << "1 download is in progress. Stop it and quit?";
    QTest::newRow("a scheduled run and a download")
        << 0 << 1 << 1 << 0 << "1 scheduled run and 1 download are in progress. Stop them and quit?";
    QTest::newRow("every kind") << 2 << 3 << 1 << 1
                                << "2 editor runs, 3 scheduled runs, 1 download and 1 export or import are in "
                                   "progress. Stop them and quit?";
    QTest::newRow("two of one kind") << 0 << 2 << 0 << 0 << "2 scheduled runs are in progress. Stop them and quit?";
}

void TestQuitWithWork::question_names_the_work()
{
    QFETCH(int, editor_runs);
    QFETCH(int, scheduled_runs);
    QFETCH(int, downloads);
    QFETCH(int, transfers);
    QFETCH(QString, text);
    QCOMPARE(quit_with_work_question(WorkCounts{editor_runs, scheduled_runs, downloads, transfers}), text);
}

void TestQuitWithWork::quit_cases_data()
{
    // The three flags choose what is started before quitting. The question column stays empty for
    // signals, as they must not ask.
    QTest::addColumn<bool>("scheduled_run");
    QTest::addColumn<bool>("editor_run");
    QTest::addColumn<bool>("download");
    QTest::addColumn<QString>("how"); // "yes", "no", or the signal sent to the application
    QTest::addColumn<QString>("question");

    QTest::newRow("scheduled run, yes") << true << false << false << "yes"
                                        << "1 scheduled run is in progress. Stop it and quit?";
    QTest::newRow("scheduled run, no") << true << false << false << "no"
                                       << "1 scheduled run is in progress. Stop it and quit?";
    QTest::newRow("download, yes") << false << false << true << "yes"
                                   << "1 download is in progress. Stop it and quit?";
    QTest::newRow("download, no") << false << false << true << "no"
                                  << "1 download is in progress. Stop it and quit?";
    QTest::newRow("scheduled run and download, yes")
        << true << false << true << "yes" << "1 scheduled run and 1 download are in progress. Stop them and quit?";
    QTest::newRow("scheduled run and download, SIGTERM") << true << false << true << "SIGTERM" << "";
    QTest::newRow("scheduled run, SIGINT") << true << false << false << "SIGINT" << "";
    QTest::newRow("editor run and download, SIGHUP") << false << true << true << "SIGHUP" << "";
    QTest::newRow("nothing in progress, SIGTERM") << false << false << false << "SIGTERM" << "";
}

void TestQuitWithWork::quit_cases()
{
    QFETCH(bool, scheduled_run);
    QFETCH(bool, editor_run);
    QFETCH(bool, download);
    QFETCH(QString, how);
    QFETCH(QString, question);

    FakeOllama fake;
    // Keeps the pull from completing by itself, so the download is still in progress when the quit
    // comes and can end only by being cancelled.
    fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
    window = std::make_unique<EnhancedMainWindow>();
    // Must be in place before the raise() calls below: by default each of these signals would end
    // the test process.
    QuitOnSignals quit_signals;
    window->quit_on(quit_signals);
    // The test's own event loop must go on: only the window's word is watched.
    QObject::disconnect(window.get(), &EnhancedMainWindow::quit_ready, qApp, nullptr);
    // The disconnect above touches only connections to qApp, so this spy and the check connected
    // below still receive the signal.
    QSignalSpy ready(window.get(), &EnhancedMainWindow::quit_ready);
    // When the application may end (and the server be stopped): nothing may still run.
    QStringList left_at_quit;
    const QString scheduled_ids = QDir::current().filePath(QStringLiteral("scheduled_ids"));
    const QString editor_ids = QDir::current().filePath(QStringLiteral("editor_ids"));
    // Every row uses the same directory. A file left by an earlier row would end the wait for the
    // sleeper at once and name a process group that is long gone.
    QFile::remove(scheduled_ids);
    QFile::remove(editor_ids);
    // Takes stock while quit_ready is being emitted. A look after the event loop has turned again
    // could miss a process that outlived the signal by a moment.
    connect(window.get(), &EnhancedMainWindow::quit_ready, this, [&] {
        for (const QString &ids : {scheduled_ids, editor_ids}) {
            if (const qint64 group = running_group(ids); group > 0 && !live_processes_in_group(group).isEmpty())
                left_at_quit << QStringLiteral("node group of %1").arg(ids);
        }
        if (DownloadRegistry::instance().running_count() > 0)
            left_at_quit << QStringLiteral("a download");
    });
    window->show();

    if (scheduled_run) {
        // The file has to exist before the start, as the run is given only the automation's name.
        // Once the ids file appears, First is done and Sleeper is in the middle of its work.
        QVERIFY(write_file_atomic(automation_file_path(QStringLiteral("Nightly")), stoppable_automation(scheduled_ids)));
        QCOMPARE(window->scheduled_runs->start(QStringLiteral("Nightly")), ScheduledRuns::Start::Started);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(scheduled_ids), 60000);
    }
    // Quitting may delete the editor, in which case this turns null instead of dangling. The wait
    // near the end relies on that.
    QPointer<NodeEditorWindow> editor;
    if (editor_run) {
        QVERIFY(write_file_atomic(automation_file_path(QStringLiteral("Draft")), stoppable_automation(editor_ids)));
        editor = OpenEditors::open(QStringLiteral("Draft"));
        editor->start_run();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(editor_ids), 60000);
    }
    Download *pull = nullptr;
    if (download) {
        pull = DownloadRegistry::instance().start(QStringLiteral("llama3.2"), QStringLiteral("3b"));
        // Some progress shows that the pull is really under way, not just registered, so
        // cancelling it has something to stop.
        QTRY_VERIFY_WITH_TIMEOUT(pull->percent() > 0, 30000);
    }
    const bool busy = scheduled_run || editor_run || download;
    QCOMPARE(window->work_in_progress->idle(), !busy);

    if (how == u"yes" || how == u"no") {
        // The handler answers inside close(), so the reply is set first and the question can be
        // counted as soon as close() returns.
        reply = how == u"yes" ? QMessageBox::Yes : QMessageBox::No;
        window->close();
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.first().text, question);
    } else {
        const int number = how == u"SIGTERM" ? SIGTERM : how == u"SIGINT" ? SIGINT : SIGHUP;
        QCOMPARE(::raise(number), 0);
        // The signal may be acted on only once the event loop turns, hence the wait. With nothing
        // in progress the window may be ready without being seen stopping, so either state will
        // do.
        QTRY_VERIFY_WITH_TIMEOUT(window->is_stopping() || !ready.isEmpty(), 30000);
        // A second signal while stopping changes nothing.
        QCOMPARE(::raise(number), 0);
        QVERIFY(questions.isEmpty());
    }

    if (how == u"no") {
        // Nothing stopped; the window stays as it was.
        QVERIFY(window->isVisible());
        QVERIFY(!window->is_stopping());
        QVERIFY(ready.isEmpty());
        QCOMPARE(window->work_in_progress->idle(), false);
        // Not only running but also not being cancelled: a cancel already requested would
        // otherwise pass as untouched. What still runs here is ended by cleanup().
        if (pull)
            QVERIFY(pull->is_running() && !pull->is_cancelling());
        if (scheduled_run)
            QVERIFY(window->scheduled_runs->is_running(QStringLiteral("Nightly")));
        return;
    }

    // The idle SIGTERM row skips this, since it has nothing to wait for and may be ready already.
    if (busy) {
        // The window stays and says why until the work has ended.
        QVERIFY(ready.isEmpty());
        QVERIFY(window->isVisible());
        QCOMPARE(window->status_bar->currentMessage(), QStringLiteral("Stopping\u2026"));
        // Ctrl+Q again meanwhile neither asks nor closes.
        QVERIFY(!window->close());
        QCOMPARE(questions.size(), how == u"yes" ? 1 : 0);
    }
    // One emission, although a second signal or a second close came in between: repeated requests
    // join the quit already under way.
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 30000);
    QVERIFY(!window->isVisible());
    QCOMPARE(left_at_quit, QStringList());
    QVERIFY(window->work_in_progress->idle());

    // What finished was saved; the stopped node kept its outputs; the file is whole.
    for (const auto &[ran, name] : {std::pair{scheduled_run, QStringLiteral("Nightly")},
                                    std::pair{editor_run, QStringLiteral("Draft")}}) {
        if (!ran)
            continue;
        // The editor's run is awaited separately before its file is read. An editor that has been
        // deleted counts as finished.
        if (name == u"Draft")
            QTRY_VERIFY_WITH_TIMEOUT(!editor || !editor->run_in_progress(), 10000);
        // First's outputs are new, the other two are the seeds from stoppable_automation():
        // stopping must neither clear Sleeper's outputs nor let After run.
        const JsonArray nodes = nodes_of(name);
        QCOMPARE(nodes.size(), size_t(3));
        QCOMPARE(json_dump(nodes[0].as_object().value("outputs")), QByteArray("{\"first\":1}"));
        QCOMPARE(json_dump(nodes[1].as_object().value("outputs")), QByteArray("{\"kept\":true}"));
        QCOMPARE(json_dump(nodes[2].as_object().value("outputs")), QByteArray("{\"old\":1}"));
    }
    if (pull) {
        QCOMPARE(pull->state(), Download::State::Cancelled);
        // One line means the pull process was told to end once, not again on each repeated
        // request.
        QCOMPARE(fake.log_lines().count(QStringLiteral("pull got SIGTERM")), 1);
    }
    // Quitting again finds nothing to ask about.
    window->show();
    // With no work left close() is accepted, unlike the refused one above, and the number of
    // questions stays where it was.
    QVERIFY(window->close());
    QCOMPARE(questions.size(), how == u"yes" ? 1 : 0);
}

QTEST_MAIN(TestQuitWithWork)
#include "tst_quit_with_work.moc"
