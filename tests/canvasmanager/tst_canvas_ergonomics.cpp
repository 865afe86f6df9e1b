// The editor's everyday handling: a held space bar pans for as long as it is
// held (auto-repeat included), connections are hit by their curve with a few
// pixels of tolerance and removed one at a time, and the ports explain
// themselves in tool tips.
#include "canvas_test_util.h"

#include "canvasmanager/connection.h"
#include "canvasmanager/curve_hit.h"
#include "automation_manager/node_editor_window.h"
#include "predefined/registry.h"

#include <QMenu>
#include <QUndoStack>

#include <QLineEdit>
#include <QMimeData>
#include <QToolTip>
#include <QtTest>

using namespace canvas_test;

namespace {

// What a keyboard sends while the space bar stays down: a release and a press,
// both marked as auto-repeated.
void repeat_space(QWidget *w)
{
    // The events are built by hand to set the auto-repeat flag, the last argument. sendEvent
    // delivers each before it returns, so the canvas has handled the release by the time the press
    // follows.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(w, &release);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(w, &press);
}

// Goes straight to w, whatever widget has the focus, and past the application's shortcut handling.
// With repeat set, both events carry the auto-repeat mark, as for a key that is still held down.
void send_key(QWidget *w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, QString(), repeat);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, QString(), repeat);
    QApplication::sendEvent(w, &release);
}

// A canvas inside a window with another widget that can take the focus, as
// the palette's search field does in the editor.
struct FocusWindow {
    QWidget window;
    // Child of window, as the canvas is, so the window deletes both when this object goes.
    QLineEdit *other = new QLineEdit(&window);
    std::unique_ptr<CanvasWidget> canvas_owner;
    CanvasWidget *canvas = nullptr;

