// Changing the graph on the canvas: creating nodes by right-click and by drops,
// selection, opening a node's code dialog and deleting nodes.
#include "canvas_test_util.h"

#include "canvasmanager/connection.h"
#include "canvasmanager/nodeeditor_dialog.h"
#include "predefined/file_reader_node.h"
#include "predefined/registry.h"

#include <QDropEvent>
#include <QMimeData>
#include <QtTest>

using namespace canvas_test;

namespace {
// Delivers a drop of mime (taken over) at pos; returns whether the canvas accepted it.
bool drop(CanvasWidget *canvas, QMimeData *mime_data, QPointF pos)
{
    // Holding the data here frees it on both return paths, including a refused drag. It is
    // declared before the two events, which carry only a plain pointer to it, so it also outlives
    // them.
    const std::unique_ptr<QMimeData> owner(mime_data);
    const QMimeData *mime = owner.get();
    // Qt offers a drop only to a widget that accepted the drag on entry, so the enter event has to
    // go first. A refusal here ends the gesture and counts as a refused drop.
    QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent event(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    // Starts the event as refused, so a true result can only come from the canvas accepting the
    // drop itself.
    event.setAccepted(false);
    QApplication::sendEvent(canvas, &event);
    return event.isAccepted();
}

// The returned object has no parent and belongs to the caller. Passing it to drop() hands it over;
// an object that is not passed on would leak.
QMimeData *text_mime(const QString &text)
{
    auto *mime = new QMimeData;
    mime->setText(text);
    return mime;
}
} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for its namesake. The
// tests send input or call the canvas directly, then compare three things where they matter: the
// canvas's own state, the dialogs that were asked for, and the automation file on disk.
class TestCanvasEditing : public QObject {
    Q_OBJECT
private slots:
    // Runs once, ahead of all tests. The "File Reader" row of drops_make_nodes expects that text
    // to produce the type's code and outputs, not an empty node.
    void initTestCase() { register_predefined_nodes(); }
    // Runs before every test and again before every data row, so rows that reuse one automation
    // name do not see each other's files.
    void init() { start_clean(); }
    // Several handlers capture a test's local variables by reference. Removing the handler after
    // each test keeps a later dialog from calling one whose locals are gone.
    void cleanup() { DialogProvider::set_handler({}); }

    // The second row combines a scale other than 1, a negative coordinate and a fraction, so a
    // mix-up of screen and logical units or a rounding change shows up.
    void right_click_creates_a_node_where_clicked_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("logical");
        QTest::newRow("scale 1") << 1.0 << QPointF(100, 150);
        QTest::newRow("scale 2") << 2.0 << QPointF(-40, 25.5);
    }
    void right_click_creates_a_node_where_clicked()
    {
        QFETCH(double, scale);
        QFETCH(QPointF, logical);
        write_automation("create", automation({}));
        auto canvas = make_canvas("create", read_automation("create"));
        // Setting the scale directly, without a wheel event, leaves the logical origin at the
        // centre of the 800 by 600 canvas, screen point (400, 300).
        canvas->scale = scale;
        // The handler must be in place before the press, because the name dialog is asked for and
        // answered while send_mouse is still running.
        answer_dialogs([](const DialogRequest &) { return text_answer("  Fresh  "); });
        // Computed after the scale is set, since the result depends on it. Logical (100, 150) at
        // scale 1 gives screen (500, 450); logical (-40, 25.5) at scale 2 gives (320, 351).
        const QPointF click = canvas->to_screen(logical);
        send_mouse(canvas.get(), QEvent::MouseButtonPress, click, Qt::RightButton);
        QCOMPARE(DialogProvider::history().size(), 1);
        QCOMPARE(DialogProvider::history().first().kind, QString("text"));
        QCOMPARE(DialogProvider::history().first().title, QString("Create Node"));
        QCOMPARE(DialogProvider::history().first().text, QString("Enter node name:"));
        QCOMPARE(canvas->nodes().size(), 1);
        NodeWidget *node = canvas->nodes().values().first();
        QCOMPARE(node->title(), QString("  Fresh  ")); // not trimmed
        // In memory the node keeps the exact logical point, fraction included; only the saved
        // position is cut to whole numbers.
        QCOMPARE(node->logical_pos(), logical);
        QCOMPARE(node->pos(), click.toPoint());
        QVERIFY(node->isVisible());
        const JsonArray saved = read_automation("create").value("nodes").as_array();
        QCOMPARE(saved.size(), size_t(1));
        QCOMPARE(saved[0].as_object().value("id").to_string(), node->id);
        // The file holds integers cut toward zero, so (-40, 25.5) is expected as [-40, 25].
        QCOMPARE(saved[0].as_object().value("position"),
                 JsonValue(JsonArray{std::int64_t(logical.x()), std::int64_t(logical.y())}));
    }

