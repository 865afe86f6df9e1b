// The automation document: each command with its undo and redo (the signals
// seen and the file saved after each), drags merged into one step, gestures
// that change nothing, and one shared document per automation file.
#include "core/base/app_paths.h"
#include "core/automation/automation_graph.h"
#include "core/base/file_io.h"
#include "document/automation_document.h"
#include "document/document_commands.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QUndoStack>
#include <QtTest>
#include <functional>

using MakeCommand = std::function<QUndoCommand *(AutomationDocument *)>;
// Makes the function type known to the meta-type system, through which addColumn<MakeCommand>
// stores a factory in each row and QFETCH takes it out again. A row holds a factory, not a
// command, because a command needs its document, which commands() opens only later.
Q_DECLARE_METATYPE(MakeCommand)

namespace {

// Builds a node entry as the file holds it, with its members in the saved order, since the saved
// bytes are compared with a dump of these objects.
JsonObject node(const QString &id, const QString &name, JsonValue x, JsonValue y, const QString &code = {},
                JsonValue outputs = JsonObject{})
{
    return JsonObject{{"id", id}, {"name", name}, {"position", JsonArray{x, y}}, {"code", code}, {"outputs", outputs}};
}

// Takes each end as an id followed by its port type, whereas WorkflowConnection lists both ids
// first: WorkflowConnection{"c", "a", "input", "output"} is link("c", "input", "a", "output")
// here.
JsonObject link(const QString &from, const QString &from_type, const QString &to, const QString &to_type)
{
    return JsonObject{{"from_node_id", from}, {"from_port_type", from_type}, {"to_node_id", to}, {"to_port_type", to_type}};
}

JsonObject automation(JsonArray nodes, JsonArray connections)
{
    return JsonObject{{"nodes", std::move(nodes)}, {"connections", std::move(connections)}};
}

// a, b and c in a row; a -> b, b -> c, a -> c.
JsonArray base_nodes()
{
    // Only a carries code and outputs, so the cases that replace them have an old value to bring
    // back; b and c start with no code and an empty object.
    return {node("a", "A", 0, 0, "ca", JsonObject{{"x", 1}}), node("b", "B", 300, 0), node("c", "C", 600, 0)};
}
// The order matters, because signals name connections by index: 0 is a to b, 1 is b to c and 2 is
// a to c. Node b thus holds 0 and 1, c holds 1 and 2, and a holds 0 and 2.
JsonArray base_links()
{
    return {link("a", "output", "b", "input"), link("b", "output", "c", "input"), link("a", "output", "c", "input")};
}
JsonObject base() { return automation(base_nodes(), base_links()); }

// Node a alone, as a piece to paste.
AutomationGraph graph_piece_of_a()
{
    AutomationGraph piece;
    piece.nodes.push_back(WorkflowNode{"a", "A", "", JsonObject{}, QPointF(0, 0)});
    return piece;
}

// Dumps with an indent of 4, the layout save() writes, so that the result can be compared with the
// file byte for byte.
QByteArray text(const JsonObject &o) { return json_dump(JsonValue(o), 4); }

// QString::arg writes a double in its short form, so a point gives "12.9,-4.2" or "0,0", the texts
// the move rows expect.
QString point_text(const QPointF &p) { return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()); }