    FocusWindow(const QString &name, const JsonObject &data)
    {
        canvas = new CanvasWidget(name, data, &window);
        // The canvas fills the 640 px high window below the top 40 px and so keeps a view of 800 x
        // 600.
        canvas->setGeometry(0, 40, 800, 600);
        other->setGeometry(0, 0, 200, 30);
        window.resize(800, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Centering moves the view some time after the window is shown. Tests wait for it so that
        // nodes do not shift between finding a position and clicking it.
        QTRY_VERIFY(canvas->initial_centering_done);
    }
};

// Two nodes and three connections between them: the first and the third join
// the same two ports (one curve, the third drawn over the first), the second
// runs from B's output back to A's input.
JsonObject three_links()
{
    // The order matters: one_connection_removed() refers to the connections by index 0, 1 and 2.
    // The third is stored from B's input to A's output, the same pair of ports as the first with
    // its ends swapped.
    return automation({node_entry("a", "A", -350, -200), node_entry("b", "B", 150, 80)},
                      {connection_entry("a", "output", "b", "input"), connection_entry("b", "output", "a", "input"),
                       connection_entry("b", "input", "a", "output")});
}

// A point on connection's curve, away from every other curve that is not
// drawn in the same place, and from every node and port.
QPointF point_on(CanvasWidget *canvas, const BezierConnection *connection)
{
    // Tries the curve at each percent from 1 to 99 and takes the first free point. The two ends
    // are left out because they lie at the ports.
    const QPainterPath path = connection->path();
    for (int i = 1; i < 100; ++i) {
        const QPointF p = path.pointAtPercent(i / 100.0);
        bool clear = canvas->rect().adjusted(4, 4, -4, -4).contains(p.toPoint()); // wholly inside, stroke and all
        // The loop meets connection itself too. Equal bounds exempt it, along with a twin drawn in
        // the same place; any other curve must be more than twice the hit tolerance away, so a
        // click at p cannot be taken for it.
        for (const BezierConnection *other : canvas->connections())
            clear = clear && (other->bounds() == connection->bounds() || !curve_hit(other->path(), p, 2 * CURVE_HIT_TOLERANCE));
        // Node geometry and curve points are both in canvas coordinates, so they compare directly.
        // The 12 px margin keeps the click from landing on a node or at its edge.
        for (const NodeWidget *node : canvas->nodes())
            clear = clear && !node->geometry().adjusted(-12, -12, 12, 12).contains(p.toPoint());
        if (clear)
            return p;
    }
    // Ends the whole program, which is why no value is returned here: a test cannot go on without
    // a point to click.
    qFatal("no free point on the curve");
}

// Reads the saved automation anew instead of asking the canvas, so a comparison shows what was
// really stored.
JsonArray stored_links(const QString &name) { return read_automation(name).value("connections").as_array(); }

// Chooses the entry named text in the popup menu that opens next; names of all its entries go to entries.
void choose_in_next_menu(const QString &text, QStringList *entries)
{
    // Must be called before the event that opens the menu: the zero timer fires from the event
    // loop that runs while the menu is open. The lambda keeps the entries pointer, so the list has
    // to live until then.
    QTimer::singleShot(0, [text, entries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // Without an open menu the list stays empty, and the caller's comparison of the entries
        // fails.
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            *entries << action->text();
            if (action->text() == text)
                menu->setActiveAction(action);
        }
        // Return triggers the active entry and closes the menu, which lets the code that opened it
        // continue.
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row. initTestCase() runs once
// before everything and init() before every row, so rows do not build on each other's state.
class TestCanvasErgonomics : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { register_predefined_nodes(); }
    void init() { start_clean(); }

    // Holding the space bar and dragging 400 px over about 4 seconds, with the
    // keyboard repeating about every 30 ms, pans by 400 px; the press may come
    // before the mouse button or after it has been held for a while.
    void held_space_with_auto_repeat_pans_data()
    {
        QTest::addColumn<int>("repeats_before_press");
        QTest::newRow("space then button at once") << 0;
        // At about 30 ms each, 20 repeats stand for roughly 0.6 s of holding before the button
        // goes down.
        QTest::newRow("space held for a while before the button") << 20;
    }
    void held_space_with_auto_repeat_pans()
    {
        QFETCH(int, repeats_before_press);
        auto canvas = make_canvas("held", automation({node_entry("n", "N", 0, 0)}));
        // The reference for the final comparison, taken before any key or button is sent.
        const QPointF offset = canvas->offset;
        // The one genuine press. All later key events up to the keyRelease at the end are marked
        // as repeats.
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        for (int i = 0; i < repeats_before_press; ++i)
            repeat_space(canvas.get());
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(100, 100));
        // 4 s of 10 ms mouse moves of 1 px, a key repeat every third move.
        for (int step = 1; step <= 400; ++step) {
            // A move is caused by no button, hence NoButton; the button held during the drag is
            // given in the last argument.
            send_mouse(canvas.get(), QEvent::MouseMove, QPointF(100 + step, 100), Qt::NoButton, Qt::LeftButton);
            if (step % 3 == 0)
                repeat_space(canvas.get());
            // Checked after every move, because a repeated release taken for a real one would stop
            // the pan midway. The step number tells where it happened.
            QVERIFY2(canvas->space_held, qPrintable(QString::number(step)));
        }
        // 400 moves of 1 px must add up exactly: a pan that pauses during even one repeat would
        // end short of 400.
        QCOMPARE(canvas->offset, offset + QPointF(400, 0));
        // The node's logical position is (0, 0), so its widget sits at the offset itself and has
        // to travel the same 400 px.
        QCOMPARE(canvas->nodes().value("n")->pos(), (offset + QPointF(400, 0)).toPoint());
        send_mouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(500, 100));
        // Only this release, not marked as a repeat, may end the holding.
        QTest::keyRelease(canvas.get(), Qt::Key_Space);
        QVERIFY(!canvas->space_held);
    }

