// The run lock as a state of the document: while locked, every kind of change
// is refused by the document itself, whoever asks (the canvas, a key, a
// dialog, the history); a run's outputs and changes on disk wait for the unlock.
#include "core/automation/automation_graph.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "document/automation_document.h"

#include <QDir>
#include <QSignalSpy>
#include <QUndoStack>
#include <QtTest>
#include <functional>

using Gesture = std::function<void(AutomationDocument *)>;
Q_DECLARE_METATYPE(Gesture)

namespace {

const QByteArray CONTENT = QByteArrayLiteral(
    R"({"nodes": [{"id": "a", "name": "A", "position": [0, 0], "code": "x = 1", "outputs": {}},)"
    R"( {"id": "b", "name": "B", "position": [300, 0], "code": "", "outputs": {}}],)"
    R"( "connections": [{"from_node_id": "a", "from_port_type": "output", "to_node_id": "b", "to_port_type": "input"}]})");

QString path() { return QDir(AUTOMATIONS_DIR()).filePath(QStringLiteral("locked.json")); }

} // namespace

class TestDocumentLock : public QObject {
    Q_OBJECT
private slots:
    void init();
    void every_change_refused_while_locked_data();
    void every_change_refused_while_locked();
    void outputs_and_disk_changes_wait_for_the_unlock();
};

void TestDocumentLock::init()
{
    QDir(AUTOMATIONS_DIR()).removeRecursively();
    QVERIFY(QDir().mkpath(AUTOMATIONS_DIR()));
    QVERIFY(write_file_atomic(path(), CONTENT));
}

void TestDocumentLock::every_change_refused_while_locked_data()
{
    QTest::addColumn<Gesture>("gesture");
    QTest::newRow("add") << Gesture([](AutomationDocument *d) { d->add_node("N", QPointF(1, 1)); });
    QTest::newRow("delete") << Gesture([](AutomationDocument *d) { d->delete_node("a"); });
    QTest::newRow("move") << Gesture([](AutomationDocument *d) { d->move_node("a", QPointF(5, 5)); });
    QTest::newRow("drag step") << Gesture([](AutomationDocument *d) {
        d->move_node("a", QPointF(5, 5), AutomationDocument::next_gesture(), true);
    });
    QTest::newRow("rename (F2, Enter)") << Gesture([](AutomationDocument *d) { d->rename_node("a", "Renamed"); });
    QTest::newRow("connect") << Gesture([](AutomationDocument *d) {
        d->connect_nodes(WorkflowConnection{"b", "a", "output", "input"});
    });
    QTest::newRow("disconnect") << Gesture([](AutomationDocument *d) { d->disconnect(0); });
    QTest::newRow("code") << Gesture([](AutomationDocument *d) { d->set_node_code("a", "x = 2"); });
    QTest::newRow("test-run outputs") << Gesture([](AutomationDocument *d) {
        d->set_node_outputs("a", JsonObject{{"y", std::int64_t(1)}});
    });
    // The history is refused as well, in both directions.
    QTest::newRow("undo") << Gesture([](AutomationDocument *d) { d->undo(); });
    QTest::newRow("redo") << Gesture([](AutomationDocument *d) { d->redo(); });
}

void TestDocumentLock::every_change_refused_while_locked()
{
    QFETCH(Gesture, gesture);
    const std::shared_ptr<AutomationDocument> document = AutomationDocument::open(path());
    // Something to undo, and after an undo something to redo.
    QVERIFY(document->rename_node("b", "B2"));
    if (QByteArray(QTest::currentDataTag()) == "redo")
        QVERIFY(document->undo());
    const QByteArray file = *read_file(path());
    const AutomationGraph graph = document->graph();
    const int index = document->undo_stack()->index();

    QSignalSpy refused(document.get(), &AutomationDocument::refused);
    document->set_locked(true, QStringLiteral("A run is in progress."));
    gesture(document.get());
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("A run is in progress."));
    QCOMPARE(document->undo_stack()->index(), index);
    QCOMPARE(automation_data_from_graph(document->graph()), automation_data_from_graph(graph));
    QCOMPARE(*read_file(path()), file);

    // Unlocked, the same gesture goes through.
    document->set_locked(false);
    gesture(document.get());
    QCOMPARE(refused.size(), 1);
    QVERIFY(document->undo_stack()->index() != index);
    QTRY_VERIFY(*read_file(path()) != file); // a drag step is written in the background
}

void TestDocumentLock::outputs_and_disk_changes_wait_for_the_unlock()
{
    const std::shared_ptr<AutomationDocument> document = AutomationDocument::open(path());
    document->set_locked(true, QStringLiteral("locked"));
    // Another writer adds a node; a scheduled run's outputs arrive.
    QByteArray changed = CONTENT;
    changed.replace(R"("nodes": [)", R"("nodes": [{"id": "c", "name": "C", "position": [0, 0], "code": "", "outputs": {}}, )");
    QVERIFY(write_file_atomic(path(), changed));
    QSignalSpy reloaded(document.get(), &AutomationDocument::reloaded);
    document->reload_from_disk();
    QVERIFY(!document->set_run_outputs({{"a", JsonObject{{"ran", std::int64_t(1)}}}}));
    QCOMPARE(document->graph().nodes.size(), size_t(2));
    QCOMPARE(reloaded.size(), 0);

    document->set_locked(false);
    QCOMPARE(reloaded.size(), 1);
    QCOMPARE(document->graph().nodes.size(), size_t(3));
    QCOMPARE(document->node("a")->outputs, JsonValue(JsonObject{{"ran", std::int64_t(1)}}));
    // Both are in the file, and undo takes back the outputs first, then the reload.
    const AutomationGraph on_disk = load_automation_graph(path()).graph;
    QCOMPARE(automation_data_from_graph(on_disk), automation_data_from_graph(document->graph()));
    QVERIFY(document->undo());
    QVERIFY(document->undo());
    QCOMPARE(document->graph().nodes.size(), size_t(2));
}

QTEST_MAIN(TestDocumentLock)
#include "tst_document_lock.moc"
