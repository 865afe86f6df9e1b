// Selecting many nodes (rubber band, Ctrl+click, Ctrl+A) and what a selection
// does: move, delete, copy, cut, paste and duplicate as one step of the
// history each, and fit to view.
#include "canvas_test_util.h"

#include "canvasmanager/connection.h"
#include "document/graph_clipboard.h"

#include <QClipboard>
#include <QCursor>
#include <QRubberBand>
#include <QUndoStack>
#include <QtTest>

using namespace canvas_test;

namespace {

// Sends one left-button event, its position in w's own coordinates, and returns once the widget
// has handled it. buttons is what is held after the event: the left button for a press or a drag,
// none for a release.
void mouse(QWidget *w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(w, &event);
}

// A left drag of a node from a to b (in the node's coordinates when pressed), in one move.
void drag(QWidget *w, QPointF a, QPointF b)
{
    mouse(w, QEvent::MouseButtonPress, a, Qt::LeftButton);
    mouse(w, QEvent::MouseMove, b, Qt::LeftButton);
    // The node has moved under the mouse: the release lands at the press's place in it.
    mouse(w, QEvent::MouseButtonRelease, a, Qt::NoButton);
}

// No move comes between press and release, which is what sets a click apart from a drag in the
// tests below.
void click(QWidget *w, QPointF pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, mods);
    mouse(w, QEvent::MouseButtonRelease, pos, Qt::NoButton, mods);
}

void key(QWidget *w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, mods);
    QApplication::sendEvent(w, &release);
}

// a, b and c; a -> b, b -> c. With the canvas centred at 800 x 600, logical
// (0, 0) is at screen (400, 300).
JsonObject three()
{
    // Ids are small letters and titles capitals, so the case shows which of the two a test
    // compares. On screen each node takes 180 x 100 pixels: a starts at (400, 300), b at (650,
    // 300) and c at (400, 500).
    return automation({node_entry("a", "A", 0, 0, "x = 1"), node_entry("b", "B", 250, 0), node_entry("c", "C", 0, 200)},
                      {connection_entry("a", "output", "b", "input"), connection_entry("b", "output", "c", "input")});
}

// Keeps the order of the list it is given. selected_nodes() does not follow the order of
// selecting: the row "ctrl band adds" selects c first, then a, and expects A, C.
QStringList titles(const QList<NodeWidget *> &nodes)
{
    QStringList t;
    for (const NodeWidget *n : nodes)
        t << n->title();
    return t;
}

// Gives "source->destination" for each connection, in the order the graph stores them. Both ends
// are looked up and dereferenced, so every connection must have its two nodes in the document.
QStringList link_titles(CanvasWidget *canvas)
{
    QStringList links;
    const AutomationDocument *doc = canvas->document();
    for (const WorkflowConnection &c : doc->graph().connections)
        links << doc->node(c.source_id)->title + "->" + doc->node(c.destination_id)->title;
    return links;
}

// Waits until the canvas has centred itself, because the screen positions used in the tests hold
// only from then on. On a timeout qFail() records the failure, and the canvas is returned all the
// same.
std::unique_ptr<CanvasWidget> centred_canvas(const QString &name, const JsonObject &data)
{
    auto canvas = make_canvas(name, data);
    if (!QTest::qWaitFor([&] { return canvas->initial_centering_done; }))
        QTest::qFail("canvas not centred", __FILE__, __LINE__);
    return canvas;
}

} // namespace

// Qt Test finds its work by slot name: X_data() fills the rows X() runs with, and init() and
// cleanup() go around each row. The name handed to centred_canvas() is also the one under which
// file_bytes() and read_automation() find the automation's file.
class TestCanvasSelection : public QObject {
    Q_OBJECT
private slots:
    void init() { start_clean(); }
    void cleanup() { DialogProvider::set_handler({}); }