    void curve_hit_data()
    {
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("end");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("hit");
        const QPointF a(100, 100), b(300, 200);
        QTest::newRow("start") << a << b << a << true;
        QTest::newRow("end") << a << b << b << true;
        QTest::newRow("middle of the curve") << a << b << QPointF(200, 150) << true;
        // 3 px right and 2 px up from the middle, about 3.6 px away from a point of the curve.
        QTest::newRow("a few pixels beside the middle") << a << b << QPointF(203, 148) << true;
        // 15 px right and 10 px up, about 18 px from the middle point.
        QTest::newRow("too far beside the middle") << a << b << QPointF(215, 140) << false;
        QTest::newRow("inside the bend, far from the curve") << a << b << QPointF(150, 180) << false;
        QTest::newRow("far away") << a << b << QPointF(500, 500) << false;
        // Both ends have the same y, so the distance to the curve is simply the difference in y.
        // The next two rows enclose the tolerance: 4 px must hit and 7 px must miss.
        const QPointF c(0, 50), d(200, 50);
        QTest::newRow("4 px beside a straight curve") << c << d << QPointF(100, 54) << true;
        QTest::newRow("7 px beside a straight curve") << c << d << QPointF(100, 57) << false;
        // The same two ends swapped: the middle stays at (200, 150), and the direction of the
        // curve must not matter.
        QTest::newRow("right to left") << b << a << QPointF(200, 150) << true;
    }
    void curve_hit()
    {
        QFETCH(QPointF, start);
        QFETCH(QPointF, end);
        QFETCH(QPointF, point);
        QFETCH(bool, hit);
        // The leading :: is needed because this slot has the same name as the free function and
        // hides it inside the class.
        QCOMPARE(::curve_hit(BezierConnection::curve(start, end), point), hit);
        // An empty path, with no curve to be near, is hit by no point.
        QVERIFY(!::curve_hit(QPainterPath(), point));
    }