// Every signal of a document, as one line each.
class Recorder {
public:
    // Lines are kept in the order the signals arrive. The table relies on that order, for instance
    // that saved comes last, after every change of the command.
    explicit Recorder(AutomationDocument *doc)
    {
        QObject::connect(doc, &AutomationDocument::node_added, &context_,
                         [this](const QString &id, int i) { seen << QStringLiteral("node_added %1 %2").arg(id).arg(i); });
        QObject::connect(doc, &AutomationDocument::node_removed, &context_, [this](const QString &id, int i) {
            seen << QStringLiteral("node_removed %1 %2").arg(id).arg(i);
        });
        QObject::connect(doc, &AutomationDocument::node_moved, &context_, [this](const QString &id, const QPointF &p) {
            seen << QStringLiteral("node_moved %1 %2").arg(id, point_text(p));
        });
        QObject::connect(doc, &AutomationDocument::node_renamed, &context_,
                         [this](const QString &id, const QString &t) { seen << QStringLiteral("node_renamed %1 %2").arg(id, t); });
        // Records the id but not the new code; the code itself is checked through the saved file
        // and the graph.
        QObject::connect(doc, &AutomationDocument::node_code_changed, &context_,
                         [this](const QString &id, const QString &) { seen << QStringLiteral("node_code_changed %1").arg(id); });
        QObject::connect(doc, &AutomationDocument::node_outputs_changed, &context_,
                         [this](const QString &id) { seen << QStringLiteral("node_outputs_changed %1").arg(id); });
        QObject::connect(doc, &AutomationDocument::connection_added, &context_,
                         [this](int i) { seen << QStringLiteral("connection_added %1").arg(i); });
        QObject::connect(doc, &AutomationDocument::connection_removed, &context_,
                         [this](int i) { seen << QStringLiteral("connection_removed %1").arg(i); });
        // An empty error text means success. The text of a failure is left out, as its wording is
        // not what a test compares.
        QObject::connect(doc, &AutomationDocument::saved, &context_, [this](const QString &error) {
            seen << (error.isEmpty() ? QStringLiteral("saved") : QStringLiteral("save failed"));
        });
    }
    // Hands over the lines and leaves the list empty, so each comparison sees only the signals
    // since the last one. A test that needs no second look reads seen directly.
    QStringList take() { return std::exchange(seen, {}); }
    QStringList seen;

private:
    // Receiver of all the connections: when the recorder goes, they are cut, and no lambda runs
    // with a dead this while the document lives on. Declared after seen, it is also destroyed
    // before it.
    QObject context_;
};

} // namespace

// Tests the document at two levels. The rows of commands_data() push command objects straight onto
// the undo stack, while the later cases call gesture methods such as move_node() or
// delete_nodes(), which also decide whether there is anything to push, merge or refuse. Each case
// opens its own file names, and most compare the graph in memory with the bytes on disk.
class TestAutomationDocument : public QObject {
    Q_OBJECT

    QString path(const QString &name) const { return QDir(AUTOMATIONS_DIR()).filePath(name + QStringLiteral(".json")); }
    // A file that cannot be read gives an empty array, so a comparison with expected text fails
    // normally instead of reading a value that is not there.
    static QByteArray bytes(const QString &file) { return read_file(file).value_or(QByteArray()); }

private slots:
    // QtTest calls this before each test function and before each row of a table. Clearing the
    // directory matters to the cases that expect no file to exist, and to the rows of commands(),
    // which all use one file name.
    void init()
    {
        QDir(AUTOMATIONS_DIR()).removeRecursively();
        QVERIFY(QDir().mkpath(AUTOMATIONS_DIR()));
    }

