// Two writers of one automation file: the editor's document and another one
// (a hand edit, quorvel-run, an import, a scheduled run, a library rename),
// with the editor open all along or closed and reopened. In every case the
// union of both writers' work ends up in the file and in the editor.
#include "automation_manager/node_editor_window.h"
#include "automation_manager/open_editors.h"
#include "canvasmanager/canvas_widget.h"
#include "canvasmanager/node.h"
#include "core/automation/automation_file.h"
#include "core/automation/automation_graph.h"
#include "core/automation/run_outputs.h"
#include "core/automation/workflow_archive.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "core/run/scheduled_run.h"
#include "document/automation_document.h"
#include "support/editor_tests.h"
#include "support/test_env.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

const QString NAME = QStringLiteral("Shared");

// One node "a", which the runs give the outputs {"ran": 1}.
QByteArray start_content()
{
    return QByteArrayLiteral(R"({"nodes": [{"id": "a", "name": "A", "position": [0, 0], )"
                             R"("code": "outputs = {'ran': 1}", "outputs": {}}], "connections": []})");
}

QString path() { return automation_file_path(NAME); }

AutomationGraph file_graph()
{
    AutomationGraphLoad load = load_automation_graph(path());
    return load.graph;
}

const WorkflowNode *find(const AutomationGraph &graph, const QString &id)
{
    for (const WorkflowNode &node : graph.nodes) {
        if (node.id == id)
            return &node;
    }
    return nullptr;
}

// The file's content with one more node, "theirs", as another program writes it.
QByteArray with_their_node(const QByteArray &content)
{
    JsonValue data = *json_parse(content);
    JsonValue *nodes = data.as_object().find(QStringLiteral("nodes"));
    nodes->as_array().push_back(JsonObject{{"id", "theirs"},
                                           {"name", "Theirs"},
                                           {"position", JsonArray{std::int64_t(200), std::int64_t(0)}},
                                           {"code", ""},
                                           {"outputs", JsonObject{}}});
    return json_dump(data, 4);
}

NodeRunResult ran_one(const QString &, const JsonObject &)
{
    NodeRunResult result;
    result.outputs = JsonObject{{"ran", std::int64_t(1)}};
    return result;
}

QProcessEnvironment run_environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), test_home());
    return env;
}

// What the other writer did, checked in a graph (the file's or the editor's).
bool holds_their_work(const QString &writer, const AutomationGraph &graph)
{
    if (writer == QLatin1String("quorvel-run") || writer == QLatin1String("scheduled run")) {
        const WorkflowNode *a = find(graph, QStringLiteral("a"));
        return a && a->outputs == JsonValue(JsonObject{{"ran", std::int64_t(1)}});
    }
    if (writer == QLatin1String("library rename"))
        return true; // the file moved; what matters is that nothing was lost on the way
    return find(graph, QStringLiteral("theirs")) != nullptr;
}

} // namespace

class TestTwoWriters : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void union_survives_data();
    void union_survives();
    void reopened_after_create_reads_the_disk();
    void headless_run_loses_no_edit_in_a_race();
    void reload_is_one_step_and_keeps_the_view();

private:
    // Has the other writer act on the automation; returns the name it has afterwards.
    QString act(const QString &writer);
};

void TestTwoWriters::initTestCase() { QVERIFY(use_home_temp_dir(true)); }

void TestTwoWriters::init()
{
    editor_tests::start_clean();
    QVERIFY(write_file_atomic(path(), start_content()));
}

void TestTwoWriters::cleanup()
{
    for (NodeEditorWindow *editor : OpenEditors::all())
        delete editor;
    QFile::remove(automation_file_path(QStringLiteral("Renamed")));
}