    // A repeated press tells that the bar is down even when its real press went
    // elsewhere (the focus came to the canvas while it was held).
    void repeated_press_alone_starts_holding()
    {
        auto canvas = make_canvas("late", {});
        // Marked as a repeat with no ordinary press before it, which is all the canvas sees when
        // it gets the focus late.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(canvas.get(), &press);
        QVERIFY(canvas->space_held);
        const QPointF offset = canvas->offset;
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(50, 50));
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(80, 50), Qt::NoButton, Qt::LeftButton);
        // The drag from x = 50 to x = 80 pans by its full 30 px, so this holding works like one
        // begun by an ordinary press.
        QCOMPARE(canvas->offset, offset + QPointF(30, 0));
    }

    void keyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<bool>("select");
        QTest::addColumn<int>("answer"); // to the delete confirmation
        // keyboard() takes this text apart: a leading "asked" means that the confirmation came up,
        // a trailing "deleted" or "kept" tells what became of node A. The other texts name one
        // effect each and are compared whole.
        QTest::addColumn<QString>("expected");
        const int none = int(Qt::NoModifier);
        QTest::newRow("delete, confirmed") << int(Qt::Key_Delete) << none << true << int(QMessageBox::Yes)
                                           << "asked, deleted";
        QTest::newRow("delete, refused") << int(Qt::Key_Delete) << none << true << int(QMessageBox::No) << "asked, kept";
        QTest::newRow("delete without a selection") << int(Qt::Key_Delete) << none << false << int(QMessageBox::Yes)
                                                    << "kept";
        // An answer of 0 is never used: these rows expect no dialog, and keyboard() fails if one
        // appears.
        QTest::newRow("f2 renames in place") << int(Qt::Key_F2) << none << true << 0 << "editing";
        QTest::newRow("f2 without a selection") << int(Qt::Key_F2) << none << false << 0 << "kept";
        QTest::newRow("escape cancels a pending connection") << int(Qt::Key_Escape) << none << false << 0
                                                             << "no pending";
        QTest::newRow("ctrl+0 resets the zoom") << int(Qt::Key_0) << int(Qt::ControlModifier) << false << 0
                                                << "scale 1";
        QTest::newRow("f fits all nodes") << int(Qt::Key_F) << none << false << 0 << "all in view";
        // "view kept" also ends in "kept", so this row checks the nodes as well as the unchanged
        // scale and offset.
        QTest::newRow("ctrl+f is not fit") << int(Qt::Key_F) << int(Qt::ControlModifier) << false << 0 << "view kept";
    }

    void keyboard()
    {
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(bool, select);
        QFETCH(int, answer);
        QFETCH(QString, expected);
        answer_dialogs([answer](const DialogRequest &) { return button_answer(answer); });
        // Stored first, so that the saved nodes can be counted after the key. B lies 1800 x 1000
        // logical units from A, too far for both to fit an 800 x 600 view at scale 1, so fitting
        // has to zoom out.
        write_automation("keys", automation({node_entry("a", "A", -300, -100), node_entry("b", "B", 1500, 900)},
                                            {connection_entry("a", "output", "b", "input")}));
        auto canvas = make_canvas("keys", read_automation("keys"));
        NodeWidget *a = canvas->nodes().value("a");
        if (select)
            canvas->select_node(a);
        // Every row starts with a connection pending, which shows that Escape ends it and that the
        // other keys leave it alone.
        canvas->handle_port_click(canvas->nodes().value("b")->input_port); // a pending connection
        // Takes the scale away from 1; otherwise the reset to 1 could pass without doing anything.
        for (int i = 0; i < 5; ++i)
            canvas->zoom_step(true, QPointF(100, 100));
        // The logical point in the middle of the 800 x 600 view, which a zoom reset has to leave
        // in place.
        const QPointF centre_logical = canvas->to_logical(QPointF(400, 300));
        const QPointF offset = canvas->offset;
        const double scale = canvas->scale;

        send_key(canvas.get(), key, Qt::KeyboardModifiers(mods));
        QCoreApplication::processEvents(); // deferred deletions

        // Title and text of each dialog shown are joined into one string, so one comparison covers
        // their number, order and wording.
        const QStringList asked = [] {
            QStringList titles;
            for (const DialogRequest &r : DialogProvider::history())
                titles << r.title + QLatin1Char('|') + r.text;
            return titles;
        }();
        if (expected.startsWith(QLatin1String("asked")))
            QCOMPARE(asked, QStringList{"Delete node|Delete node 'A'?"});
        else
            QCOMPARE(asked, QStringList{});
        // Deletion is checked twice, on the canvas and in the stored automation, since the change
        // has to be saved too.
        if (expected.endsWith(QLatin1String("deleted"))) {
            QVERIFY(!canvas->nodes().contains("a"));
            QCOMPARE(read_automation("keys").value("nodes").as_array().size(), size_t(1));
        } else if (expected.endsWith(QLatin1String("kept"))) {
            QVERIFY(canvas->nodes().contains("a"));
            QCOMPARE(read_automation("keys").value("nodes").as_array().size(), size_t(2));
        }
        // Looks the node up again instead of using a, which may point to a deleted object by now;
        // the contains() test comes first so that a missing node is never dereferenced.
        QCOMPARE(canvas->nodes().contains("a") && canvas->nodes().value("a")->is_editing, expected == "editing");
        // (the pending connection starts at B, which stays)
        QCOMPARE(!canvas->pending_connection, expected == "no pending");
        if (expected == "scale 1") {
            QCOMPARE(canvas->scale, 1.0);
            QVERIFY(qFuzzyCompare(canvas->to_logical(QPointF(400, 300)).x(), centre_logical.x()));
            QVERIFY(qFuzzyCompare(canvas->to_logical(QPointF(400, 300)).y(), centre_logical.y()));
        } else if (expected == "all in view") {
            // Fitting may shrink the view but not enlarge it beyond scale 1.
            QVERIFY(canvas->scale <= 1.0);
            for (NodeWidget *node : canvas->nodes())
                QVERIFY2(canvas->rect().contains(node->geometry()), qPrintable(node->title()));
        } else {
            // All remaining rows, deletion and renaming included, must leave the view exactly as
            // it was.
            QCOMPARE(canvas->scale, scale);
            QCOMPARE(canvas->offset, offset);
        }
        DialogProvider::set_handler({});
    }

    void held_keys_act_once()
    {
        int asked = 0;
        // Answering No keeps the node and its selection, so each further Delete that was acted on
        // would ask again and raise the count.
        answer_dialogs([&asked](const DialogRequest &) {
            ++asked;
            return button_answer(QMessageBox::No);
        });
        auto canvas = make_canvas("once", automation({node_entry("a", "A", 0, 0)}));
        canvas->select_node(canvas->nodes().value("a"));
        send_key(canvas.get(), Qt::Key_Delete);
        // The ordinary press above asks once; these two repeats must not bring up the dialog
        // again.
        send_key(canvas.get(), Qt::Key_Delete, Qt::NoModifier, true);
        send_key(canvas.get(), Qt::Key_Delete, Qt::NoModifier, true);
        QCOMPARE(asked, 1);
        // The handler refers to the local counter and has to be removed before the counter goes
        // out of scope.
        DialogProvider::set_handler({});
    }

    void fit_without_nodes_centres_the_origin()
    {
        auto canvas = make_canvas("empty", {});
        // A zoom step about a point near the corner changes both scale and offset first, so the
        // checks below can only pass if F sets both.
        canvas->zoom_step(false, QPointF(10, 10));
        send_key(canvas.get(), Qt::Key_F);
        QCOMPARE(canvas->scale, 1.0);
        // Half of 800 x 600: the logical origin is in the middle of the view.
        QCOMPARE(canvas->offset, QPointF(400, 300));
    }

    // The keyboard stays with the canvas after its own actions, never in another field.
    void canvas_keeps_the_focus_data()
    {
        // Each name selects a branch in canvas_keeps_the_focus(). Both rename rows share one
        // branch and differ only in the key that ends the editing.
        QTest::addColumn<QString>("action");
        QTest::newRow("press on a node") << "press";
        QTest::newRow("node deleted by its x button") << "delete";
        QTest::newRow("title editing ended by Return") << "rename";
        QTest::newRow("title editing ended by Escape") << "cancel rename";
        QTest::newRow("press on a port") << "port";
        QTest::newRow("drop from the palette") << "drop";
    }

    void canvas_keeps_the_focus()
    {
        QFETCH(QString, action);
        answer_dialogs([](const DialogRequest &) { return button_answer(QMessageBox::Yes); });
        FocusWindow w("focus", automation({node_entry("a", "A", 0, 0), node_entry("b", "B", 250, 0)}));
        CanvasWidget *canvas = w.canvas;
        NodeWidget *a = canvas->nodes().value("a");
        // The focus starts in the other field, so the final check proves that the action brought
        // it to the canvas and that it was not there all along.
        w.other->setFocus();
        QTRY_VERIFY(w.other->hasFocus());
        if (action == QLatin1String("press")) {
            QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(90, 20));
        } else if (action == QLatin1String("delete")) {
            canvas->select_node(a);
            QTest::mouseClick(a->delete_button, Qt::LeftButton);
            // From here on a must not be used, since its node has been deleted.
            QVERIFY(!canvas->nodes().contains("a"));
        } else if (action.endsWith(QLatin1String("rename"))) {
            QTest::mouseDClick(a, Qt::LeftButton, {}, QPoint(90, 20));
            QVERIFY(a->is_editing);
            // The editor has to hold the focus first; only then does the last check show that
            // ending the edit hands it back.
            QTRY_VERIFY(a->title_editor && a->title_editor->hasFocus());
            QTest::keyClick(a->title_editor, action == QLatin1String("rename") ? Qt::Key_Return : Qt::Key_Escape);
            QVERIFY(!a->is_editing);
        } else if (action == QLatin1String("port")) {
            QTest::mouseClick(a->output_port, Qt::LeftButton, {}, QPoint(9, 9));
            // Shows that the click reached the port and started a connection, and did not merely
            // land on the canvas.
            QVERIFY(canvas->pending_connection);
        } else {
            // The drag events keep only a pointer to this data, so it has to outlive both of them.
            QMimeData data;
            data.setText(QStringLiteral("Dropped"));
            // A drop is preceded by a drag entering the widget, so both events are sent in that
            // order.
            QDragEnterEvent enter(QPoint(300, 300), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &enter);
            QDropEvent drop(QPointF(300, 300), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &drop);
            QVERIFY(node_titled(canvas, QStringLiteral("Dropped")));
        }
        // Waits, as the focus may arrive only after further events have been processed.
        QTRY_VERIFY(canvas->hasFocus());
        DialogProvider::set_handler({});
    }

    void long_titles_end_in_an_ellipsis_with_the_whole_title_as_tool_tip()
    {
        const QString long_title = QStringLiteral("A very long node title that cannot fit");
        auto canvas = make_canvas("titles", automation({node_entry("l", long_title, 0, 0), node_entry("s", "Short", 300, 0)}));
        NodeWidget *l = canvas->nodes().value("l");
        NodeWidget *s = canvas->nodes().value("s");
        QVERIFY(l->title_cut());
        // One ellipsis character, not three dots.
        QVERIFY(l->shown_title().endsWith(QChar(0x2026)));
        // Measured with the title's own font: the shortened text, ellipsis included, has to fit
        // the space for the title.
        QVERIFY(QFontMetrics(NodeWidget::title_font()).horizontalAdvance(l->shown_title()) <= l->get_title_rect().width());
        QVERIFY(!s->title_cut());
        QCOMPARE(s->shown_title(), QStringLiteral("Short"));

        // Asks for the tool tip directly, without the delay of a resting mouse. The event needs
        // the same point twice, in node and in screen coordinates.
        QHelpEvent help(QEvent::ToolTip, QPoint(90, 50), l->mapToGlobal(QPoint(90, 50)));
        QApplication::sendEvent(l, &help);
        QTRY_COMPARE(QToolTip::text(), long_title);
        // Tool tips are shared by the whole application; hiding this one keeps its text out of
        // later tests.
        QToolTip::hideText();
    }

    void title_editor_leaves_the_ports_uncovered()
    {
        auto canvas = make_canvas("editor", automation({node_entry("n", "N", 0, 0)}));
        NodeWidget *n = canvas->nodes().value("n");
        n->start_title_editing();
        QVERIFY(n->title_editor);
        // The editor's geometry is relative to the node, that of the ports to the canvas. Its
        // corner is mapped to the canvas first, or the rectangles could not be compared.
        const QRect editor(n->mapTo(canvas.get(), n->title_editor->geometry().topLeft()), n->title_editor->size());
        QVERIFY(!editor.intersects(n->input_port->geometry()));
        QVERIFY(!editor.intersects(n->output_port->geometry()));
        // Keeps the editor usable: avoiding the ports by becoming very narrow would not do.
        QVERIFY(editor.width() >= 140);
        n->cancel_title_editing();
    }

    void buttons_have_tool_tips_and_take_no_focus()
    {
        auto canvas = make_canvas("buttons", automation({node_entry("n", "N", 0, 0)}));
        NodeWidget *n = canvas->nodes().value("n");
        QVERIFY(!n->open_button->toolTip().isEmpty());
        QVERIFY(!n->delete_button->toolTip().isEmpty());
        // A button that took the focus when clicked would draw the keyboard away from the canvas.
        QCOMPARE(n->open_button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(n->delete_button->focusPolicy(), Qt::NoFocus);
    }

    // One connection of three between two nodes: a click on its curve selects
    // it, Delete or its menu removes it and saves, Ctrl+Z brings it back.
    void one_connection_removed_data()
    {
        QTest::addColumn<int>("clicked");   // the connection whose curve is clicked
        QTest::addColumn<int>("removed");   // the one that goes
        QTest::addColumn<QString>("how");
        QTest::newRow("click and Delete") << 1 << 1 << "Delete";
        QTest::newRow("click and its menu") << 1 << 1 << "menu";
        QTest::newRow("menu of the keyboard") << 1 << 1 << "menu key";
        // Connections 0 and 2 share one curve. A click there has to pick index 2, which is drawn
        // later and so lies on top.
        QTest::newRow("two curves in one place: the one drawn on top") << 0 << 2 << "Delete";
    }
    void one_connection_removed()
    {
        QFETCH(int, clicked);
        QFETCH(int, removed);
        QFETCH(QString, how);
        write_automation("Links", three_links());
        NodeEditorWindow window("Links");
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        CanvasWidget *canvas = window.canvas_widget;
        // The view still moves until centering is done, and the point found on the curve below
        // would no longer lie on it.
        QTRY_VERIFY(canvas->initial_centering_done);
        const JsonArray before = stored_links("Links");
        QCOMPARE(before.size(), size_t(3));
        // After the removal this pointer serves only for comparison and must not be dereferenced.
        BezierConnection *target = canvas->connections().at(removed);
        const QPointF p = point_on(canvas, canvas->connections().at(clicked));

        // Selected by a click (no dialog may come up: the fallback fails the test),
        // and drawn highlighted over the gold of the others.
        auto shown_at = [canvas](QPointF at) { return shown_pixel(canvas->grab().toImage(), at); };
        // The unselected curve has little blue at p; once selected, the same pixel must have more
        // than 0x80. This also shows that p really lies on the drawn stroke.
        QCOMPARE(shown_at(p).blue() < 0x40, true);
        // A node is selected first, so the click has to take the selection from it as well as
        // select the connection.
        canvas->select_node(canvas->nodes().value("a"));
        send_mouse(canvas, QEvent::MouseButtonPress, p);
        send_mouse(canvas, QEvent::MouseButtonRelease, p);
        QCOMPARE(canvas->selected_connection(), target);
        QVERIFY(target->selected);
        QVERIFY(!canvas->selected_node);
        QVERIFY(shown_at(p).blue() > 0x80);
        // Selecting alone must not change what is stored.
        QCOMPARE(stored_links("Links"), before);

        QStringList entries;
        if (how == QLatin1String("Delete")) {
            send_key(canvas, Qt::Key_Delete);
        } else if (how == QLatin1String("menu")) {
            // A right click reaches a widget as press, release and a separate context menu event.
            // Events sent by hand do not produce one another, so all three are sent here.
            send_mouse(canvas, QEvent::MouseButtonPress, p, Qt::RightButton);
            send_mouse(canvas, QEvent::MouseButtonRelease, p, Qt::RightButton);
            choose_in_next_menu(QStringLiteral("Delete Connection"), &entries);
            QContextMenuEvent menu_event(QContextMenuEvent::Mouse, p.toPoint(), canvas->mapToGlobal(p.toPoint()));
            QApplication::sendEvent(canvas, &menu_event);
        } else {
            choose_in_next_menu(QStringLiteral("Delete Connection"), &entries);
            // The position (5, 5) is not p: a menu opened by the keyboard acts on the selected
            // connection, not on what lies under the given point.
            QContextMenuEvent menu_event(QContextMenuEvent::Keyboard, QPoint(5, 5), canvas->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(canvas, &menu_event);
        }
        if (how != QLatin1String("Delete"))
            QCOMPARE(entries, QStringList{"Delete Connection"});

        // The expected result is the old list without the removed entry, so the order of the other
        // two is checked as well.
        JsonArray remaining = before;
        remaining.erase(remaining.begin() + removed);
        QCOMPARE(canvas->connections().size(), 2);
        // The remaining curve in the same place must not be mistaken for the removed one, hence
        // the comparison by object.
        QVERIFY(!canvas->connections().contains(target));
        QVERIFY(!canvas->selected_connection());
        QCOMPARE(canvas->document()->graph().connections.size(), size_t(2));
        QCOMPARE(stored_links("Links"), remaining);
        QCOMPARE(canvas->nodes().size(), 2);
        // Unlike a node, a connection goes without a confirmation.
        QVERIFY(DialogProvider::history().isEmpty());

        window.activateWindow(); // after a menu
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Sent by keySequence because it goes through shortcut handling, which events sent
        // directly to a widget bypass.
        QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+Z")));
        // The whole list is compared, so the connection has to return at its old index and not at
        // the end.
        QCOMPARE(stored_links("Links"), before);
        QCOMPARE(canvas->connections().size(), 3);
        // The connection is looked up anew by index, and its path must again pass through a free
        // point of the clicked curve.
        QVERIFY(::curve_hit(canvas->connections().at(removed)->path(), point_on(canvas, canvas->connections().at(clicked))));
    }

    // A click on the empty canvas ends the selection of a connection, and so
    // does Escape; neither changes the graph. A right press on the empty
    // canvas still offers to create a node, not the connection's menu.
    void selection_of_a_connection_ends()
    {
        write_automation("Ends", three_links());
        auto canvas = make_canvas("Ends", read_automation("Ends"));
        BezierConnection *second = canvas->connections().at(1);
        const QPointF on = point_on(canvas.get(), second);
        const QPointF empty(780, 20);
        // Makes sure that the chosen point is free, since the rest of the test relies on it.
        QVERIFY(!canvas->connection_at(empty));

        // The press alone selects; no release is needed.
        send_mouse(canvas.get(), QEvent::MouseButtonPress, on);
        QCOMPARE(canvas->selected_connection(), second);
        send_mouse(canvas.get(), QEvent::MouseButtonPress, empty);
        QVERIFY(!canvas->selected_connection());
        QVERIFY(!second->selected);

        send_mouse(canvas.get(), QEvent::MouseButtonPress, on);
        QCOMPARE(canvas->selected_connection(), second);
        send_key(canvas.get(), Qt::Key_Escape);
        QVERIFY(!canvas->selected_connection());

        // A node pressed takes the selection.
        send_mouse(canvas.get(), QEvent::MouseButtonPress, on);
        // Sent to the node's widget, so the position counts from the node's own corner.
        send_mouse(canvas->nodes().value("b"), QEvent::MouseButtonPress, QPointF(20, 20));
        send_mouse(canvas->nodes().value("b"), QEvent::MouseButtonRelease, QPointF(20, 20));
        QVERIFY(!canvas->selected_connection());
        QCOMPARE(canvas->selected_node, canvas->nodes().value("b"));

        // Answers the name prompt as cancelled, so no node is added and the graph can be compared
        // with the original at the end.
        answer_dialogs([](const DialogRequest &) { return text_answer(QString(), false); });
        send_mouse(canvas.get(), QEvent::MouseButtonPress, empty, Qt::RightButton);
        QContextMenuEvent menu_event(QContextMenuEvent::Mouse, empty.toPoint(), canvas->mapToGlobal(empty.toPoint()));
        QApplication::sendEvent(canvas.get(), &menu_event);
        QCOMPARE(DialogProvider::history().size(), 1);
        QCOMPARE(DialogProvider::history().first().title, QString("Create Node"));
        // The dialog has to come up in place of the connection's menu, not along with it.
        QVERIFY(!QApplication::activePopupWidget());
        DialogProvider::set_handler({});

        // With a connection pending, a press on a curve cancels it and selects nothing.
        canvas->handle_port_click(canvas->nodes().value("a")->output_port);
        // The point is still on the curve because nothing since has moved the view. The first
        // press with a connection pending only cancels.
        send_mouse(canvas.get(), QEvent::MouseButtonPress, on);
        QVERIFY(!canvas->pending_connection);
        QVERIFY(!canvas->selected_connection());
        QCOMPARE(canvas->connections().size(), 3);
        // Compares the whole stored automation after all the steps: none of the selecting and
        // cancelling may have been saved as a change.
        QCOMPARE(read_automation("Ends"), three_links());
    }

    void ports_have_tool_tips()
    {
        auto canvas = make_canvas("tips", automation({node_entry("n", "N", 0, 0)}));
        NodeWidget *node = canvas->nodes().value("n");
        // Only the beginning is fixed; the explanation that follows may be reworded freely.
        QVERIFY(node->input_port->toolTip().startsWith(QStringLiteral("Input port")));
        QVERIFY(node->output_port->toolTip().startsWith(QStringLiteral("Output port")));
    }
};

QTEST_MAIN(TestCanvasErgonomics)
#include "tst_canvas_ergonomics.moc"
