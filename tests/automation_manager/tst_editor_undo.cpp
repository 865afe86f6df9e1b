// Undo and redo in the editor window: the keys, and the file brought back
// byte for byte through a whole editing session.
#include "../canvasmanager/canvas_test_util.h"

#include "automation_manager/node_editor_window.h"
#include "predefined/registry.h"
#include "utils/startup.h"

#include <QAction>
#include <QLineEdit>
#include <QUndoStack>
#include <QtTest>

using namespace canvas_test;

namespace {
// Clicking an output port and then an input port through here draws a connection, as the session
// test does.
void click_port(PortWidget *port) { QTest::mouseClick(port, Qt::LeftButton, {}, port_centre(port)); }

// Looks the node up by title at the moment of the call. Undo and redo can take a node's view away
// and bring it back, so the tests ask again rather than reuse an old pointer, and they read a null
// result as "no such node".
NodeWidget *node_view(NodeEditorWindow &window, const QString &title)
{
    return node_titled(window.canvas_widget, title);
}
} // namespace

class TestEditorUndo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { register_predefined_nodes(); }
    void init() { start_clean(); }
    // A failed QVERIFY returns from the test at once and skips the reset written there, so the
    // handler is dropped here too before the next test.
    void cleanup() { DialogProvider::set_handler({}); }

    // The lists are compared in order, so Ctrl+Shift+Z has to stay the first redo shortcut. The
    // actions must belong to the window itself, or the keys would not reach them from there.
    void keys()
    {
        NodeEditorWindow window("Keys");
        QVERIFY(window.actions().contains(window.undo_action));
        QVERIFY(window.actions().contains(window.redo_action));
        QCOMPARE(window.undo_action->shortcuts(), QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+Z"))});
        QCOMPARE(window.redo_action->shortcuts(),
                 QList<QKeySequence>({QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))}));
        // Nothing to undo yet.
        QVERIFY(!window.undo_action->isEnabled());
        QVERIFY(!window.redo_action->isEnabled());
    }

    // Create, move, connect, rename and delete; five Ctrl+Z bring the file back
    // to each earlier state in turn, five Ctrl+Shift+Z (or Ctrl+Y) forward again.
    void five_changes_undone_and_redone_data()
    {
        QTest::addColumn<QKeySequence>("redo_key");
        QTest::newRow("Ctrl+Shift+Z") << QKeySequence(QStringLiteral("Ctrl+Shift+Z"));
        QTest::newRow("Ctrl+Y") << QKeySequence(QStringLiteral("Ctrl+Y"));
    }
    void five_changes_undone_and_redone()
    {
        QFETCH(QKeySequence, redo_key);
        write_automation("Session", automation({node_entry("a", "Alpha", -300, -100, "print(1)")}));
        NodeEditorWindow window("Session");
        window.show();
        // Qt delivers shortcuts to the active window, so the key sequences below would do nothing
        // before this.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        CanvasWidget *canvas = window.canvas_widget;
        // Centring changes how to_screen() maps points, so the clicks wait until it is done.
        QTRY_VERIFY(canvas->initial_centering_done);

        // states[i] is the file after i changes: states[0] is the untouched file and states[5] the
        // one after the delete.
        QList<QByteArray> states{file_bytes("Session")};
        // The file is read right after each change, so every change must already be saved by then.
        // A failed QVERIFY leaves just the lambda and appends nothing; the size check after the
        // last change is what then stops the test.
        auto record = [&] {
            const QByteArray now = file_bytes("Session");
            QVERIFY(now != states.last());
            states << now;
        };

        // Create.
        answer_dialogs([](const DialogRequest &) { return text_answer("Bravo"); });
        send_mouse(canvas, QEvent::MouseButtonPress, canvas->to_screen(QPointF(100, -100)), Qt::RightButton);
        DialogProvider::set_handler({});
        NodeWidget *bravo = node_view(window, "Bravo");
        QVERIFY(bravo);
        record();
        // Move: one drag of several steps.
        send_mouse(bravo, QEvent::MouseButtonPress, QPointF(20, 20));
        // A move event carries no button of its own; the held left button goes in the last
        // argument, and that makes it a drag.
        send_mouse(bravo, QEvent::MouseMove, QPointF(40, 30), Qt::NoButton, Qt::LeftButton);
        send_mouse(bravo, QEvent::MouseMove, QPointF(70, 60), Qt::NoButton, Qt::LeftButton);
        send_mouse(bravo, QEvent::MouseButtonRelease, QPointF(70, 60));
        const QPointF moved = bravo->logical_pos();
        record();
        // Connect.
        click_port(node_view(window, "Alpha")->output_port);
        click_port(bravo->input_port);
        QCOMPARE(canvas->connections().size(), 1);
        record();
        // Rename.
        QTest::mouseDClick(bravo, Qt::LeftButton, {}, QPoint(30, 80));
        QVERIFY(bravo->title_editor);
        // The title must end up as exactly "Charlie", so the typed text has to replace "Bravo",
        // not extend it.
        QTest::keyClicks(bravo->title_editor, "Charlie");
        QTest::keyClick(bravo->title_editor, Qt::Key_Return);
        QCOMPARE(bravo->title(), QString("Charlie"));
        record();
        // Delete, through the node's button and the confirmation.
        NodeWidget *alpha = node_view(window, "Alpha");
        canvas->select_node(alpha);
        answer_dialogs([](const DialogRequest &) { return button_answer(QMessageBox::Yes); });
        QTest::mouseClick(alpha->delete_button, Qt::LeftButton);
        DialogProvider::set_handler({});
        QVERIFY(!node_view(window, "Alpha"));
        record();
        QCOMPARE(states.size(), 6);
        // Five gestures, five commands: the drag with its two move events counts as one step, and
        // so does the delete.
        QCOMPARE(canvas->document()->undo_stack()->count(), 5);

        // The first Ctrl+Z takes back the delete and must give states[4], the file after the
        // rename; the fifth takes back the create and gives states[0].
        for (int i = 4; i >= 0; --i) {
            QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+Z")));
            QCOMPARE(QString::fromUtf8(file_bytes("Session")), QString::fromUtf8(states[i]));
        }
        QVERIFY(!window.undo_action->isEnabled());
        QVERIFY(node_view(window, "Alpha"));
        QVERIFY(!node_view(window, "Charlie"));
        QVERIFY(canvas->connections().isEmpty());

        // Redo runs the other way: the first key brings back the created node, states[1], and the
        // fifth deletes Alpha again, states[5].
        for (int i = 1; i <= 5; ++i) {
            QTest::keySequence(&window, redo_key);
            QCOMPARE(QString::fromUtf8(file_bytes("Session")), QString::fromUtf8(states[i]));
        }
        QVERIFY(!window.redo_action->isEnabled());
        QVERIFY(!node_view(window, "Alpha"));
        // The create was undone and redone, so the view is looked up anew; it must stand where the
        // drag left it.
        QCOMPARE(node_view(window, "Charlie")->logical_pos(), moved);
    }

    // While a node's title is being edited, Ctrl+Z belongs to the text field.
    void text_field_keeps_its_own_undo()
    {
        write_automation("Typing", automation({node_entry("a", "Alpha", 0, 0)}));
        NodeEditorWindow window("Typing");
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Gives the window's own undo something to take back: if Ctrl+Z got past the text field,
        // the node would return to (0, 0) and the last check would fail.
        window.canvas_widget->document()->move_node("a", QPointF(10, 10));
        NodeWidget *alpha = node_view(window, "Alpha");
        alpha->start_title_editing();
        QTest::keyClicks(alpha->title_editor, "X");
        QTest::keySequence(alpha->title_editor, QKeySequence(QStringLiteral("Ctrl+Z")));
        QCOMPARE(alpha->title_editor->text(), QString("Alpha"));
        QCOMPARE(alpha->logical_pos(), QPointF(10, 10));
    }
};

QTEST_MAIN(TestEditorUndo)
#include "tst_editor_undo.moc"