    // Each row holds the factory, the signals when the command is done (the same for the push and
    // for the redo), the signals of its undo, and the whole content once it is done. Undo needs no
    // content column, since it must always lead back to base().
    void commands_data()
    {
        QTest::addColumn<MakeCommand>("make");
        QTest::addColumn<QStringList>("signals_done");
        QTest::addColumn<QStringList>("signals_undone");
        QTest::addColumn<JsonObject>("after");

        const WorkflowNode d{"d", "D", "print(1)", JsonObject{{"k", nullptr}}, QPointF(5.5, -3.5)};
        // The file holds whole coordinates, cut toward zero: 5.5 becomes 5 and -3.5 becomes -3,
        // where rounding down would give -4.
        const JsonObject d_entry = node("d", "D", 5, -3, "print(1)", JsonObject{{"k", nullptr}});

        JsonArray appended = base_nodes();
        appended.push_back(d_entry);
        // Without an index the node goes behind the three existing ones, hence 3 in both signals.
        // The next row passes 0 instead, which shifts a, b and c up by one.
        QTest::newRow("add node at the end")
            << MakeCommand([d](AutomationDocument *doc) { return new AddNodeCommand(doc, d); })
            << QStringList{"node_added d 3", "saved"} << QStringList{"node_removed d 3", "saved"}
            << automation(appended, base_links());

        JsonArray in_front = base_nodes();
        in_front.insert(in_front.begin(), d_entry);
        QTest::newRow("add node at the front")
            << MakeCommand([d](AutomationDocument *doc) { return new AddNodeCommand(doc, d, 0); })
            << QStringList{"node_added d 0", "saved"} << QStringList{"node_removed d 0", "saved"}
            << automation(in_front, base_links());

        // Connections go before their node, so none is ever left pointing at a missing one, and
        // the highest index goes first, so that removing 1 does not shift 0. Undo runs the other
        // way: the node, then 0 and 1 in rising order, each landing at its old index. Only a to c,
        // once at index 2, remains.
        QTest::newRow("delete node with its connections")
            << MakeCommand([](AutomationDocument *doc) { return new DeleteNodeCommand(doc, "b"); })
            << QStringList{"connection_removed 1", "connection_removed 0", "node_removed b 1", "saved"}
            << QStringList{"node_added b 1", "connection_added 0", "connection_added 1", "saved"}
            << automation({base_nodes()[0], base_nodes()[2]}, {base_links()[2]});

        // c is the end of connections 1 and 2, so only a to b stays.
        QTest::newRow("delete the last node")
            << MakeCommand([](AutomationDocument *doc) { return new DeleteNodeCommand(doc, "c"); })
            << QStringList{"connection_removed 2", "connection_removed 1", "node_removed c 2", "saved"}
            << QStringList{"node_added c 2", "connection_added 1", "connection_added 2", "saved"}
            << automation({base_nodes()[0], base_nodes()[1]}, {base_links()[0]});

        JsonArray moved = base_nodes();
        moved[0] = node("a", "A", 12, -4, "ca", JsonObject{{"x", 1}});
        // The signal carries the exact 12.9,-4.2, but the saved entry holds 12 and -4. A listener
        // that needs the fraction cannot take it from the file.
        QTest::newRow("move")
            << MakeCommand([](AutomationDocument *doc) {
                   return new MoveNodeCommand(doc, "a", QPointF(0, 0), QPointF(12.9, -4.2));
               })
            << QStringList{"node_moved a 12.9,-4.2", "saved"} << QStringList{"node_moved a 0,0", "saved"}
            << automation(moved, base_links());

        JsonArray renamed = base_nodes();
        renamed[1] = node("b", "Caf\u00e9", 300, 0);
        // The é takes a title outside ASCII through the signal and the file.
        QTest::newRow("rename")
            << MakeCommand([](AutomationDocument *doc) { return new RenameNodeCommand(doc, "b", "B", "Caf\u00e9"); })
            << QStringList{"node_renamed b Caf\u00e9", "saved"} << QStringList{"node_renamed b B", "saved"}
            << automation(renamed, base_links());

        JsonArray connected = base_links();
        connected.push_back(link("c", "input", "a", "output"));
        // This connection starts at an input port and ends at an output port. The command stores
        // it just so, without swapping the ends or turning it down.
        QTest::newRow("connect")
            << MakeCommand([](AutomationDocument *doc) {
                   return new ConnectCommand(doc, WorkflowConnection{"c", "a", "input", "output"});
               })
            << QStringList{"connection_added 3", "saved"} << QStringList{"connection_removed 3", "saved"}
            << automation(base_nodes(), connected);

        // Undo must put the connection back at 1, between the other two. Appended at the end it
        // would still join the same nodes, but the file would no longer match its old bytes.
        QTest::newRow("disconnect")
            << MakeCommand([](AutomationDocument *doc) { return new DisconnectCommand(doc, 1); })
            << QStringList{"connection_removed 1", "saved"} << QStringList{"connection_added 1", "saved"}
            << automation(base_nodes(), {base_links()[0], base_links()[2]});

        JsonArray coded = base_nodes();
        coded[0] = node("a", "A", 0, 0, "outputs = {}", JsonObject{{"x", 1}});
        // The command is given the old code before the new, as the move and rename commands are
        // with their values. Undo writes that old value back, so it has to match what base()
        // holds.
        QTest::newRow("set code")
            << MakeCommand([](AutomationDocument *doc) { return new SetCodeCommand(doc, "a", "ca", "outputs = {}"); })
            << QStringList{"node_code_changed a", "saved"} << QStringList{"node_code_changed a", "saved"}
            << automation(coded, base_links());

        JsonArray ran = base_nodes();
        ran[0] = node("a", "A", 0, 0, "ca", JsonObject{{"y", 2}});
        ran[2] = node("c", "C", 600, 0, "", 7);
        // Outputs need not be an object: c gets the plain number 7. Each change lists its old and
        // its new value, and undo walks the list backwards, so c is reported before a.
        QTest::newRow("set outputs of a run")
            << MakeCommand([](AutomationDocument *doc) {
                   return new SetOutputsCommand(doc, {{"a", JsonObject{{"x", 1}}, JsonObject{{"y", 2}}},
                                                      {"c", JsonObject{}, 7}});
               })
            << QStringList{"node_outputs_changed a", "node_outputs_changed c", "saved"}
            << QStringList{"node_outputs_changed c", "node_outputs_changed a", "saved"}
            << automation(ran, base_links());

        JsonArray moved_two = base_nodes();
        moved_two[0] = node("a", "A", 10, 20, "ca", JsonObject{{"x", 1}});
        moved_two[2] = node("c", "C", 610, 20);
        // Both moves belong to one command, so the file is saved once, after the second. Undo
        // reports a before c again, unlike the outputs row above, where the order is reversed.
        QTest::newRow("move many")
            << MakeCommand([](AutomationDocument *doc) {
                   return new MoveNodesCommand(doc, {{"a", QPointF(0, 0), QPointF(10, 20)},
                                                     {"c", QPointF(600, 0), QPointF(610, 20)}});
               })
            << QStringList{"node_moved a 10,20", "node_moved c 610,20", "saved"}
            << QStringList{"node_moved a 0,0", "node_moved c 600,0", "saved"}
            << automation(moved_two, base_links());

        // a and c go with all three connections; undo puts each back at its index.
        QTest::newRow("delete many with their connections")
            << MakeCommand([](AutomationDocument *doc) { return new DeleteNodesCommand(doc, {"c", "a"}); })
            << QStringList{"connection_removed 2", "connection_removed 1", "connection_removed 0",
                           "node_removed c 2", "node_removed a 0", "saved"}
            << QStringList{"node_added a 0", "node_added c 2", "connection_added 0", "connection_added 1",
                           "connection_added 2", "saved"}
            << automation({base_nodes()[1]}, {});

        const WorkflowNode e{"e", "E", "", JsonObject{}, QPointF(1, 2)};
        JsonArray pasted = base_nodes();
        pasted.push_back(d_entry);
        pasted.push_back(node("e", "E", 1, 2));
        JsonArray pasted_links = base_links();
        pasted_links.push_back(link("d", "output", "e", "input"));
        // A WorkflowConnection given only two ids has the port types output and input, as the
        // expected link shows. Both nodes are added before the connection that joins them; undo
        // removes the connection first, then e at 4, then d at 3.
        QTest::newRow("add many with their connections")
            << MakeCommand([d, e](AutomationDocument *doc) {
                   return new AddNodesCommand(doc, {d, e}, {WorkflowConnection{"d", "e"}}, "Paste nodes");
               })
            << QStringList{"node_added d 3", "node_added e 4", "connection_added 3", "saved"}
            << QStringList{"connection_removed 3", "node_removed e 4", "node_removed d 3", "saved"}
            << automation(pasted, pasted_links);
    }
    void commands()
    {
        QFETCH(MakeCommand, make);
        QFETCH(QStringList, signals_done);
        QFETCH(QStringList, signals_undone);
        QFETCH(JsonObject, after);

        const QString file = path("commands");
        std::shared_ptr<AutomationDocument> doc = AutomationDocument::open(file, base());
        // Opening with given data writes no file, so this save provides the bytes that undo has to
        // restore.
        QVERIFY(doc->save());
        const QByteArray before = bytes(file);
        QCOMPARE(before, text(base()));

        // Created after the first save, whose signal would otherwise head the list.
        Recorder recorder(doc.get());
        // QUndoStack::push() calls redo() on the command at once, so this line carries out the
        // change as well as recording it. The stack owns the command from here on.
        doc->undo_stack()->push(make(doc.get()));
        QCOMPARE(recorder.take(), signals_done);
        QCOMPARE(QString::fromUtf8(bytes(file)), QString::fromUtf8(text(after)));
        QCOMPARE(automation_data_from_graph(doc->graph()), after);

        doc->undo_stack()->undo();
        QCOMPARE(recorder.take(), signals_undone);
        QCOMPARE(QString::fromUtf8(bytes(file)), QString::fromUtf8(before));
        QCOMPARE(automation_data_from_graph(doc->graph()), base());

        doc->undo_stack()->redo();
        QCOMPARE(recorder.take(), signals_done);
        QCOMPARE(QString::fromUtf8(bytes(file)), QString::fromUtf8(text(after)));
    }