QString TestTwoWriters::act(const QString &writer)
{
    if (writer == QLatin1String("hand edit")) {
        // An editor that writes in place, not by an atomic rename.
        QFile file(path());
        const QByteArray content = with_their_node(*read_file(path()));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            qFatal("cannot write the automation");
        return NAME;
    }
    if (writer == QLatin1String("quorvel-run")) {
        QProcess run;
        run.setProcessEnvironment(run_environment());
        run.start(QStringLiteral(QUORVEL_BIN_DIR "/quorvel-run"), {NAME});
        if (!run.waitForFinished(120000) || run.exitCode() != 0)
            qFatal("quorvel-run failed: %s", run.readAllStandardError().constData());
        return NAME;
    }
    if (writer == QLatin1String("import")) {
        // The automation exported, given a node on another machine, and imported back.
        QTemporaryDir elsewhere;
        if (!write_file_atomic(elsewhere.filePath(NAME + QStringLiteral(".json")), with_their_node(*read_file(path()))))
            qFatal("cannot write");
        const QString archive = elsewhere.filePath(QStringLiteral("a.quorvel"));
        QString error;
        ExportRequest out{{NAME}, archive, false, false, elsewhere.path(), elsewhere.path()};
        if (!export_archive(out, {}, &error))
            qFatal("export failed: %s", qPrintable(error));
        ImportRequest in{archive, AUTOMATIONS_DIR(), elsewhere.path()};
        if (!import_archive(in, {}, &error))
            qFatal("import failed: %s", qPrintable(error));
        return NAME;
    }
    if (writer == QLatin1String("scheduled run")) {
        // As the main window wires it: an open document takes the outputs in.
        ScheduledRuns runs(nullptr, ran_one);
        runs.set_outputs_taker([](const AutomationRunOutcome &outcome) {
            const std::shared_ptr<AutomationDocument> document = AutomationDocument::find_open(outcome.path);
            if (!document)
                return false;
            document->set_run_outputs(outcome.outputs_by_id);
            return true;
        });
        QSignalSpy finished(&runs, &ScheduledRuns::run_finished);
        runs.start(NAME);
        if (!finished.wait(60000) || !finished.at(0).at(0).value<AutomationRunOutcome>().saved)
            qFatal("the scheduled run did not save");
        return NAME;
    }
    if (writer == QLatin1String("library rename")) {
        const QString renamed = QStringLiteral("Renamed");
        const std::shared_ptr<AutomationDocument> document = AutomationDocument::find_open(path());
        if (document)
            document->save();
        QString error;
        if (!rename_automation_file(NAME, renamed, &error))
            qFatal("rename failed: %s", qPrintable(error));
        if (document)
            document->follow_rename(automation_file_path(renamed));
        return renamed;
    }
    qFatal("unknown writer");
    return {};
}

void TestTwoWriters::union_survives_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("editor_open");
    QTest::addColumn<bool>("edit_at_once"); // the editor's edit before its watcher has seen the change
    for (const char *writer : {"hand edit", "quorvel-run", "import", "scheduled run", "library rename"}) {
        QTest::addRow("%s, editor open, reloaded first", writer) << QString::fromLatin1(writer) << true << false;
        QTest::addRow("%s, editor open, edited at once", writer) << QString::fromLatin1(writer) << true << true;
        QTest::addRow("%s, editor closed and reopened", writer) << QString::fromLatin1(writer) << false << false;
    }
}

void TestTwoWriters::union_survives()
{
    QFETCH(QString, writer);
    QFETCH(bool, editor_open);
    QFETCH(bool, edit_at_once);

    QPointer<NodeEditorWindow> editor = OpenEditors::open(NAME);
    editor->show();
    // The editor's own earlier work: a node of its own.
    const QString before = editor->canvas_widget->add_node(QStringLiteral("Before"), QPointF(0, 200))->id;
    if (!editor_open) {
        editor->close();
        delete editor.data();
        QVERIFY(!AutomationDocument::find_open(path()));
    }

    const QString name = act(writer);

    if (!editor_open) {
        editor = OpenEditors::open(name);
        editor->show();
    }
    AutomationDocument *document = editor->canvas_widget->document();
    if (!edit_at_once && writer != QLatin1String("library rename"))
        QTRY_VERIFY_WITH_TIMEOUT(holds_their_work(writer, document->graph()), 20000);
    // The editor's next edit, however small, keeps the other writer's work.
    const QString after = editor->canvas_widget->add_node(QStringLiteral("After"), QPointF(0, 400))->id;
    QVERIFY(document->last_save_error().isEmpty());

    const AutomationGraph on_disk = load_automation_graph(automation_file_path(name)).graph;
    for (const AutomationGraph *graph : {&on_disk, &document->graph()}) {
        QVERIFY(holds_their_work(writer, *graph));
        QVERIFY(find(*graph, QStringLiteral("a")));
        QVERIFY(find(*graph, before));
        QVERIFY(find(*graph, after));
    }
    // The editor shows what its document holds.
    QTRY_COMPARE(editor->canvas_widget->nodes().size(), qsizetype(document->graph().nodes.size()));
    if (name != NAME)
        QVERIFY(!QFile::exists(path()));
}