    // The cancelled row still carries a usable name, so only the accepted flag can stop the
    // creation. The empty row is the reverse: accepted, but with nothing to use as a name.
    void cancelled_or_empty_name_creates_nothing_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("text");
        QTest::newRow("cancelled") << false << "Name";
        QTest::newRow("empty") << true << "";
    }
    void cancelled_or_empty_name_creates_nothing()
    {
        QFETCH(bool, accepted);
        QFETCH(QString, text);
        // Written with an indent of 2, while the canvas saves with 4. Even a save of unchanged
        // content would alter the bytes, so the final comparison proves that no save took place.
        write_automation("nothing", automation({}), 2);
        const QByteArray before = file_bytes("nothing");
        auto canvas = make_canvas("nothing", read_automation("nothing"));
        answer_dialogs([&](const DialogRequest &) { return text_answer(text, accepted); });
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(100, 100), Qt::RightButton);
        // A drop of "Custom Node" also asks for a name, and without one the canvas leaves the drop
        // unaccepted. The dialog count of 2 below shows that the refusal came after the question,
        // not at the drag's entry.
        QVERIFY(drop(canvas.get(), text_mime("Custom Node"), QPointF(50, 50)) == false);
        QVERIFY(canvas->nodes().isEmpty());
        QCOMPARE(DialogProvider::history().size(), 2);
        QCOMPARE(file_bytes("nothing"), before);
    }

    // Nodes are keyed by id, so three may share a title. The right-click takes "Same" from the
    // dialog, while the drop uses its own text as the title.
    void duplicate_names_are_allowed_on_creation()
    {
        auto canvas = make_canvas("dups", automation({node_entry("a", "Same", 0, 0)}));
        answer_dialogs([](const DialogRequest &) { return text_answer("Same"); });
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(10, 10), Qt::RightButton);
        QVERIFY(drop(canvas.get(), text_mime("Same"), QPointF(20, 20)));
        QCOMPARE(canvas->nodes().size(), 3);
    }

    void right_click_while_pending_asks_first_then_cancels()
    {
        auto canvas = make_canvas("pending", automation({node_entry("a", "A", -300, 0)}));
        NodeWidget *a = canvas->nodes().value("a");
        // With no connection under way, a click on a port starts one from that port.
        canvas->handle_port_click(a->output_port);
        QVERIFY(canvas->pending_connection);
        // Starts false, so the check below also fails if the dialog is never asked for.
        bool pending_when_asked = false;
        answer_dialogs([&](const DialogRequest &) {
            // Sampled while the dialog is open, the only moment that shows the order: the pending
            // connection survives the question and is dropped by the time the press has been
            // handled.
            pending_when_asked = bool(canvas->pending_connection);
            return text_answer("New");
        });
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(300, 300), Qt::RightButton);
        QVERIFY(pending_when_asked);
        QVERIFY(!canvas->pending_connection);
        QVERIFY(!canvas->connection_start_port);
        QCOMPARE(canvas->nodes().size(), 2);
    }

    // The dropped text alone decides the outcome. "Custom Node" asks for a name, a registered
    // type's name brings that type's code and outputs, and other text becomes the title of an
    // empty node. The match is case-sensitive, as the "file reader" row shows.
    void drops_make_nodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("code");
        QTest::addColumn<JsonValue>("outputs");
        QTest::newRow("custom node asks for a name") << "Custom Node" << "Asked" << "" << JsonValue(JsonObject{});
        QTest::newRow("predefined type")
            << "File Reader" << "File Reader" << QString::fromUtf8(FILE_READER_CODE)
            << JsonValue(JsonObject{{"content", ""}, {"error", nullptr}});
        QTest::newRow("any other text") << "some text from elsewhere" << "some text from elsewhere" << ""
                                        << JsonValue(JsonObject{});
        QTest::newRow("near miss is plain text") << "file reader" << "file reader" << "" << JsonValue(JsonObject{});
    }
    void drops_make_nodes()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(QString, code);
        QFETCH(JsonValue, outputs);
        auto canvas = make_canvas("drops", {});
        canvas->scale = 2.0;
        // Installed for all rows, although only "Custom Node" should use it. A dialog opened by
        // mistake would show in the history count and as the title "Asked".
        answer_dialogs([](const DialogRequest &) { return text_answer("Asked"); });
        QVERIFY(drop(canvas.get(), text_mime(text), QPointF(600, 400)));
        QCOMPARE(DialogProvider::history().size(), text == "Custom Node" ? 1 : 0);
        QCOMPARE(canvas->nodes().size(), 1);
        NodeWidget *node = canvas->nodes().values().first();
        QCOMPARE(node->title(), title);
        QCOMPARE(node->code(), code);
        QCOMPARE(node->outputs(), outputs);
        // With the origin at screen (400, 300) and scale 2, the drop at (600, 400) lands at ((600
        // - 400) / 2, (400 - 300) / 2) = (100, 50).
        QCOMPARE(node->logical_pos(), QPointF(100, 50));
        QCOMPARE(node->pos(), QPoint(600, 400));
        // No file was written for this canvas beforehand, so finding the node here also shows that
        // the drop itself saved the automation.
        const JsonObject saved = read_automation("drops").value("nodes").as_array().at(0).as_object();
        QCOMPARE(saved.value("name").to_string(), title);
        QCOMPARE(saved.value("code").to_string(), code);
        QCOMPARE(saved.value("outputs"), outputs);
    }

    void drags_without_text_are_refused()
    {
        auto canvas = make_canvas("refused", {});
        auto *mime = new QMimeData;
        // Data in a binary format only, with no text for the canvas to use as a title or type
        // name.
        mime->setData("application/octet-stream", "x");
        QVERIFY(!drop(canvas.get(), mime, QPointF(10, 10)));
        QVERIFY(canvas->nodes().isEmpty());
    }

    void selection_is_single_and_shows_buttons()
    {
        auto canvas = make_canvas("select", automation({node_entry("a", "A", -300, -100), node_entry("b", "B", 100, -100)}));
        NodeWidget *a = canvas->nodes().value("a");
        NodeWidget *b = canvas->nodes().value("b");
        QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(canvas->selected_node, a);
        QVERIFY(a->selected && a->open_button->isVisible() && a->delete_button->isVisible());
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(canvas->selected_node, b);
        QVERIFY(!a->selected && !a->open_button->isVisible());
        QVERIFY(b->selected && b->delete_button->isVisible());
        // A press on empty canvas in the bottom left corner, clear of both nodes, whose top left
        // corners are at screen (100, 200) and (500, 200).
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(5, 590));
        QVERIFY(!canvas->selected_node);
        QVERIFY(!b->selected && !b->delete_button->isVisible());
        // The selection is not stored.
        QCOMPARE(canvas->canvas_state(), automation({node_entry("a", "A", -300, -100), node_entry("b", "B", 100, -100)}));
    }

    // Checks which values the code dialog receives as inputs. An object of outputs contributes its
    // names and values, an array contributes its entries as names with null values, and a scalar
    // contributes nothing.
    void open_node_gathers_upstream_outputs()
    {
        // a and b both publish x; c publishes names only; d is downstream of d2 only.
        auto canvas = make_canvas(
            "open", automation({node_entry("a", "A", 0, 0, "", JsonObject{{"x", 1}, {"only_a", "A"}}),
                                node_entry("b", "B", 0, 200, "", JsonObject{{"x", 2}}),
                                node_entry("c", "C", 0, 400, "", JsonArray{"n1", "n2"}),
                                node_entry("s", "S", 0, 600, "", "scalar"),
                                node_entry("t", "Target", 400, 0, "old code")},
                               {connection_entry("a", "output", "t", "input"),
                                connection_entry("b", "output", "t", "input"),
                                connection_entry("t", "input", "c", "output"),
                                connection_entry("s", "output", "t", "input"),
                                connection_entry("c", "output", "t", "input")}));
        NodeWidget *target = canvas->nodes().value("t");
        JsonValue seen_inputs;
        QString seen_code;
        // Runs while open_node is waiting for the dialog, which is when it can be found as a child
        // of the canvas. What the test needs is copied out here; seen_code receives the dialog's
        // title.
        answer_dialogs([&](const DialogRequest &request) {
            auto *dialog = canvas->findChild<NodeEditorDialog *>();
            seen_inputs = dialog->inputs;
            seen_code = request.title;
            return button_answer(QDialog::Rejected);
        });
        canvas->open_node(target);
        QCOMPARE(seen_code, QString("Edit Node \u2014 Target"));
        // The later connection wins for x; "t -> c" runs from t and gives t nothing.
        QCOMPARE(seen_inputs,
                 JsonValue(JsonObject{{"x", 2}, {"only_a", "A"}, {"n1", nullptr}, {"n2", nullptr}}));
        // c is downstream of t through "t -> c", and t publishes nothing.
        QCOMPARE(canvas->gather_node_inputs(canvas->nodes().value("c")), JsonObject{});
    }

    void open_node_accepted_stores_the_code()
    {
        write_automation("accept", automation({node_entry("t", "T", 0, 0, "old")}));
        auto canvas = make_canvas("accept", read_automation("accept"));
        NodeWidget *node = canvas->nodes().value("t");
        QString initial_code_seen;
        answer_dialogs([&](const DialogRequest &) {
            auto *dialog = canvas->findChild<NodeEditorDialog *>();
            // Stands in for the user's editing: on acceptance open_node takes the new code from
            // result_data, so it has to be filled before the answer is returned.
            dialog->result_data = JsonObject{{"code", "new code"}, {"outputs", JsonArray{}}};
            return button_answer(QDialog::Accepted);
        });
        canvas->open_node(node);
        QCOMPARE(node->code(), QString("new code"));
        QCOMPARE(read_automation("accept").value("nodes").as_array().at(0).as_object().value("code").to_string(),
                 QString("new code"));

        // Cancelled: nothing changes, nothing is saved.
        const QByteArray before = file_bytes("accept");
        answer_dialogs([&](const DialogRequest &) { return button_answer(QDialog::Rejected); });
        canvas->open_node(node);
        QCOMPARE(node->code(), QString("new code"));
        QCOMPARE(file_bytes("accept"), before);
    }

    // Three of the four connections touch b, as source or as destination and through either kind
    // of port. Deleting b must remove all three and leave only the one from a to c.
    void delete_node_cascades()
    {
        write_automation("delete", automation({node_entry("a", "A", 0, 0), node_entry("b", "B", 300, 0),
                                               node_entry("c", "C", 600, 0)},
                                              {connection_entry("a", "output", "b", "input"),
                                               connection_entry("b", "output", "c", "input"),
                                               connection_entry("c", "input", "b", "output"),
                                               connection_entry("a", "output", "c", "input")}));
        auto canvas = make_canvas("delete", read_automation("delete"));
        NodeWidget *b = canvas->nodes().value("b");
        // These guarded pointers turn null when their objects are destroyed, which lets the test
        // tell removal from the canvas apart from actual destruction.
        QPointer<PortWidget> in = b->input_port, out = b->output_port;
        QPointer<NodeWidget> guard = b;
        // Selected first, so the deletion also has a selection to clear.
        canvas->select_node(b);
        canvas->delete_node(b);
        QCOMPARE(canvas->nodes().keys(), QStringList({"a", "c"}));
        QCOMPARE(canvas->connections().size(), 1);
        QVERIFY(!canvas->selected_node);
        // The port has to be gone from lookup at once, although its widget still exists. This line
        // reads the port's geometry, so it must stay ahead of the deferred deletion below, after
        // which the pointer is null.
        QCOMPARE(canvas->get_port_at(QPointF(in->geometry().center())), nullptr);
        // Deferred deletions normally wait for control to return to the event loop, which does not
        // happen inside a test function, so they are delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guard && !in && !out);
        QCOMPARE(read_automation("delete"),
                 automation({node_entry("a", "A", 0, 0), node_entry("c", "C", 600, 0)},
                            {connection_entry("a", "output", "c", "input")}));
    }

    // The second row guards against cancelling too much: deleting a node that the pending
    // connection does not start from must leave it pending.
    void deleting_the_start_node_cancels_the_pending_connection_data()
    {
        QTest::addColumn<bool>("delete_start");
        QTest::newRow("start node") << true;
        QTest::newRow("other node") << false;
    }
    void deleting_the_start_node_cancels_the_pending_connection()
    {
        QFETCH(bool, delete_start);
        auto canvas = make_canvas("cancel", automation({node_entry("a", "A", 0, 0), node_entry("b", "B", 300, 0)}));
        canvas->handle_port_click(canvas->nodes().value("a")->output_port);
        canvas->delete_node(canvas->nodes().value(delete_start ? "a" : "b"));
        QCOMPARE(bool(canvas->pending_connection), !delete_start);
    }
};

// Supplies main() with an application object and runs the class's slots. The moc output is
// included after it because a class with Q_OBJECT defined in a .cpp file needs its generated code
// in the same translation unit.
QTEST_MAIN(TestCanvasEditing)
#include "tst_canvas_editing.moc"