    // A test run's outputs wait in the document for the next save, also when undone.
    void outputs_kept_for_the_next_save()
    {
        const QString file = path("test run");
        std::shared_ptr<AutomationDocument> doc = AutomationDocument::open(file, base());
        QVERIFY(doc->save());
        const QByteArray before = bytes(file);
        Recorder recorder(doc.get());
        // With false as the last argument the change enters the document and its history but is
        // not written: only the outputs signal comes, and the file keeps its bytes until save().
        QVERIFY(doc->set_node_outputs("b", JsonObject{{"t", true}}, false));
        QCOMPARE(recorder.take(), QStringList{"node_outputs_changed b"});
        QCOMPARE(bytes(file), before);
        QVERIFY(doc->save());
        QCOMPARE(recorder.take(), QStringList{"saved"});
        QVERIFY(bytes(file).contains("\"t\": true"));
        // Undoing such a change does not save either. The file still holds t while the document is
        // back to empty outputs, so the two differ until the next save.
        doc->undo_stack()->undo();
        QCOMPARE(recorder.take(), QStringList{"node_outputs_changed b"});
        QVERIFY(bytes(file).contains("\"t\": true"));
        QCOMPARE(doc->node("b")->outputs, JsonValue(JsonObject{}));
    }

    void one_drag_is_one_step()
    {
        const QString file = path("drag");
        std::shared_ptr<AutomationDocument> doc = AutomationDocument::open(file, base());
        QVERIFY(doc->save());
        const QByteArray before = bytes(file);
        // Moves that share a gesture number merge into one step, which keeps the first start and
        // the last end.
        const int drag = AutomationDocument::next_gesture();
        for (int step = 1; step <= 3; ++step) {
            QVERIFY(doc->move_node("a", QPointF(10 * step, 5 * step), drag));
            // Every step of the drag is saved.
            QCOMPARE(doc->graph().nodes[0].position, QPointF(10 * step, 5 * step));
            // In the indented dump each array element has a line of its own, so x is followed by a
            // comma and a line break: "10,\n" in step 1, "30,\n" in step 3.
            QVERIFY(bytes(file).contains(QStringLiteral("%1,\n").arg(10 * step).toLatin1()));
        }
        QCOMPARE(doc->undo_stack()->count(), 1);
        // Another drag, and moves without a gesture, are steps of their own.
        QVERIFY(doc->move_node("a", QPointF(100, 100), AutomationDocument::next_gesture()));
        QVERIFY(doc->move_node("b", QPointF(1, 1)));
        QVERIFY(doc->move_node("b", QPointF(2, 2)));
        // The merged drag, the second drag and the two single moves of b make 4.
        QCOMPARE(doc->undo_stack()->count(), 4);
        while (doc->undo_stack()->canUndo())
            doc->undo_stack()->undo();
        QCOMPARE(bytes(file), before);
    }