    // A plain drag on the empty canvas had no use (panning takes the space
    // bar): it draws the rubber band. Ctrl keeps what was selected.
    void rubber_band_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QStringList>("selected");
        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
        // Overlapping a node is enough to select it. From (390, 290) to (660, 310) the band covers
        // the top 10 pixels of a and a 10 x 10 corner of b; c starts at y 500 and stays out.
        QTest::newRow("around a and b") << QStringList{} << QPointF(390, 290) << QPointF(660, 310) << none
                                        << QStringList{"A", "B"};
        QTest::newRow("drawn up and left") << QStringList{} << QPointF(660, 310) << QPointF(390, 290) << none
                                           << QStringList{"A", "B"};
        // The band ends at (405, 305) and a starts at (400, 300), so the two share 5 x 5 pixels.
        QTest::newRow("touching a corner only") << QStringList{} << QPointF(360, 260) << QPointF(405, 305) << none
                                                << QStringList{"A"};
        QTest::newRow("over nothing clears") << QStringList{"c"} << QPointF(10, 10) << QPointF(100, 100) << none
                                             << QStringList{};
        // In this row and the next the band reaches a alone. c, selected before, is dropped by the
        // plain band and kept by the one with Ctrl.
        QTest::newRow("plain band replaces") << QStringList{"c"} << QPointF(390, 290) << QPointF(405, 310) << none
                                             << QStringList{"A"};
        QTest::newRow("ctrl band adds") << QStringList{"c"} << QPointF(390, 290) << QPointF(405, 310) << ctrl
                                        << QStringList{"A", "C"};
    }
    void rubber_band()
    {
        QFETCH(QStringList, before);
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(int, mods);
        auto canvas = centred_canvas("band", three());
        canvas->set_selection(before);
        const QPointF offset = canvas->offset;
        const QByteArray file = file_bytes("band");

        mouse(canvas.get(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::KeyboardModifiers(mods));
        mouse(canvas.get(), QEvent::MouseMove, (from + to) / 2, Qt::LeftButton, Qt::KeyboardModifiers(mods));
        mouse(canvas.get(), QEvent::MouseMove, to, Qt::LeftButton, Qt::KeyboardModifiers(mods));
        // Checked while the button is still down, since the release hides the band. It is hidden
        // and not deleted: the pointer is used again below.
        QVERIFY(canvas->rubber_band() && canvas->rubber_band()->isVisible());
        mouse(canvas.get(), QEvent::MouseButtonRelease, to, Qt::NoButton, Qt::KeyboardModifiers(mods));

        QTEST(titles(canvas->selected_nodes()), "selected");
        QVERIFY(!canvas->rubber_band()->isVisible());
        // Selecting is looking: no pan, no step, no save.
        QCOMPARE(canvas->offset, offset);
        QCOMPARE(canvas->document()->undo_stack()->count(), 0);
        QCOMPARE(file_bytes("band"), file);
    }

    void ctrl_click_and_ctrl_a()
    {
        auto canvas = centred_canvas("ctrl", three());
        NodeWidget *a = canvas->nodes().value("a");
        NodeWidget *b = canvas->nodes().value("b");
        click(a, QPointF(50, 20));
        QCOMPARE(canvas->selected_node, a);
        QVERIFY(a->delete_button->isVisible());
        click(b, QPointF(50, 20), Qt::ControlModifier);
        QCOMPARE(titles(canvas->selected_nodes()), QStringList({"A", "B"}));
        // Buttons belong to a node selected alone.
        QVERIFY(!canvas->selected_node);
        QVERIFY(!a->delete_button->isVisible() && !b->open_button->isVisible());
        // Ctrl+click on a selected node takes it out again. One node is left, so selected_node,
        // null while there were two, becomes b and b gets its buttons back.
        click(a, QPointF(50, 20), Qt::ControlModifier);
        QCOMPARE(titles(canvas->selected_nodes()), QStringList({"B"}));
        QCOMPARE(canvas->selected_node, b);
        QVERIFY(b->delete_button->isVisible());

        key(canvas.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(titles(canvas->selected_nodes()), QStringList({"A", "B", "C"}));
        // A plain click on one of them, without a move, selects it alone.
        click(b, QPointF(50, 20));
        QCOMPARE(titles(canvas->selected_nodes()), QStringList({"B"}));
        key(canvas.get(), Qt::Key_Escape);
        QVERIFY(canvas->selected_nodes().isEmpty());
        QCOMPARE(canvas->document()->undo_stack()->count(), 0);
    }

    void drag_moves_the_selection_as_one_step()
    {
        auto canvas = centred_canvas("move", three());
        // Has the canvas write the file in its own form first. The last check compares bytes after
        // the undo, and a file laid out differently would fail it although the graph is the same.
        canvas->save_canvas_state();
        canvas->set_selection({"a", "c"});
        const QByteArray before = file_bytes("move");
        // From (50, 20) to (80, 60) is a shift of (30, 40), the same in logical units at scale 1.
        // So a goes to (30, 40) and c from (0, 200) to (30, 240), although the mouse events reach
        // only a.
        drag(canvas->nodes().value("a"), QPointF(50, 20), QPointF(80, 60));

        AutomationDocument *doc = canvas->document();
        QCOMPARE(doc->node("a")->position, QPointF(30, 40));
        QCOMPARE(doc->node("c")->position, QPointF(30, 240));
        QCOMPARE(doc->node("b")->position, QPointF(250, 0));
        QCOMPARE(titles(canvas->selected_nodes()), QStringList({"A", "C"}));
        QCOMPARE(canvas->nodes().value("c")->pos(), QPoint(430, 540));
        QCOMPARE(doc->undo_stack()->count(), 1);
        // Index 2 is c, the third node in three(). The check is repeated until it holds, so the
        // save may come some time after the release.
        QTRY_VERIFY(read_automation("move").value("nodes").as_array()[2].as_object().value("position")
                    == JsonValue(JsonArray{30, 240}));
        doc->undo_stack()->undo();
        QCOMPARE(doc->node("a")->position, QPointF(0, 0));
        QCOMPARE(doc->node("c")->position, QPointF(0, 200));
        QCOMPARE(file_bytes("move"), before);
    }

    void delete_key_removes_the_selection_as_one_step()
    {
        // No question for many: the step is undone by Ctrl+Z. Any dialog fails the test.
        answer_dialogs({});
        auto canvas = centred_canvas("delete", three());
        canvas->save_canvas_state();
        const QByteArray before = file_bytes("delete");
        canvas->set_selection({"a", "b"});
        key(canvas.get(), Qt::Key_Delete);
        QCOMPARE(canvas->nodes().keys(), QStringList{"c"});
        QCOMPARE(canvas->connections().size(), 0);
        QCOMPARE(read_automation("delete").value("nodes").as_array().size(), size_t(1));
        QCOMPARE(canvas->document()->undo_stack()->count(), 1);
        canvas->document()->undo_stack()->undo();
        QCOMPARE(canvas->nodes().keys(), QStringList({"a", "b", "c"}));
        QCOMPARE(link_titles(canvas.get()), QStringList({"A->B", "B->C"}));
        QCOMPARE(canvas->connections().size(), 2);
        QCOMPARE(file_bytes("delete"), before);
    }

    // Copy in one automation, paste in the same or another: new ids, the
    // connections among the copied nodes kept, the pasted nodes selected.
    void copy_and_paste_data()
    {
        QTest::addColumn<bool>("other_automation");
        QTest::newRow("same automation") << false;
        QTest::newRow("other automation") << true;
    }
    // Pastes the same clipboard twice: once with the mouse outside the canvas, then, after an
    // undo, with the mouse over it. The place of the nodes differs between the two.
    void copy_and_paste()
    {
        QFETCH(bool, other_automation);
        auto source = centred_canvas("source", three());
        source->set_selection({"a", "b"});
        key(source.get(), Qt::Key_C, Qt::ControlModifier);
        const QString text = QGuiApplication::clipboard()->text();
        // The file's own form, readable in a text editor.
        QCOMPARE(text.toLatin1(), graph_piece_text(graph_piece(source->document()->graph(), {"a", "b"})));

        std::unique_ptr<CanvasWidget> other;
        if (other_automation)
            other = centred_canvas("target", automation({node_entry("t", "T", 0, 0)}));
        CanvasWidget *target = other ? other.get() : source.get();
        const qsizetype count = target->nodes().size();
        const qsizetype links = target->connections().size();
        // Away from the canvas: beside where they were.
        QCursor::setPos(target->mapToGlobal(QPoint(-300, -300)));
        key(target, Qt::Key_V, Qt::ControlModifier);

        const QList<NodeWidget *> pasted = target->selected_nodes();
        QCOMPARE(titles(pasted), QStringList({"A", "B"}));
        QCOMPARE(target->nodes().size(), count + 2);
        // In the same automation the originals are still there, so a pasted node that kept its id
        // would clash with one of them.
        for (const NodeWidget *n : pasted)
            QVERIFY(n->id.size() == 36 && !QStringList({"a", "b", "c", "t"}).contains(n->id));
        // Beside where they were, the code along.
        QCOMPARE(pasted[0]->logical_pos(), QPointF(40, 40));
        // Both nodes are shifted by (40, 40) from the originals, b from (250, 0) to (290, 40), so
        // the pasted group keeps its shape.
        QCOMPARE(pasted[1]->logical_pos(), QPointF(290, 40));
        QCOMPARE(pasted[0]->code(), QString("x = 1"));
        // Only a -> b has both ends among the copied nodes. b -> c leads out of the group and is
        // left behind, so exactly one connection is added.
        QCOMPARE(target->connections().size(), links + 1);
        const WorkflowConnection &added = target->document()->graph().connections.back();
        QCOMPARE(added.source_id, pasted[0]->id);
        QCOMPARE(added.destination_id, pasted[1]->id);
        QVERIFY(file_bytes(target->automation_name).contains(pasted[1]->id.toLatin1()));
        // One step.
        QCOMPARE(target->document()->undo_stack()->count(), 1);
        target->document()->undo_stack()->undo();
        QCOMPARE(target->nodes().size(), count);
        QCOMPARE(target->connections().size(), links);

        // Over the canvas: at the mouse.
        QCursor::setPos(target->mapToGlobal(QPoint(500, 400)));
        key(target, Qt::Key_V, Qt::ControlModifier);
        // Screen (500, 400) less the offset (400, 300) is logical (100, 100) at scale 1. The
        // group's top-left corner lands there, and b stays 250 to the right of a, at x 350.
        QCOMPARE(target->selected_nodes()[0]->logical_pos(), QPointF(100, 100));
        QCOMPARE(target->selected_nodes()[1]->logical_pos(), QPointF(350, 100));
    }

    void paste_of_text_without_nodes_changes_nothing()
    {
        auto canvas = centred_canvas("words", three());
        QGuiApplication::clipboard()->setText("just some words");
        key(canvas.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(canvas->nodes().size(), 3);
        QCOMPARE(canvas->document()->undo_stack()->count(), 0);
        // At a given place: the box's top-left corner lands there.
        const QStringList ids = canvas->paste_text(
            json_dump(JsonValue(automation({node_entry("p", "P", 10, 10), node_entry("q", "Q", 30, -20)}))),
            QPointF(-500, 100));
        QCOMPARE(ids.size(), 2);
        // The box's corner is (10, -20), its x from p and its y from q. Taking it to (-500, 100)
        // shifts everything by (-510, 120): p ends at (-500, 130) and q at (-480, 100).
        QCOMPARE(canvas->document()->node(ids[0])->position, QPointF(-500, 130));
        QCOMPARE(canvas->document()->node(ids[1])->position, QPointF(-480, 100));
    }

    void cut_and_duplicate()
    {
        auto canvas = centred_canvas("cut", three());
        QCursor::setPos(canvas->mapToGlobal(QPoint(-300, -300)));
        canvas->set_selection({"b", "c"});
        key(canvas.get(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(titles(canvas->selected_nodes()), QStringList({"B", "C"}));
        QCOMPARE(canvas->selected_nodes()[0]->logical_pos(), QPointF(290, 40));
        // B->C appears twice because both its ends were duplicated. A->B does not, since a was not
        // selected: a copy gets no connection to a node outside the group.
        QCOMPARE(link_titles(canvas.get()), QStringList({"A->B", "B->C", "B->C"}));
        QCOMPARE(canvas->document()->undo_stack()->count(), 1);

        const QStringList copies = canvas->selected_node_ids();
        key(canvas.get(), Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(canvas->nodes().size(), 3);
        for (const QString &id : copies)
            QVERIFY(!canvas->nodes().contains(id));
        QVERIFY(QGuiApplication::clipboard()->text().contains(copies[0]));
        QCOMPARE(canvas->document()->undo_stack()->count(), 2);
        // Takes back the cut alone. The duplicate was a step of its own and stays, which leaves
        // three nodes and two copies.
        canvas->document()->undo_stack()->undo();
        QCOMPARE(canvas->nodes().size(), 5);
    }

    // While a run lasts the graph stays as it is; copying still works.
    void locked_graph_refuses_changes_data()
    {
        QTest::addColumn<int>("pressed");
        QTest::addColumn<int>("mods");
        QTest::newRow("cut") << int(Qt::Key_X) << int(Qt::ControlModifier);
        QTest::newRow("paste") << int(Qt::Key_V) << int(Qt::ControlModifier);
        QTest::newRow("duplicate") << int(Qt::Key_D) << int(Qt::ControlModifier);
        QTest::newRow("delete many") << int(Qt::Key_Delete) << int(Qt::NoModifier);
    }
    void locked_graph_refuses_changes()
    {
        QFETCH(int, pressed);
        QFETCH(int, mods);
        answer_dialogs({});
        auto canvas = centred_canvas("locked", three());
        canvas->set_selection({"a", "b"});
        // The copy comes before the lock, so that the paste row has nodes on the clipboard which
        // would change the graph if the key were let through.
        key(canvas.get(), Qt::Key_C, Qt::ControlModifier);
        canvas->graph_locked = true;
        key(canvas.get(), pressed, Qt::KeyboardModifiers(mods));
        QCOMPARE(canvas->nodes().keys(), QStringList({"a", "b", "c"}));
        QCOMPARE(canvas->document()->undo_stack()->count(), 0);
        QVERIFY(QGuiApplication::clipboard()->text().contains("\"id\": \"b\""));
    }

    // F shows the selection when there is one, else every node.
    void fit_to_view_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QStringList>("inside");
        QTest::newRow("every node") << QStringList{} << QStringList{"a", "b", "far"};
        QTest::newRow("the selection") << QStringList{"far"} << QStringList{"far"};
    }
    void fit_to_view()
    {
        QFETCH(QStringList, selection);
        QFETCH(QStringList, inside);
        JsonObject data = three();
        JsonArray nodes = data.value("nodes").as_array();
        // nodes is a copy of the array, so it has to be set back into data. At this distance the
        // new node cannot share an 800 x 600 view with a at scale 1.
        nodes.push_back(node_entry("far", "Far", 5000, -3000));
        data.set("nodes", nodes);
        auto canvas = centred_canvas("fit", data);
        canvas->set_selection(selection);
        key(canvas.get(), Qt::Key_F);
        // The whole widget has to be in view, not just its corner. Nodes keep their 180 x 100
        // pixels at every scale, so zooming out brings them closer together without making them
        // smaller.
        for (const QString &id : inside) {
            const NodeWidget *n = canvas->nodes().value(id);
            QVERIFY2(canvas->rect().contains(QRect(n->pos(), n->size())), qPrintable(id));
        }
        if (selection.size() == 1) {
            // Alone, it is centred at scale 1.
            QCOMPARE(canvas->scale, 1.0);
            // Half of the node's 180 x 100 taken off the centre (400, 300) gives (310, 250). A
            // single node would fit at a larger scale as well, but the view does not go above 1
            // for it.
            QCOMPARE(canvas->nodes().value(selection[0])->pos(), QPoint(400 - 90, 300 - 50));
        }
    }
};

// The test class is declared in this .cpp file, so moc's output is included after it. Without that
// include the functions Q_OBJECT declares would have no definition.
QTEST_MAIN(TestCanvasSelection)
#include "tst_canvas_selection.moc"
