// The editor window: title and geometry, loading (and completing) the file,
// the palette beside the canvas, the run button and the closed signal.
#include "../canvasmanager/canvas_test_util.h"

#include "automation_manager/node_editor_window.h"
#include "automation_manager/node_pallete.h"
#include "utils/screen_manager.h"
#include "predefined/registry.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace canvas_test;

// Each test writes an automation file or leaves it out, builds a window on it and compares the
// window, the file's bytes and the dialogs asked. The constructor already does the loading, so
// handlers, screen overrides and output capture have to be in place before the window is built.
class TestEditorWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { register_predefined_nodes(); }
    void init()
    {
        start_clean();
        // Without an override the real screen counts again. It is cleared before and after each
        // test, so sizes set by one test can't reach the next.
        ScreenManager::set_screen_override(std::nullopt, std::nullopt);
    }
    void cleanup() { ScreenManager::set_screen_override(std::nullopt, std::nullopt); }

    void title_and_geometry()
    {
        ScreenManager::set_screen_override(QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040));
        NodeEditorWindow window("Flow");
        QCOMPARE(window.windowTitle(), QString("Editing Automation: Flow"));
        // The size is 85% of the available area, not of the full screen: 1920 * 0.85 = 1632 and
        // 1040 * 0.85 = 884. The rest is split evenly: (1920 - 1632) / 2 = 144 and (1040 - 884) /
        // 2 = 78.
        QCOMPARE(window.geometry(), QRect(144, 78, 1632, 884));
        QCOMPARE(window.minimumSize(), QSize(1152, 700));
        QCOMPARE(window.automation_name, QString("Flow"));
        QCOMPARE(window.canvas_widget->automation_name, QString("Flow"));
        QVERIFY(window.findChild<NodePalette *>());
        QCOMPARE(window.play_button->size(), QSize(40, 40));
        QCOMPARE(window.play_button->iconSize(), QSize(28, 28));
        QVERIFY(window.play_button->text().isEmpty());
        QVERIFY(!window.play_button->icon().isNull());
    }

    // Building the window is enough to create the file. The byte comparison also pins the layout:
    // two-space indent, nodes before connections, no newline at the end.
    void missing_file_is_created()
    {
        NodeEditorWindow window("Brand New");
        QCOMPARE(QString::fromUtf8(file_bytes("Brand New")), QString("{\n  \"nodes\": [],\n  \"connections\": []\n}"));
        QVERIFY(window.canvas_widget->nodes().isEmpty());
        QCOMPARE(window.automation_data, automation({}));
    }

    // A valid object that lacks both keys gets them added and is saved back, ending up the same as
    // a newly created file.
    void empty_object_is_completed()
    {
        write_automation("Empty", JsonObject{});
        NodeEditorWindow window("Empty");
        QCOMPARE(QString::fromUtf8(file_bytes("Empty")), QString("{\n  \"nodes\": [],\n  \"connections\": []\n}"));
    }

    // With both lists present, opening must not touch the file, even though it has an extra "name"
    // key that differs from the file's name.
    void complete_file_is_not_rewritten()
    {
        write_automation("Named", JsonObject{{"name", "Shown"}, {"nodes", JsonArray{node_entry("n", "N", 1, 2)}},
                                             {"connections", JsonArray{}}});
        const QByteArray before = file_bytes("Named");
        NodeEditorWindow window("Named");
        QCOMPARE(file_bytes("Named"), before);
        QCOMPARE(window.canvas_widget->nodes().size(), 1);
    }

    // "[1, 2]" parses as JSON but is not an object, so a check for syntax errors alone would let
    // it through.
    void unusable_file_opens_empty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{ not json");
        QTest::newRow("cut short") << QByteArray("{\"nodes\": [");
        QTest::newRow("an array") << QByteArray("[1, 2]");
    }
    // The user is told, naming the file and the reason, and the file's bytes
    // stay on disk beside it even after the first change replaced the file.
    void unusable_file_opens_empty()
    {
        QFETCH(QByteArray, content);
        // Written as raw bytes, since the content is not a usable automation object.
        QVERIFY(write_file_atomic(automation_path("Broken"), content));
        DialogProvider::set_handler([](const DialogRequest &) { return DialogAnswer{}; });
        StdoutCapture out;
        NodeEditorWindow window("Broken");
        const QString printed = out.finish();
        QVERIFY2(printed.startsWith("Failed to read or initialize automation JSON: "), qPrintable(printed));
        // Opening alone leaves the broken file as it was; the first change is what replaces it.
        QCOMPARE(file_bytes("Broken"), content);
        QVERIFY(window.canvas_widget->nodes().isEmpty());
        QCOMPARE(window.automation_data, automation({}));
        // Editing stays allowed because a copy of the bytes was kept; compare the read-only case
        // below.
        QVERIFY(!window.read_only);
        QVERIFY(window.canvas_widget->isEnabled());

        const QString kept = window.kept_copy_path;
        QVERIFY(kept.startsWith(automation_path("Broken") + ".unreadable-"));
        QCOMPARE(read_file(kept).value_or("<none>"), content);

        window.show();
        // The warning comes through the event loop and not from the constructor, so the check has
        // to wait for it.
        QTRY_COMPARE(DialogProvider::history().size(), 1);
        const DialogRequest told = DialogProvider::history().first();
        QCOMPARE(told.kind, QString("warning"));
        QCOMPARE(told.title, QString("Automation File Unreadable"));
        QVERIFY2(told.text.contains(automation_path("Broken")), qPrintable(told.text));
        // contains() is true for an empty string, so the reason must also be checked for not being
        // empty.
        QVERIFY2(told.text.contains(window.load_error) && !window.load_error.isEmpty(), qPrintable(told.text));
        QVERIFY2(told.text.contains(kept), qPrintable(told.text));

        // The first change replaces the file; the original bytes are still on disk.
        window.canvas_widget->add_node("Later", QPointF(0, 0));
        window.canvas_widget->save_canvas_state();
        QCOMPARE(read_automation("Broken").value("nodes").as_array().size(), size_t(1));
        QCOMPARE(read_file(kept).value_or("<none>"), content);
        // Gives a second warning, if one were queued, the chance to arrive before the count is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(DialogProvider::history().size(), 1); // told once
        DialogProvider::set_handler({});
    }

    // A file whose bytes cannot be kept aside opens read-only: nothing can replace it.
    void unkeepable_file_opens_read_only()
    {
        // A folder at the file's path can't be read as a file, and there are no bytes to copy
        // aside.
        QVERIFY(QDir().mkpath(automation_path("Folder")));
        DialogProvider::set_handler([](const DialogRequest &) { return DialogAnswer{}; });
        StdoutCapture out;
        NodeEditorWindow window("Folder");
        out.finish();
        QVERIFY(window.read_only);
        QVERIFY(window.kept_copy_path.isEmpty());
        QVERIFY(!window.canvas_widget->isEnabled());
        QVERIFY(!window.palette->isEnabled());
        QVERIFY(!window.play_button->isEnabled());
        QVERIFY(window.windowTitle().endsWith("(read-only)"));
        QTRY_COMPARE(DialogProvider::history().size(), 1);
        QVERIFY(DialogProvider::history().first().text.contains(automation_path("Folder")));
        QVERIFY(DialogProvider::history().first().text.contains("read-only"));
        QVERIFY(QFileInfo(automation_path("Folder")).isDir());
        // AllEntries lists folders as well as files, so a folder left under the copy's name would
        // be found too.
        QCOMPARE(QDir(AUTOMATIONS_DIR()).entryList({"*.unreadable-*"}, QDir::AllEntries), QStringList());
        DialogProvider::set_handler({});
    }

    // The counterpart of the two tests above. "Fine" has no file yet, so this also shows that
    // creating one is not reported as a problem.
    void usable_file_tells_nothing()
    {
        DialogProvider::set_handler([](const DialogRequest &) { return DialogAnswer{}; });
        NodeEditorWindow window("Fine");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A warning would arrive through the event loop, so pending events run before the history
        // is found empty.
        QCoreApplication::processEvents();
        QVERIFY(DialogProvider::history().isEmpty());
        QVERIFY(window.load_error.isEmpty());
        QCOMPARE(QDir(AUTOMATIONS_DIR()).entryList({"*.unreadable-*"}, QDir::AllEntries), QStringList());
        DialogProvider::set_handler({});
    }

    // At opening the keyboard belongs to the canvas (Space pans), not to the palette's search field.
    void canvas_has_the_focus_at_opening()
    {
        NodeEditorWindow window("Focus");
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // QCOMPARE needs both sides to have the same type, hence the cast to QWidget.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(window.canvas_widget));
        QVERIFY(!window.palette->search_field->hasFocus());
    }

    void nodes_open_around_the_centred_origin()
    {
        write_automation("Pair", automation({node_entry("a", "Alpha", -300, -150), node_entry("b", "Bravo", 100, -150)}));
        NodeEditorWindow window("Pair");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.canvas_widget->initial_centering_done);
        CanvasWidget *canvas = window.canvas_widget;
        const QPointF centre(canvas->width() / 2.0, canvas->height() / 2.0);
        // The offset is where the logical origin lies on the canvas, so the origin opens in the
        // middle.
        QCOMPARE(canvas->offset, centre);
        NodeWidget *alpha = canvas->nodes().value("a");
        NodeWidget *bravo = canvas->nodes().value("b");
        // 100 - (-300) = 400 pixels, equal to the logical distance, so the canvas opens unscaled.
        QCOMPARE(bravo->x() - alpha->x(), 400);
        // Widget positions are whole pixels, while half of an odd canvas size is not, so the
        // expected point is rounded.
        QCOMPARE(alpha->pos(), (centre + QPointF(-300, -150)).toPoint());
        QCOMPARE(alpha->y(), bravo->y());
    }

    // The Fit button shows every node, far apart as they may be, and leaves the keys with the canvas.
    void fit_button_brings_every_node_into_view_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::newRow("1366x768") << QRect(0, 0, 1366, 768);
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080);
    }
    void fit_button_brings_every_node_into_view()
    {
        QFETCH(QRect, screen);
        // The available area is 40 pixels lower than the screen: 728 of 768, or 1040 of 1080.
        ScreenManager::set_screen_override(screen, screen.adjusted(0, 0, 0, -40));
        // The nodes lie 7000 apart across and 2650 down, more than either screen holds, so panning
        // can't be enough and the view has to zoom out.
        write_automation("Wide", automation({node_entry("a", "Alpha", -4000, -150), node_entry("b", "Bravo", 3000, 2500),
                                             node_entry("c", "Charlie", 0, 0)}));
        NodeEditorWindow window("Wide");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Centring that ran after the click would move the view away from the fitted one.
        QTRY_VERIFY(window.canvas_widget->initial_centering_done);
        QVERIFY(window.fit_button->isVisible());
        QTest::mouseClick(window.fit_button, Qt::LeftButton);
        CanvasWidget *canvas = window.canvas_widget;
        // The whole widget must lie inside the canvas, not just its top left corner.
        for (const NodeWidget *node : canvas->nodes())
            QVERIFY2(canvas->rect().contains(node->geometry()), qPrintable(node->title()));
        QVERIFY(!window.fit_button->hasFocus());
    }

    void closing_emits_closed_once()
    {
        // Made on the heap so that the test can destroy it while the spy lives on: destroying a
        // window already closed must not emit the signal again.
        auto *window = new NodeEditorWindow("Close");
        QSignalSpy closed(window, &NodeEditorWindow::closed);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->close());
        QCOMPARE(closed.count(), 1);
        delete window;
        QCOMPARE(closed.count(), 1);
    }

    void run_button_restores_the_cursor()
    {
        NodeEditorWindow window("Run");
        StdoutCapture out;
        QTest::mouseClick(window.play_button, Qt::LeftButton);
        out.finish();
        // overrideCursor() is null when no override is left. One that stayed behind after the run
        // would show over the whole application.
        QVERIFY(!QApplication::overrideCursor());
    }
};

QTEST_MAIN(TestEditorWindow)
#include "tst_editor_window.moc"