    // The steps of one drag of several nodes are one step; another drag is another.
    void drag_of_many_is_one_step()
    {
        std::shared_ptr<AutomationDocument> doc = AutomationDocument::open(path("drag many"), base());
        QVERIFY(doc->save());
        const QByteArray before = bytes(path("drag many"));
        const int drag = AutomationDocument::next_gesture();
        for (int step = 1; step <= 3; ++step)
            QVERIFY(doc->move_nodes({{"a", QPointF(step, step)}, {"b", QPointF(300 + step, step)}}, drag));
        QCOMPARE(doc->undo_stack()->count(), 1);
        // The last positions win in the merged step: b started at 300, 0 and after step 3 stands
        // at 303, 3.
        QCOMPARE(doc->node("b")->position, QPointF(303, 3));
        QVERIFY(doc->move_nodes({{"a", QPointF(9, 9)}, {"b", QPointF(9, 9)}}, AutomationDocument::next_gesture()));
        QCOMPARE(doc->undo_stack()->count(), 2);
        // The first undo takes back the second drag, the next one all three merged steps at once.
        doc->undo_stack()->undo();
        doc->undo_stack()->undo();
        QCOMPARE(doc->node("a")->position, QPointF(0, 0));
        QCOMPARE(doc->node("b")->position, QPointF(300, 0));
        QCOMPARE(bytes(path("drag many")), before);

        // Dragged back to where they began: nothing to undo.
        const int back = AutomationDocument::next_gesture();
        QVERIFY(doc->move_nodes({{"a", QPointF(5, 5)}, {"c", QPointF(5, 5)}}, back));
        // The second call merges into the first, whose start and end are then equal, so the step
        // leaves the stack. The two steps undone above no longer count either, because a push
        // drops whatever could still be redone.
        QVERIFY(doc->move_nodes({{"a", QPointF(0, 0)}, {"c", QPointF(600, 0)}}, back));
        QCOMPARE(doc->undo_stack()->count(), 0);
    }