// Opened from "Create New Automation", closed, changed on disk, opened again:
// the editor reads the disk, not a document kept alive from before.
void TestTwoWriters::reopened_after_create_reads_the_disk()
{
    QPointer<NodeEditorWindow> editor = OpenEditors::open(NAME);
    editor->setAttribute(Qt::WA_DeleteOnClose, false); // as the new-automation window keeps its editor
    editor->show();
    editor->canvas_widget->add_node(QStringLiteral("Mine"), QPointF(0, 200));
    editor->close();
    QVERIFY(editor); // still there, hidden

    QVERIFY(write_file_atomic(path(), with_their_node(*read_file(path()))));
    QPointer<NodeEditorWindow> again = OpenEditors::open(NAME);
    again->show();
    AutomationDocument *document = again->canvas_widget->document();
    QTRY_VERIFY(find(document->graph(), QStringLiteral("theirs")));
    again->canvas_widget->add_node(QStringLiteral("Later"), QPointF(0, 400));
    QVERIFY(find(file_graph(), QStringLiteral("theirs")));
    QCOMPARE(file_graph().nodes.size(), size_t(4));
    delete editor.data();
}

// quorvel-run merges its outputs and renames while the editor saves an edit
// every few milliseconds: under the lock, no edit saved at any moment is lost.
void TestTwoWriters::headless_run_loses_no_edit_in_a_race()
{
    // A larger file makes quorvel-run's read-merge-write take a while.
    JsonArray nodes;
    nodes.push_back(JsonObject{{"id", "a"}, {"name", "A"}, {"position", JsonArray{std::int64_t(0), std::int64_t(0)}},
                               {"code", "import time\ntime.sleep(0.3)\noutputs = {'ran': 1}"}, {"outputs", JsonObject{}}});
    for (int i = 0; i < 3; ++i)
        nodes.push_back(JsonObject{{"id", QStringLiteral("filler-%1").arg(i)}, {"name", "F"},
                                   {"position", JsonArray{std::int64_t(i), std::int64_t(0)}},
                                   {"code", QStringLiteral("# ") + QString(700000, QLatin1Char('x')) + QStringLiteral("\noutputs = {}")},
                                   {"outputs", JsonObject{}}});
    QVERIFY(write_file_atomic(path(), json_dump(JsonObject{{"nodes", nodes}, {"connections", JsonArray{}}}, 4)));

    const std::shared_ptr<AutomationDocument> document = AutomationDocument::open(path());
    QProcess run;
    run.setProcessEnvironment(run_environment());
    run.start(QStringLiteral(QUORVEL_BIN_DIR "/quorvel-run"), {NAME});
    QVERIFY(run.waitForStarted());
    QStringList added;
    QTimer writer;
    writer.setInterval(2);
    connect(&writer, &QTimer::timeout, this, [&] {
        if (run.state() == QProcess::NotRunning)
            return;
        added << document->add_node(QStringLiteral("edit %1").arg(added.size()), QPointF(0, added.size()));
    });
    writer.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.state() == QProcess::NotRunning, 120000);
    writer.stop();
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(added.size() > 10);

    const AutomationGraph on_disk = file_graph();
    for (const QString &id : std::as_const(added))
        QVERIFY2(find(on_disk, id), qPrintable(id + QStringLiteral(" was lost")));
    QCOMPARE(find(on_disk, QStringLiteral("a"))->outputs, JsonValue(JsonObject{{"ran", std::int64_t(1)}}));
    // The document took the run's outputs in as well.
    QTRY_COMPARE(find(document->graph(), QStringLiteral("a"))->outputs, JsonValue(JsonObject{{"ran", std::int64_t(1)}}));
}

// A change on disk is said in the window, keeps the pan and zoom, and is one
// step of the history.
void TestTwoWriters::reload_is_one_step_and_keeps_the_view()
{
    QPointer<NodeEditorWindow> editor = OpenEditors::open(NAME);
    editor->show();
    CanvasWidget *canvas = editor->canvas_widget;
    QTRY_VERIFY(canvas->initial_centering_done);
    canvas->offset = QPointF(123, 45);
    canvas->scale = 2.5;

    QVERIFY(write_file_atomic(path(), with_their_node(*read_file(path()))));
    QTRY_COMPARE(editor->message_text(), QStringLiteral("Reloaded: Shared changed on disk"));
    QCOMPARE(editor->message_kind(), NodeEditorWindow::MessageKind::Information);
    QVERIFY(canvas->nodes().contains(QStringLiteral("theirs")));
    QCOMPARE(canvas->offset, QPointF(123, 45));
    QCOMPARE(canvas->scale, 2.5);

    // Undone as one step: the document, the canvas and the file go back.
    QVERIFY(canvas->document()->undo());
    QVERIFY(!canvas->nodes().contains(QStringLiteral("theirs")));
    QVERIFY(!find(file_graph(), QStringLiteral("theirs")));
    QCOMPARE(file_graph().nodes.size(), size_t(1));
}

QTEST_MAIN(TestTwoWriters)
#include "tst_two_writers.moc"
