// The node widget: geometry, painting, dragging with saves, renaming in place,
// its context menu and its deletion through the confirmation box.
#include "../canvasmanager/canvas_test_util.h"

#include "canvasmanager/connection.h"
#include "canvasmanager/run_status_marks.h"
#include "support/dialogs/dialog_script.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QLabel>
#include <QtTest>
#include <stdexcept>

using namespace canvas_test;

namespace {
// Two unconnected nodes on one row, 400 logical pixels apart in x. Alpha spans x -300 to -120 at
// its 180 px width, so even the longest drag below (60 px at scale 0.5, 120 logical) ends at 0,
// clear of Bravo at 100. The negative start also checks the sign in saved positions.
JsonObject two_nodes() { return automation({node_entry("a", "Alpha", -300, -150), node_entry("b", "Bravo", 100, -150)}); }

// Position stored for node id in the automation's file.
JsonValue stored_position(const QString &name, const QString &id)
{
    // The file is read at each call, not once per test: QTRY_COMPARE evaluates its expression
    // again and again while it waits for a background save to arrive.
    const JsonObject stored = read_automation(name);
    for (const JsonValue &n : stored.value("nodes").as_array())
        if (n.as_object().value("id").to_string() == id)
            return n.as_object().value("position");
    // An id that is not in the file gives a default value, which matches no stored [x, y] array,
    // so the calling comparison fails instead of reading a wrong node.
    return {};
}
} // namespace