    // A paste renews every id and keeps the connections among the pasted nodes only.
    void pasted_nodes_get_fresh_ids_and_keep_their_connections()
    {
        std::shared_ptr<AutomationDocument> doc = AutomationDocument::open(path("paste"), base());
        AutomationGraph piece;
        piece.nodes = doc->graph().nodes; // a, b, c again, ids taken
        piece.connections = doc->graph().connections;
        // Its far end is not among the pasted nodes, so it is left out: 3 old and 3 new
        // connections make the 6 expected below, not 7.
        piece.connections.push_back(WorkflowConnection{"a", "elsewhere"});
        const QStringList ids = doc->add_nodes(piece);
        QCOMPARE(ids.size(), 3);
        for (const QString &id : ids) {
            QCOMPARE(id.size(), 36);
            QVERIFY(!QStringList({"a", "b", "c"}).contains(id));
        }
        QCOMPARE(doc->graph().nodes.size(), size_t(6));
        // The returned ids follow the order of piece.nodes, so ids[0] is the copy of a and ids[2]
        // the copy of c.
        QCOMPARE(doc->node(ids[0])->title, QString("A"));
        QCOMPARE(doc->node(ids[0])->code, QString("ca"));
        QCOMPARE(doc->graph().connections.size(), size_t(6));
        // The copy of a to c, with both ends changed to the new ids. Had an end kept its old id,
        // the copy would join the original nodes.
        const WorkflowConnection &last = doc->graph().connections.back();
        QCOMPARE(last.source_id, ids[0]);
        QCOMPARE(last.destination_id, ids[2]);
        // Nodes and connections arrive as a single step, so one undo removes the whole paste.
        QCOMPARE(doc->undo_stack()->count(), 1);
        doc->undo_stack()->undo();
        QCOMPARE(automation_data_from_graph(doc->graph()), base());
    }

    // While a run holds the document, the gestures on many nodes are refused like the others.
    void locked_document_refuses_many_node_gestures()
    {
        std::shared_ptr<AutomationDocument> doc = AutomationDocument::open(path("locked many"), base());
        doc->set_locked(true, "running");
        QSignalSpy refused(doc.get(), &AutomationDocument::refused);
        QVERIFY(!doc->move_nodes({{"a", QPointF(5, 5)}, {"b", QPointF(5, 5)}}));
        QVERIFY(!doc->delete_nodes({"a", "b"}));
        // add_nodes() answers with the new ids, not a bool, so a refusal shows as an empty list.
        // Together with the two calls above this gives three refused signals, one for each call.
        QVERIFY(doc->add_nodes(graph_piece_of_a()).isEmpty());
        QCOMPARE(refused.count(), 3);
        QCOMPARE(automation_data_from_graph(doc->graph()), base());
        QCOMPARE(doc->undo_stack()->count(), 0);
    }