// Each test builds its own canvas and drives a node by mouse, keys or direct calls, then checks
// the widget, the automation's file and the dialogs recorded by DialogProvider. The files and the
// dialog handlers outlive a single test, which is why init() and cleanup() frame each one. A
// failed QCOMPARE or QVERIFY returns from the test function, yet cleanup() still runs.
class TestNodeWidget : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and again for each data row, so the rows of one
    // test can share an automation name.
    void init() { start_clean(); }
    void cleanup()
    {
        // Handlers set by a test may hold references to its locals, as the one in
        // delete_asks_and_obeys() does with its answer, so they have to be dropped before the next
        // test can raise a dialog.
        DialogProvider::set_handler({});
        // Restores the fallback that delete_box_look() takes away. Without it, an unplanned dialog
        // in a later test would open for real and wait for a user.
        DialogProvider::set_fallback_handler(&test_dialogs::fail_unexpected_dialog);
    }

    // Checks a node as add_node() leaves it, on a canvas that is not shown and has no file. The
    // list of output names ["a", "b"] is expected to become an object with a null value per name,
    // and no outputs at all an empty object.
    void construction()
    {
        CanvasWidget canvas("build", {});
        NodeWidget &node = *canvas.add_node("Title", QPointF(1.5, 2.5), JsonValue(JsonArray{"a", "b"}));
        // 36 characters is a UUID written without braces: 32 hex digits and 4 hyphens.
        // QUuid::fromString() takes the braced form too, so the length check is what pins the form
        // down.
        QCOMPARE(node.id.size(), 36);
        QVERIFY(!QUuid::fromString(node.id).isNull());
        QCOMPARE(node.size(), QSize(180, 100));
        QCOMPARE(node.minimumSize(), QSize(180, 100));
        QCOMPARE(node.maximumSize(), QSize(180, 100));
        QCOMPARE(node.outputs(), JsonValue(JsonObject{{"a", nullptr}, {"b", nullptr}}));
        // The port is a child of the canvas, not of the node, so it does not move along by itself;
        // drag_saves_each_step() checks that it follows.
        QCOMPARE(node.input_port->parentWidget(), &canvas);
        QCOMPARE(node.output_port->type, QString("output"));
        QCOMPARE(node.input_port->node, &node);
        QCOMPARE(node.delete_button->text(), QString("x"));
        QCOMPARE(node.open_button->text(), QString("O"));
        // 145 + 25 = 170 and 65 + 25 = 90, so the button ends 10 px from the right and bottom
        // edges of the 180 x 100 box. The open button ends at 135, which leaves 10 px between the
        // two.
        QCOMPARE(node.delete_button->geometry(), QRect(145, 65, 25, 25));
        QCOMPARE(node.open_button->geometry(), QRect(110, 65, 25, 25));
        // isHidden() and not !isVisible(): the canvas is not shown here, so isVisible() would be
        // false for every child and prove nothing.
        QVERIFY(node.delete_button->isHidden() && node.open_button->isHidden());
        // With tracking on, Qt delivers moves with no button held, which is why hovering must be
        // told apart from dragging, as hover_and_other_buttons_do_not_drag() checks.
        QVERIFY(node.hasMouseTracking());
        QCOMPARE(canvas.add_node("x", QPointF())->outputs(), JsonValue(JsonObject{}));
    }

    // The open and delete buttons are made when a node first shows them, and
    // then kept: most nodes of a large automation never need them.
    void buttons_made_when_first_shown_data()
    {
        // Step 3 calls set_selected() with false as second argument, which selects the node
        // without showing buttons, so it must not make them either.
        QTest::addColumn<int>("step"); // 0: nothing, 1: click A, 2: click A then B, 3: A selected among others
        QTest::addColumn<bool>("made");
        QTest::addColumn<bool>("shown");
        QTest::newRow("never selected") << 0 << false << false;
        QTest::newRow("selected alone") << 1 << true << true;
        QTest::newRow("selected, then another") << 2 << true << false;
        QTest::newRow("selected without buttons") << 3 << false << false;
    }

    // Looks at the buttons in two ways: made() only reports whether a button exists, while ->
    // creates it on demand. The made() and findChildren() checks therefore come first; one earlier
    // -> would make the rows that expect no buttons fail.
    void buttons_made_when_first_shown()
    {
        QFETCH(int, step);
        QFETCH(bool, made);
        QFETCH(bool, shown);
        auto canvas = make_canvas("buttons_made", two_nodes());
        NodeWidget *a = canvas->nodes().value("a");
        NodeWidget *b = canvas->nodes().value("b");
        if (step == 1 || step == 2)
            QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(20, 20));
        if (step == 2)
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(20, 20));
        if (step == 3)
            a->set_selected(true, false);
        // In step 2 the click on B takes the selection from A, so A is selected only in steps 1
        // and 3.
        QCOMPARE(a->selected, step == 1 || step == 3);
        QCOMPARE(a->delete_button.made() != nullptr, made);
        QCOMPARE(a->open_button.made() != nullptr, made);
        QCOMPARE(a->findChildren<QPushButton *>().size(), made ? 2 : 0);
        if (made) {
            QCOMPARE(a->delete_button.made()->isVisible(), shown);
            QCOMPARE(a->open_button.made()->isVisible(), shown);
            QCOMPARE(a->delete_button->geometry(), QRect(145, 65, 25, 25));
            QCOMPARE(a->open_button->geometry(), QRect(110, 65, 25, 25));
        }
        // Asked for, they are there; let go, the node hides them.
        a->set_selected(false);
        // In the rows where nothing was made yet, this -> is what creates the button. It has to
        // appear as a hidden child of the node, since the node is not selected now.
        QVERIFY(a->delete_button->parentWidget() == a && a->delete_button->isHidden());
        QVERIFY(a->open_button->parentWidget() == a && a->open_button->isHidden());
        // Two in every row: made just now where there were none, and kept rather than made again
        // where they existed.
        QCOMPARE(a->findChildren<QPushButton *>().size(), 2);
    }

    // An outputs value that is neither a list of names nor absent, here a text, must throw
    // std::invalid_argument naming the type.
    void unexpected_outputs_type_is_a_programming_error()
    {
        CanvasWidget canvas("build", {});
        try {
            canvas.add_node("Title", QPointF(), JsonValue("text"));
            QFAIL("no error");
        } catch (const std::invalid_argument &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString("Unexpected outputs type: str"));
        }
        // The exception must leave no half-made node behind in the canvas.
        QVERIFY(canvas.nodes().isEmpty());
    }

    // Samples single pixels: (90, 20) lies in the fill, above the title in the middle of the box,
    // and (90, 1) on the top border. Selecting must turn the border from grey to gold.
    void paints_box_and_selection()
    {
        auto canvas = make_canvas("paint", two_nodes());
        NodeWidget *a = canvas->nodes().value("a");
        QImage plain = a->grab().toImage();
        QCOMPARE(plain.pixelColor(90, 20), QColor(34, 34, 34));
        QCOMPARE(plain.pixelColor(90, 1), QColor(136, 136, 136));
        canvas->select_node(a);
        QImage selected = a->grab().toImage();
        QCOMPARE(selected.pixelColor(90, 1), QColor(255, 215, 0));
    }

    void title_rect_is_centred_in_the_box()
    {
        CanvasWidget canvas("rect", {});
        NodeWidget &node = *canvas.add_node("Title", QPointF());
        // The height is taken from the title font at run time, so the expected rectangle holds for
        // whatever font the machine supplies. With a line of 16 px, the top is 1 + (98 - 16) / 2 =
        // 42. The width leaves 12 px on each side: 12 + 156 = 168 = 180 - 12.
        const int line = QFontMetrics(NodeWidget::title_font()).height();
        // Centred, and clear of the ports that reach 10 px into each side.
        QCOMPARE(node.get_title_rect(), QRect(12, 1 + (98 - line) / 2, 156, line));
    }

    // The mouse moves in screen pixels but positions are stored in logical ones, so the same 30 px
    // step must store 30 at scale 1, 15 at scale 2 and 60 at scale 0.5. These all divide to whole
    // numbers, so the conversion to integers in the checks loses nothing.
    void drag_saves_each_step_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1") << 1.0;
        QTest::newRow("scale 2") << 2.0;
        QTest::newRow("scale 0.5") << 0.5;
    }
    // Follows one drag from press through two moves to release. After both moves the node stands
    // 60, 40 px from its start; at scale 2 that is 30, 20 logical, so -300, -150 becomes -270,
    // -130.
    void drag_saves_each_step()
    {
        QFETCH(double, scale);
        write_automation("drag", two_nodes());
        auto canvas = make_canvas("drag", read_automation("drag"));
        canvas->scale = scale;
        // Assigning scale moves no widget. The positions have to be worked out again before start
        // is read, or the drag would be measured from the place at the old scale.
        canvas->update_all_node_positions();
        NodeWidget *a = canvas->nodes().value("a");
        const QPoint start = a->pos();
        send_mouse(a, QEvent::MouseButtonPress, QPointF(20, 20));
        QCOMPARE(canvas->selected_node, a);
        QVERIFY(a->is_dragging);
        // The offset is the pressed point inside the node; the drag keeps that point under the
        // pointer.
        QCOMPARE(a->drag_offset, QPointF(20, 20));

        // A move has no button that caused it, so the held left button is passed separately.
        // Pressed at (20, 20) and now at (50, 30), the pointer has gone 30, 10, and so must the
        // node.
        send_mouse(a, QEvent::MouseMove, QPointF(50, 30), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(a->pos(), start + QPoint(30, 10));
        QCOMPARE(a->logical_pos(), QPointF(-300 + 30 / scale, -150 + 10 / scale));
        // The steps of a drag are written in the background, soon after each other.
        QTRY_COMPARE(stored_position("drag", "a"),
                 JsonValue(JsonArray{std::int64_t(-300 + 30 / scale), std::int64_t(-150 + 10 / scale)}));

        // Positions in the node are relative to where it now stands.
        send_mouse(a, QEvent::MouseMove, QPointF(50, 50), Qt::NoButton, Qt::LeftButton);
        // The second move adds 50 - 20 = 30 both ways to the 30, 10 already done, giving 60, 40.
        QCOMPARE(a->pos(), start + QPoint(60, 40));
        QCOMPARE(a->input_port->pos(), a->pos() + QPoint(-10, 40));
        QTRY_COMPARE(stored_position("drag", "a"),
                 JsonValue(JsonArray{std::int64_t(-300 + 60 / scale), std::int64_t(-150 + 40 / scale)}));

        // Removing the file shows that the release itself writes it. This has to come after the
        // wait above: a step still being saved in the background could otherwise bring the file
        // back.
        QFile::remove(automation_path("drag"));
        send_mouse(a, QEvent::MouseButtonRelease, QPointF(20, 20));
        QVERIFY(!a->is_dragging);
        // Checked without waiting, so the save on release must be finished when the event returns.
        QVERIFY(QFileInfo::exists(automation_path("drag")));
    }

    // A click without a move must save too, but only at the release.
    void plain_click_selects_and_saves_on_release()
    {
        // Written with indent 2 while the canvas writes 4, so a save shows in the bytes even
        // though the content stays the same.
        write_automation("click", two_nodes(), 2);
        auto canvas = make_canvas("click", read_automation("click"));
        NodeWidget *b = canvas->nodes().value("b");
        const QByteArray before = file_bytes("click");
        send_mouse(b, QEvent::MouseButtonPress, QPointF(20, 20));
        QCOMPARE(file_bytes("click"), before);
        send_mouse(b, QEvent::MouseButtonRelease, QPointF(20, 20));
        QVERIFY(b->selected);
        QVERIFY(file_bytes("click") != before); // now written by the canvas, indent 4
        QCOMPARE(read_automation("click"), two_nodes());
    }

    // Sends a move with no button held, a right press and move, and a middle press. None may move
    // or select the node, nor pass through to the canvas beneath.
    void hover_and_other_buttons_do_not_drag()
    {
        write_automation("hover", two_nodes());
        auto canvas = make_canvas("hover", read_automation("hover"));
        NodeWidget *a = canvas->nodes().value("a");
        const QPoint start = a->pos();
        // If an event did reach the canvas, this answer would let it create a node, and the checks
        // on dialog history and node count would both catch it.
        answer_dialogs([](const DialogRequest &) { return text_answer("Should not be asked"); });
        send_mouse(a, QEvent::MouseMove, QPointF(40, 40));
        send_mouse(a, QEvent::MouseButtonPress, QPointF(20, 20), Qt::RightButton);
        send_mouse(a, QEvent::MouseMove, QPointF(60, 60), Qt::NoButton, Qt::RightButton);
        send_mouse(a, QEvent::MouseButtonPress, QPointF(20, 20), Qt::MiddleButton);
        QCOMPARE(a->pos(), start);
        QVERIFY(!a->selected);
        QVERIFY(DialogProvider::history().isEmpty()); // never the canvas's "Create Node"
        QCOMPARE(canvas->nodes().size(), 2);
    }

    // When the name is valid the result is the trimmed name to use, otherwise the reason to show.
    // Trimming comes before the comparison, so " Bravo " is taken as well; case counts, so "bravo"
    // is free; and a node's own title is not a clash with itself.
    void validate_node_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("result");
        QTest::newRow("own title") << "Alpha" << true << "Alpha";
        QTest::newRow("own title with spaces") << "  Alpha \t" << true << "Alpha";
        QTest::newRow("new name") << " Charlie " << true << "Charlie";
        QTest::newRow("another node's title") << "Bravo" << false << "A node with name 'Bravo' already exists";
        QTest::newRow("another node's title, spaced") << " Bravo " << false << "A node with name 'Bravo' already exists";
        QTest::newRow("other letter case") << "bravo" << true << "bravo";
        QTest::newRow("only spaces") << "    " << false << "Node name cannot be empty";
        QTest::newRow("empty") << "" << false << "Node name cannot be empty";
    }
    void validate_node_name()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QFETCH(QString, result);
        CanvasWidget canvas("valid", two_nodes());
        const auto answer = canvas.nodes().value("a")->validate_node_name(name);
        QCOMPARE(answer.first, valid);
        QCOMPARE(answer.second, result);
    }

    // Double-clicking at (30, 80), well below the title, must open the editor, so the whole box
    // responds and not just the text.
    void rename_by_double_click_and_return()
    {
        write_automation("rename", two_nodes());
        auto canvas = make_canvas("rename", read_automation("rename"));
        NodeWidget *a = canvas->nodes().value("a");
        QTest::mouseDClick(a, Qt::LeftButton, {}, QPoint(30, 80));
        QVERIFY(a->is_editing);
        QLineEdit *editor = a->title_editor;
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->text(), QString("Alpha"));
        // The old title starts out selected, so the typed text replaces it instead of being added
        // to it.
        QCOMPARE(editor->selectedText(), QString("Alpha"));
        QCOMPARE(editor->geometry(), a->get_title_rect());
        QTest::keyClicks(editor, "  Renamed ");
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(!a->is_editing);
        QVERIFY(!a->title_editor);
        QCOMPARE(a->title(), QString("Renamed"));
        // Read straight after Return, without waiting: a rename is saved before the key event
        // returns, unlike the steps of a drag.
        QCOMPARE(read_automation("rename").value("nodes").as_array().at(0).as_object().value("name").to_string(),
                 QString("Renamed"));
        // Starting twice makes one editor only.
        a->start_title_editing();
        // A QPointer turns null when its object is destroyed, so the comparison below also fails
        // if the second call replaced the editor with a new one.
        QPointer<QLineEdit> first = a->title_editor;
        a->start_title_editing();
        QCOMPARE(a->title_editor, first);
    }

    // Confirming an unchanged name still counts as an edit to save. As in the click test, the file
    // starts with indent 2 so that writing equal content changes its bytes.
    void renaming_to_own_title_saves()
    {
        write_automation("own", two_nodes(), 2);
        auto canvas = make_canvas("own", read_automation("own"));
        const QByteArray before = file_bytes("own");
        NodeWidget *a = canvas->nodes().value("a");
        a->start_title_editing();
        a->title_editor->setText(" Alpha ");
        QTest::keyClick(a->title_editor, Qt::Key_Return);
        QCOMPARE(a->title(), QString("Alpha"));
        QVERIFY(file_bytes("own") != before);
    }

    void invalid_name_warns_and_editing_goes_on_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("taken") << "Bravo" << "A node with name 'Bravo' already exists";
        QTest::newRow("blank") << "   " << "Node name cannot be empty";
    }
    // A refused name must show one warning, keep the same editor open with the text as typed, and
    // leave both title and file alone.
    void invalid_name_warns_and_editing_goes_on()
    {
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        write_automation("invalid", two_nodes());
        auto canvas = make_canvas("invalid", read_automation("invalid"));
        const QByteArray before = file_bytes("invalid");
        NodeWidget *a = canvas->nodes().value("a");
        a->start_title_editing();
        QLineEdit *editor = a->title_editor;
        editor->setText(typed);
        // Clears the selection so that the later selectedText() check proves the node selected the
        // rejected text again, ready to be typed over.
        editor->deselect();
        // Set before Return is pressed, because the warning is raised and answered while
        // keyClick() is still running.
        answer_dialogs([](const DialogRequest &) { return DialogAnswer{}; });
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(DialogProvider::history().size(), 1);
        QCOMPARE(DialogProvider::history().first().kind, QString("warning"));
        QCOMPARE(DialogProvider::history().first().title, QString("Invalid Name"));
        QCOMPARE(DialogProvider::history().first().text, reason);
        QVERIFY(a->is_editing);
        QCOMPARE(a->title_editor, editor);
        QCOMPARE(editor->selectedText(), typed);
        QCOMPARE(a->title(), QString("Alpha"));
        QCOMPARE(file_bytes("invalid"), before);
        // Then a valid name ends it.
        editor->setText("Charlie");
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(a->title(), QString("Charlie"));
        QVERIFY(!a->is_editing);
    }

    // The typed text is thrown away, and comparing the file's bytes shows that cancelling causes
    // no save.
    void escape_cancels_without_saving()
    {
        write_automation("escape", two_nodes());
        auto canvas = make_canvas("escape", read_automation("escape"));
        const QByteArray before = file_bytes("escape");
        NodeWidget *a = canvas->nodes().value("a");
        a->start_title_editing();
        QTest::keyClicks(a->title_editor, "Other");
        QTest::keyClick(a->title_editor, Qt::Key_Escape);
        QVERIFY(!a->is_editing);
        QVERIFY(!a->title_editor);
        QCOMPARE(a->title(), QString("Alpha"));
        QCOMPARE(file_bytes("escape"), before);
    }

    // Moving the focus away works like Escape, not like Return: the typed name is dropped.
    void losing_focus_cancels()
    {
        write_automation("focus", two_nodes());
        auto canvas = make_canvas("focus", read_automation("focus"));
        canvas->activateWindow();
        // Qt gives keyboard focus only within the active window, so without this wait the editor
        // might not have the focus it is supposed to lose.
        QVERIFY(QTest::qWaitForWindowActive(canvas.get()));
        const QByteArray before = file_bytes("focus");
        NodeWidget *a = canvas->nodes().value("a");
        auto *elsewhere = new QLineEdit(canvas.get());
        // A child added to a parent already on screen starts hidden, and a hidden widget cannot
        // take the focus.
        elsewhere->show();
        a->start_title_editing();
        QTRY_VERIFY(a->title_editor->hasFocus());
        a->title_editor->setText("Other");
        // The focus changes hands inside this call, so the checks that follow need no wait.
        elsewhere->setFocus(Qt::MouseFocusReason);
        QVERIFY(!a->is_editing);
        QCOMPARE(a->title(), QString("Alpha"));
        QCOMPARE(file_bytes("focus"), before);
    }

    void double_click_on_buttons_does_not_edit()
    {
        auto canvas = make_canvas("buttons", two_nodes());
        NodeWidget *a = canvas->nodes().value("a");
        canvas->select_node(a);
        // A double click includes an ordinary click, so both buttons raise their dialogs and need
        // an answer. No keeps the node, which the count of 2 confirms.
        answer_dialogs([](const DialogRequest &) { return button_answer(QMessageBox::No); });
        QTest::mouseDClick(a->delete_button, Qt::LeftButton);
        QTest::mouseDClick(a->open_button, Qt::LeftButton);
        QVERIFY(!a->is_editing);
        QCOMPARE(canvas->nodes().size(), 2);
    }

    void context_menu_offers_rename()
    {
        auto canvas = make_canvas("menu", two_nodes());
        NodeWidget *a = canvas->nodes().value("a");
        QStringList entries;
        // The menu runs its own event loop inside sendEvent(), which returns only once the menu
        // closes. The timer has to be started first; it then fires within that loop and works the
        // menu from there.
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // A separator has an empty text, which accounts for the "" in the expected entries.
            for (QAction *action : menu->actions())
                entries << action->text();
            menu->setActiveAction(menu->actions().first());
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), a->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(a, &event);
        // Renaming first; then, apart, running the node (or from it on).
        QCOMPARE(entries, QStringList({"Rename Node", "", "Run this node", "Run from here"}));
        QVERIFY(a->is_editing);
        QCOMPARE(a->title_editor->text(), QString("Alpha"));
    }

    void delete_asks_and_obeys_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
        // An answer that is neither Yes nor No must keep the node, just like No.
        QTest::newRow("closed") << int(QMessageBox::Escape) << false;
    }
    void delete_asks_and_obeys()
    {
        QFETCH(int, answer);
        QFETCH(bool, deleted);
        // The connection into Bravo is there to show that deleting a node takes its connections
        // along; the file must then hold Alpha alone.
        write_automation("delete", automation({node_entry("a", "Alpha", 0, 0), node_entry("b", "Bravo", 300, 0)},
                                              {connection_entry("a", "output", "b", "input")}));
        auto canvas = make_canvas("delete", read_automation("delete"));
        const QByteArray before = file_bytes("delete");
        NodeWidget *b = canvas->nodes().value("b");
        canvas->select_node(b);
        answer_dialogs([&](const DialogRequest &) { return button_answer(answer); });
        QTest::mouseClick(b->delete_button, Qt::LeftButton);
        QCOMPARE(DialogProvider::history().size(), 1);
        QCOMPARE(DialogProvider::history().first().kind, QString("dialog"));
        QCOMPARE(DialogProvider::history().first().title, QString("Delete node"));
        QCOMPARE(DialogProvider::history().first().text, QString("Delete node 'Bravo'?"));
        QCOMPARE(canvas->nodes().contains("b"), !deleted);
        QCOMPARE(canvas->connections().size(), deleted ? 0 : 1);
        if (deleted)
            QCOMPARE(read_automation("delete"), automation({node_entry("a", "Alpha", 0, 0)}));
        else
            QCOMPARE(file_bytes("delete"), before);
    }

    void delete_box_look()
    {
        // The real box: warning icon, informative text, No by default.
        DialogProvider::set_fallback_handler(nullptr);
        auto canvas = make_canvas("look", two_nodes());
        NodeWidget *a = canvas->nodes().value("a");
        canvas->select_node(a);
        QString icon, informative;
        bool no_is_default = false, plain_text = false;
        // The box blocks inside on_delete_clicked(), so this is scheduled beforehand and runs in
        // the box's loop. Its properties are copied out before the click on No, which closes it
        // and lets the call return.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            icon = box->icon() == QMessageBox::Warning ? QStringLiteral("warning") : QStringLiteral("other");
            informative = box->informativeText();
            no_is_default = box->defaultButton() == box->button(QMessageBox::No);
            plain_text = box->textFormat() == Qt::PlainText; // a title "<b>x</b>" is not markup
            box->button(QMessageBox::No)->click();
        });
        a->on_delete_clicked();
        QCOMPARE(icon, QString("warning"));
        // Undo brings a deleted node back: the box says so rather than that it is final.
        QCOMPARE(informative,
                 QString("This will remove the node and all its connections. Undo (Ctrl+Z) brings them back."));
        QVERIFY(no_is_default);
        QVERIFY(plain_text);
        QCOMPARE(canvas->nodes().size(), 2);
    }

    // A run's mark on a selected node leaves its open and delete buttons whole.
    void run_mark_clear_of_the_buttons_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("detail");
        using State = RunWorker::NodeState;
        QTest::newRow("running") << int(State::Running) << QString();
        QTest::newRow("done") << int(State::Done) << QString();
        QTest::newRow("failed") << int(State::Failed) << QString("boom");
        QTest::newRow("skipped") << int(State::Skipped) << QString("Not run: the run was stopped");
    }

    // The mark, the buttons and the title rectangle are all in the node's coordinates, so their
    // rectangles can be compared directly.
    void run_mark_clear_of_the_buttons()
    {
        QFETCH(int, state);
        QFETCH(QString, detail);
        auto canvas = make_canvas("marks", two_nodes());
        NodeWidget *a = canvas->nodes().value("a");
        canvas->select_node(a);
        QTRY_VERIFY(a->open_button->isVisible() && a->delete_button->isVisible());
        // The marks find a widget through this function each time, and an unknown id gives null.
        // It refers to the canvas, so marks is declared after it and thus destroyed before it.
        RunStatusMarks marks([&canvas](const QString &id) -> QWidget * { return canvas->nodes().value(id); });
        marks.set_state("a", RunWorker::NodeState(state), 1.25, detail);
        // The mark is a label among the node's children and is recognised by its text. If none
        // matches, mark stays null and the QVERIFY below stops the test before it is used.
        const QList<QLabel *> labels = a->findChildren<QLabel *>();
        QLabel *mark = nullptr;
        for (QLabel *label : labels)
            if (label->text() == marks.mark_text("a"))
                mark = label;
        QVERIFY(mark);
        QVERIFY(mark->isVisible());
        QVERIFY(a->rect().contains(mark->geometry()));
        for (QPushButton *button : {a->open_button, a->delete_button})
            QVERIFY2(!mark->geometry().intersects(button->geometry()),
                     qPrintable(QString("mark %1,%2 %3x%4 over a button at %5,%6")
                                    .arg(mark->x()).arg(mark->y()).arg(mark->width()).arg(mark->height())
                                    .arg(button->x()).arg(button->y())));
        // Nor the title, drawn in the box's middle.
        QVERIFY(!mark->geometry().intersects(a->get_title_rect()));
    }

    void open_button_opens_the_code_dialog()
    {
        auto canvas = make_canvas("open", two_nodes());
        NodeWidget *a = canvas->nodes().value("a");
        canvas->select_node(a);
        // Rejecting the dialog closes it without an edit; the test only asks which dialog was
        // opened, and that it was one.
        answer_dialogs([](const DialogRequest &) { return button_answer(QDialog::Rejected); });
        QTest::mouseClick(a->open_button, Qt::LeftButton);
        QCOMPARE(DialogProvider::history().size(), 1);
        QCOMPARE(DialogProvider::history().first().title, QString("Edit Node \u2014 Alpha"));
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates. The .moc file is included because the
// class with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(TestNodeWidget)
#include "tst_node_widget.moc"