    void drag_back_to_its_start_leaves_no_step()
    {
        std::shared_ptr<AutomationDocument> doc = AutomationDocument::open(path("back"), base());
        const int drag = AutomationDocument::next_gesture();
        QVERIFY(doc->move_node("a", QPointF(40, 40), drag));
        // This move returns true, since a does go from 40, 40 to 0, 0. Merged with the one before,
        // though, it begins and ends at 0, 0, and nothing is left to undo.
        QVERIFY(doc->move_node("a", QPointF(0, 0), drag));
        QCOMPARE(doc->undo_stack()->count(), 0);
        QCOMPARE(doc->graph().nodes[0].position, QPointF(0, 0));
    }

    void gestures_that_change_nothing_push_nothing()
    {
        std::shared_ptr<AutomationDocument> doc = AutomationDocument::open(path("same"), base());
        Recorder recorder(doc.get());
        // Three kinds of gesture follow: values the node already has, ids that do not exist, and
        // indexes out of range. Each has to return false, or an empty list of ids, without a
        // signal or a save.
        QVERIFY(!doc->rename_node("a", "A"));
        QVERIFY(!doc->move_node("a", QPointF(0, 0)));
        QVERIFY(!doc->set_node_code("a", "ca"));
        QVERIFY(!doc->set_node_outputs("a", JsonObject{{"x", 1}}));
        // An entry with equal outputs and one for an unknown node add up to no change at all.
        QVERIFY(!doc->set_run_outputs({{"a", JsonObject{{"x", 1}}}, {"ghost", JsonObject{}}}));
        QVERIFY(!doc->delete_node("ghost"));
        QVERIFY(!doc->rename_node("ghost", "G"));
        // Valid indexes run from 0 to 2 here, so 3 is just past the end.
        QVERIFY(!doc->disconnect(3));
        QVERIFY(!doc->disconnect(-1));
        QVERIFY(!doc->connect_nodes(WorkflowConnection{"a", "ghost"}));
        QVERIFY(!doc->move_nodes({{"a", QPointF(0, 0)}, {"ghost", QPointF(1, 1)}}));
        QVERIFY(!doc->delete_nodes({"ghost"}));
        QVERIFY(doc->add_nodes(AutomationGraph()).isEmpty());
        QCOMPARE(doc->undo_stack()->count(), 0);
        QCOMPARE(recorder.seen, QStringList());
        // A file would show that some gesture had saved, since opening alone creates none.
        QVERIFY(!QFileInfo::exists(path("same")));
    }

    void added_nodes_get_fresh_ids()
    {
        std::shared_ptr<AutomationDocument> doc = AutomationDocument::open(path("ids"), base());
        const QString first = doc->add_node("N", QPointF(1, 2));
        const QString second = doc->add_node("N", QPointF(1, 2), "code", JsonObject{{"o", 1}});
        QCOMPARE(first.size(), 36);
        QVERIFY(first != second);
        // The first new node took index 3, behind a, b and c. The same name and position given
        // twice still make two nodes.
        QCOMPARE(doc->node_index(second), 4);
        QCOMPARE(doc->node(second)->code, QString("code"));
        QCOMPARE(doc->undo_stack()->count(), 2);
    }

    void one_document_per_file()
    {
        // The directory has to exist, because some systems resolve sub/.. through the real
        // directory.
        QVERIFY(QDir().mkpath(QDir(AUTOMATIONS_DIR()).filePath("sub")));
        const QString file = path("shared");
        std::shared_ptr<AutomationDocument> first = AutomationDocument::open(file, base());
        QVERIFY(first->save());
        // Another spelling of the same file, and data that is not read again.
        const QString other_spelling = QDir(AUTOMATIONS_DIR()).filePath("sub/../shared.json");
        std::shared_ptr<AutomationDocument> second = AutomationDocument::open(other_spelling, JsonObject{});
        QCOMPARE(second.get(), first.get());
        QCOMPARE(AutomationDocument::open(file).get(), first.get());
        QCOMPARE(AutomationDocument::find_open(other_spelling).get(), first.get());
        QVERIFY(!AutomationDocument::find_open(path("other")));

        first->rename_node("a", "Renamed");
        // Both pointers lead to one document, so a change made through one is seen through the
        // other. The rename was saved too, which the fresh open further down relies on.
        QCOMPARE(second->node("a")->title, QString("Renamed"));

        // The document lives while someone holds it; then the file is read afresh.
        QPointer<AutomationDocument> gone = first.get();
        // A QPointer does not keep its object alive and turns null once it is destroyed. The
        // document therefore survives the first reset and goes with the second, which shows that
        // the lookup by file holds no owning reference of its own.
        first.reset();
        QVERIFY(gone);
        second.reset();
        QVERIFY(!gone);
        QVERIFY(!AutomationDocument::find_open(file));
        // Opened without data, so the content comes from the file: the new title and all three
        // connections return. The undo history belonged to the old document and starts empty.
        std::shared_ptr<AutomationDocument> again = AutomationDocument::open(file);
        QCOMPARE(again->node("a")->title, QString("Renamed"));
        QCOMPARE(again->graph().connections.size(), size_t(3));
        QCOMPARE(again->undo_stack()->count(), 0);
    }

    void a_document_without_a_file_is_its_own()
    {
        std::shared_ptr<AutomationDocument> one = AutomationDocument::open(QString(), base());
        std::shared_ptr<AutomationDocument> two = AutomationDocument::open(QString(), base());
        QVERIFY(one.get() != two.get());
        // Without a path there is nowhere to write, so save() fails and leaves an error text.
        QVERIFY(!one->save());
        QVERIFY(!one->last_save_error().isEmpty());
        // Two such documents are open at this point, yet neither can be found by an empty path.
        QVERIFY(!AutomationDocument::find_open(QString()));
    }

    void a_missing_or_broken_file_opens_empty_and_stays_untouched()
    {
        std::shared_ptr<AutomationDocument> missing = AutomationDocument::open(path("missing"));
        QVERIFY(missing->graph().nodes.empty());
        QVERIFY(!QFileInfo::exists(path("missing")));
        // The content is no valid JSON. Opening must not save, or the empty graph would replace
        // text that someone could still repair by hand.
        QVERIFY(write_file_atomic(path("broken"), "{not json"));
        std::shared_ptr<AutomationDocument> broken = AutomationDocument::open(path("broken"));
        QVERIFY(broken->graph().nodes.empty());
        QCOMPARE(bytes(path("broken")), QByteArray("{not json"));
    }

    void failed_save_keeps_the_old_file_and_recovers()
    {
        const QString file = path("blocked");
        std::shared_ptr<AutomationDocument> doc = AutomationDocument::open(file, base());
        // A directory standing where the file should be makes every write fail.
        QVERIFY(QDir().mkpath(file));
        QSignalSpy saved(doc.get(), &AutomationDocument::saved);
        // The gesture succeeds although its save fails: the new title stays in the document and
        // the step on the stack.
        QVERIFY(doc->rename_node("a", "X"));
        QCOMPARE(saved.count(), 1);
        // saved is emitted for a failed write as well, with the error text as its argument.
        QVERIFY(!saved.first().first().toString().isEmpty());
        QVERIFY(!doc->last_save_error().isEmpty());
        QVERIFY(QDir(file).removeRecursively());
        // With the directory gone, the save made by this undo succeeds. It clears the last error
        // and writes the complete content, so nothing of the failed attempt remains.
        doc->undo_stack()->undo();
        QVERIFY(doc->last_save_error().isEmpty());
        QCOMPARE(bytes(file), text(base()));
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestAutomationDocument)
#include "tst_automation_document.moc"
