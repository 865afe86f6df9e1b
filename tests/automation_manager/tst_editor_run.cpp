// Running from the editor window: the run goes on a worker while the window
// answers, the nodes show their state, the run button stops the run, edits
// are refused meanwhile, and closing during a run asks and stops it.
#include "../canvasmanager/canvas_test_util.h"
#include "support/test_env.h"

#include "automation_manager/node_editor_window.h"
#include "canvasmanager/run_edit_guard.h"
#include "canvasmanager/run_status_marks.h"
#include "core/base/performance_bus.h"
#include "core/run/run_log.h"
#include "predefined/registry.h"
#include "support/process_groups.h"

#include <QMenu>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>
#include <QtTest>

using namespace canvas_test;

// Drives real runs through the window and then compares what a run leaves behind: the marks on the
// nodes, the outputs in the saved file, the undo history and the log. The long timeouts are upper
// limits for a loaded machine; a wait ends as soon as its condition holds. ids_file is how a
// sleeping node tells the test that it has started and under which process ids.
class TestEditorRun : public QObject {
    Q_OBJECT

    QString ids_file;

    // Sleeper and After already hold outputs, {"kept":true} and {"old":1}, while First has none.
    // After a stopped run this tells a node that finished from those whose earlier outputs had to
    // survive.
    void write_chain(const QString &name, const QString &middle_code)
    {
        write_automation(name, automation(JsonArray{node_entry("f", "First", 0, 0, "outputs = {'first': 1}"),
                                                    node_entry("s", "Sleeper", 300, 0, middle_code, JsonObject{{"kept", true}}),
                                                    node_entry("a", "After", 600, 0, "outputs = {'after': 1}",
                                                               JsonObject{{"old", 1}})},
                                          JsonArray{connection_entry("f", "output", "s", "input"),
                                                    connection_entry("s", "output", "a", "input")}));
    }

    // Reads the automation's file and not the window's document, so a match also proves that the
    // result was saved. The index is the node's place in the written list, 0 for First.
    static QString outputs_of(const QString &name, int index)
    {
        return QString::fromUtf8(
            json_dump(read_automation(name).value("nodes").as_array()[size_t(index)].as_object().value("outputs")));
    }

    // A missing or empty file gives the list {0} and not an empty one, since splitting an empty
    // array yields one empty part. The callers' check for exactly two ids catches that.
    static QList<qint64> read_ids(const QString &path)
    {
        QList<qint64> ids;
        for (const QByteArray &part : read_file(path).value_or(QByteArray()).split(' '))
            ids << part.toLongLong();
        return ids;
    }

    // Opens node's context menu as a right click does and chooses the entry
    // named action_name there (polling until the menu is up); whether that
    // entry was enabled.
    static bool choose_from_node_menu(NodeWidget *node, const QString &action_name)
    {
        // Kept apart from found because a missing entry and a disabled one both return false; only
        // the missing one prints a warning.
        bool enabled = false;
        bool found = false;
        // The menu has to be handled from a timer: found is read as soon as sendEvent returns, so
        // the choice must happen while the event is still being handled, inside the menu's own
        // event loop.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stopped before the entry is triggered, so that a tick during the action cannot
            // choose it a second time.
            poll.stop();
            if (auto *action = menu->findChild<QAction *>(action_name)) {
                found = true;
                enabled = action->isEnabled();
                if (enabled)
                    action->trigger();
            }
            // Closed even when the entry was missing or disabled, or the menu would stay open and
            // hold up the test.
            menu->close();
        });
        poll.start();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(40, 40), node->mapToGlobal(QPoint(40, 40)));
        QCoreApplication::sendEvent(node, &event);
        if (!found)
            qWarning("no entry %s in the node's menu", qPrintable(action_name));
        return found && enabled;
    }

    // First -> Middle -> After, each holding outputs of an earlier run.
    void write_stored_chain(const QString &name, const QString &middle_code)
    {
        // First's code would now give 'new' while its stored output says 'stored'. Any value
        // passed down the chain therefore shows whether First ran again or its stored output was
        // used.
        write_automation(name, automation(JsonArray{node_entry("f", "First", 0, 0, "outputs = {'first': 'new'}",
                                                               JsonObject{{"first", "stored"}}),
                                                    node_entry("m", "Middle", 300, 0, middle_code, JsonObject{{"kept", true}}),
                                                    node_entry("a", "After", 600, 0, "outputs = {'after': middle}",
                                                               JsonObject{{"old", 2}})},
                                          JsonArray{connection_entry("f", "output", "m", "input"),
                                                    connection_entry("m", "output", "a", "input")}));
    }

private slots:
    void initTestCase()
    {
        register_predefined_nodes();
        use_home_temp_dir();
        // Only after use_home_temp_dir, since homePath() has to give the temporary home.
        ids_file = QDir::homePath() + QStringLiteral("/group_ids");
    }

    void init()
    {
        start_clean();
        // The tests take the existence of this file as the sign that the node runs. One left by an
        // earlier test would end that wait at once and supply ids of processes long gone.
        QFile::remove(ids_file);
        // Emptied because tests compare the exact number of log entries.
        get_run_log()->clear();
    }

    // The run log's lines, as "LEVEL message".
    static QStringList log_lines()
    {
        QStringList lines;
        // The level goes in front of the message, so that one string comparison checks both.
        for (const LogEntry &entry : get_run_log()->entries())
            lines << entry.level + u' ' + entry.message;
        return lines;
    }

    // The window answers during a sleeping node; the marks follow the run;
    // gestures that would change the graph are refused; Stop ends the node and
    // its grandchild, keeps the first node's outputs and saves them.
    void run_shows_states_and_stops()
    {
        write_chain("Chain", grandchild_spawning_node_code(ids_file));
        NodeEditorWindow window("Chain");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CanvasWidget *canvas = window.canvas_widget;
        // Both spies are connected before the click, so that no signal of the run can be missed.
        QSignalSpy ended(&window, &NodeEditorWindow::run_ended);
        QSignalSpy metrics(get_performance_bus(), &PerformanceEventBus::metrics_signal);
        const int history = canvas->document()->undo_stack()->count();

        StdoutCapture out;
        QTest::mouseClick(window.play_button, Qt::LeftButton);
        QVERIFY(window.run_in_progress());
        QCOMPARE(window.play_button->toolTip(), QStringLiteral("Stop the run"));
        // The file appears only once Sleeper's code is running, so from here on the run is known
        // to be in its middle node. The limit is generous because the node's process has to start
        // first.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ids_file), 120000);
        const QList<qint64> ids = read_ids(ids_file);
        QCOMPARE(ids.size(), 2);

        RunStatusMarks *marks = window.run_marks();
        // Polled, because the mark may reach the window a little later than the file reaches the
        // disk. Once Sleeper is marked as running, First must be done and After waiting, so those
        // two are checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(marks->mark_text("s").startsWith(QStringLiteral("Running")), 10000);
        QVERIFY(marks->mark_text("f").startsWith(QStringLiteral("Done in ")));
        QCOMPARE(marks->mark_text("a"), QStringLiteral("Waiting"));
        // The event loop runs: a timer fires, and the running node's time ticks.
        bool fired = false;
        QTimer::singleShot(0, &window, [&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 10000);
        // The text of a running node contains its elapsed time, so any change to it shows that the
        // display is being updated.
        const QString before = marks->mark_text("s");
        QTRY_VERIFY_WITH_TIMEOUT(marks->mark_text("s") != before, 10000);

        // Refused: a new node (right press), a drag, a rename, a connection, a delete.
        NodeWidget *first = node_titled(canvas, "First");
        const QPointF place = first->logical_pos();
        send_mouse(canvas, QEvent::MouseButtonPress, QPointF(5, 5), Qt::RightButton); // would ask for a name
        // Press at (50, 50) and drag to (120, 90): were the drag not refused, the node would end
        // up 70 to the right and 40 further down, and the comparison with place would fail.
        send_mouse(first, QEvent::MouseButtonPress, QPointF(50, 50));
        send_mouse(first, QEvent::MouseMove, QPointF(120, 90), Qt::NoButton, Qt::LeftButton);
        send_mouse(first, QEvent::MouseButtonRelease, QPointF(120, 90));
        // A double click would start the rename, which is_editing would show.
        send_mouse(first, QEvent::MouseButtonDblClick, QPointF(50, 50));
        // A press on the output port would begin a connection and set pending_connection.
        send_mouse(first->output_port, QEvent::MouseButtonPress, port_centre(first->output_port));
        QTest::mouseClick(first->delete_button, Qt::LeftButton);
        QCOMPARE(canvas->document()->graph().nodes.size(), size_t(3));
        QCOMPARE(canvas->document()->graph().connections.size(), size_t(2));
        QCOMPARE(first->logical_pos(), place);
        QVERIFY(!first->is_editing);
        QVERIFY(!canvas->pending_connection);
        QCOMPARE(window.statusBar()->currentMessage(), RunEditGuard::refused_text());
        // Metrics are sent once, at the end of the run: none yet here, exactly one after the stop.
        QCOMPARE(metrics.size(), 0);

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(window.play_button, Qt::LeftButton); // Stop
        // Waits for up to 30 s although the stop may take only 10, so that a slow stop fails with
        // its measured time and not just as a missing signal.
        QVERIFY(ended.wait(30000));
        qDebug() << "Stop took" << clock.elapsed() << "ms";
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // The signal's argument tells whether the run was stopped. It is false for a run that ends
        // by itself, even when a node failed.
        QCOMPARE(ended.first().first().toBool(), true);
        // The first id serves as the process group, so this covers the node's process and what it
        // started. It is polled because processes can take a moment to disappear.
        QTRY_VERIFY_WITH_TIMEOUT(live_processes_in_group(ids[0]).isEmpty(), 10000);
        const QString printed = out.finish();
        QVERIFY2(printed.contains(QStringLiteral("Stopped")), qPrintable(printed));

        QVERIFY(!window.run_in_progress());
        QCOMPARE(window.play_button->toolTip(), QStringLiteral("Run all nodes"));
        QVERIFY(marks->mark_text("s").startsWith(QStringLiteral("Stopped after")));
        QCOMPARE(marks->mark_text("a"), QStringLiteral("Skipped"));
        QCOMPARE(marks->mark_tooltip("a"), QStringLiteral("Not run: the run was stopped"));
        // First finished before the stop, so its new output is saved. Sleeper was cut off and
        // After never began, so both keep what they had.
        QCOMPARE(outputs_of("Chain", 0), QStringLiteral("{\"first\":1}"));
        QCOMPARE(outputs_of("Chain", 1), QStringLiteral("{\"kept\":true}"));
        QCOMPARE(outputs_of("Chain", 2), QStringLiteral("{\"old\":1}"));
        // The results are one step of the history.
        QCOMPARE(canvas->document()->undo_stack()->count(), history + 1);
        QCOMPARE(metrics.size(), 1);
        QCOMPARE(metrics.first().first().toMap().value("stopped").toBool(), true);
        QVERIFY(window.statusBar()->currentMessage().startsWith(QStringLiteral("Run stopped: 1 of 3 nodes ran")));
        // The debug console's log has the run, told as stopped.
        const QStringList lines = log_lines();
        // Four lines: the start, First's success, the warning about the stop and the closing
        // failure. The two nodes counted as not run are After and Sleeper, which was ended
        // half-way; a stopped workflow is logged as failed.
        QVERIFY2(lines.size() == 4, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines[0], QStringLiteral("INFO Starting workflow: Chain"));
        QVERIFY2(lines[1].startsWith(QStringLiteral("INFO Node 'First' executed successfully in ")), qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("WARNING Workflow 'Chain' was stopped: 2 node(s) did not run"));
        QVERIFY2(lines[3].startsWith(QStringLiteral("ERROR Workflow 'Chain' failed after ")), qPrintable(lines[3]));
    }

    // A run that ends by itself: a failed node is red with its error as
    // tooltip, nodes on a cycle are skipped; an edit afterwards clears the marks.
    void failed_and_skipped_marks()
    {
        // Bad stands alone and raises an error. X and Y feed each other, so neither can go first
        // and both are skipped while Bad still runs.
        write_automation("Mixed", automation(JsonArray{node_entry("b", "Bad", 0, 0, "raise ValueError('no luck')"),
                                                      node_entry("x", "X", 300, 0, "outputs = {'x': 1}"),
                                                      node_entry("y", "Y", 600, 0, "outputs = {'y': 1}")},
                                            JsonArray{connection_entry("x", "output", "y", "input"),
                                                      connection_entry("y", "output", "x", "input")}));
        NodeEditorWindow window("Mixed");
        QSignalSpy ended(&window, &NodeEditorWindow::run_ended);
        StdoutCapture out;
        window.run_automation_with_cursor();
        QVERIFY(ended.wait(120000));
        out.finish();
        // Not stopped: a failed node does not count as a stop.
        QCOMPARE(ended.first().first().toBool(), false);
        RunStatusMarks *marks = window.run_marks();
        QVERIFY(marks->mark_text("b").startsWith(QStringLiteral("Failed after")));
        QVERIFY2(marks->mark_tooltip("b").contains(QStringLiteral("ValueError: no luck")), qPrintable(marks->mark_tooltip("b")));
        QCOMPARE(marks->mark_text("x"), QStringLiteral("Skipped"));
        QCOMPARE(marks->mark_tooltip("y"), QStringLiteral("Not run: on or below a cycle of connections"));
        // The run reaches the debug console's log, its failed node with the error text.
        const std::vector<LogEntry> logs = get_run_log()->entries();
        // The start, Bad's failure, a warning and the closing failure. X and Y leave no success
        // lines, as they never ran.
        QCOMPARE(int(logs.size()), 4);
        QCOMPARE(logs[0].message, QStringLiteral("Starting workflow: Mixed"));
        QCOMPARE(logs[1].level, QStringLiteral("ERROR"));
        QVERIFY2(logs[1].message.startsWith(QStringLiteral("Node 'Bad' failed: ")), qPrintable(logs[1].message));
        QVERIFY(logs[1].message.contains(QStringLiteral("ValueError: no luck")));
        QCOMPARE(logs[1].node_id.value_or(QString()), QStringLiteral("b"));
        QCOMPARE(logs[2].level, QStringLiteral("WARNING"));
        QVERIFY2(logs[3].message.startsWith(QStringLiteral("Workflow 'Mixed' failed after ")), qPrintable(logs[3].message));

        // The rename stands for any edit: it clears the marks of all nodes, also of those it did
        // not touch, and with them the error shown as Bad's tooltip.
        QVERIFY(window.canvas_widget->document()->rename_node("x", "Renamed"));
        QVERIFY(marks->isEmpty());
        QCOMPARE(node_titled(window.canvas_widget, "Bad")->toolTip(), QString());
    }

    // "Run this node" runs the node alone on its upstream node's stored
    // outputs; "Run from here" runs it and what is below it. Only those nodes
    // get marks and new outputs, stored and saved as one step of the history.
    void run_part_from_node_menu_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("outputs");   // First, Middle, After in the file afterwards
        QTest::addColumn<QStringList>("marked");    // the nodes that show a mark
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("console");

        QTest::addColumn<QKeySequence>("keys"); // pressed with Middle selected instead of the menu, when given

        // Middle copies its input, so "stored" proves that it got First's saved output; had First
        // run again, it would be "new". After keeps {"old":2}.
        const QStringList one{"{\"first\":\"stored\"}", "{\"middle\":\"stored\"}", "{\"old\":2}"};
        // Here After runs as well and receives Middle's fresh result, so the same "stored" travels
        // from First's saved output through Middle into After.
        const QStringList from{"{\"first\":\"stored\"}", "{\"middle\":\"stored\"}", "{\"after\":\"stored\"}"};
        const QString one_status = QStringLiteral("Run finished: 1 of 1 nodes ran, 0 failed");
        const QString from_status = QStringLiteral("Run finished: 2 of 2 nodes ran, 0 failed");
        QTest::newRow("run this node") << "run_this_node" << one << QStringList{"m"} << one_status
                                       << "Running node: Middle" << QKeySequence();
        QTest::newRow("run from here") << "run_from_here" << from << QStringList{"m", "a"} << from_status
                                       << "Running from node: Middle" << QKeySequence();
        // Rows with keys leave the entry name empty, as the menu is not opened for them.
        QTest::newRow("run this node, Ctrl+Return") << "" << one << QStringList{"m"} << one_status
                                                    << "Running node: Middle" << QKeySequence(Qt::CTRL | Qt::Key_Return);
        QTest::newRow("run from here, Ctrl+Shift+Return")
            << "" << from << QStringList{"m", "a"} << from_status << "Running from node: Middle"
            << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return);
        // Qt reports the keypad's Enter as Key_Enter and the main one as Key_Return, so a shortcut
        // for one does not answer to the other and each needs its own row.
        QTest::newRow("run this node, keypad Ctrl+Enter")
            << "" << one << QStringList{"m"} << one_status << "Running node: Middle"
            << QKeySequence(Qt::CTRL | Qt::Key_Enter);
    }

    void run_part_from_node_menu()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, outputs);
        QFETCH(QStringList, marked);
        QFETCH(QString, status);
        QFETCH(QString, console);
        QFETCH(QKeySequence, keys);

        write_stored_chain("Part", "outputs = {'middle': first}");
        NodeEditorWindow window("Part");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CanvasWidget *canvas = window.canvas_widget;
        QSignalSpy ended(&window, &NodeEditorWindow::run_ended);
        const int history = canvas->document()->undo_stack()->count();

        StdoutCapture out;
        // Both ways have to lead to the same run, so everything after this choice is checked
        // alike.
        if (keys.isEmpty()) {
            QVERIFY(choose_from_node_menu(node_titled(canvas, "Middle"), entry));
        } else {
            // The keys go to the window and not to a node, so the selection is what names the node
            // to run.
            canvas->select_node(node_titled(canvas, "Middle"));
            QTest::keySequence(&window, keys);
        }
        QVERIFY(ended.wait(120000));
        const QString printed = out.finish();
        QVERIFY2(printed.contains(console), qPrintable(printed));
        QCOMPARE(ended.first().first().toBool(), false);

        for (int i = 0; i < 3; ++i)
            QCOMPARE(outputs_of("Part", i), outputs[i]);
        // First, and After when only Middle runs, must have no mark at all: a node outside the run
        // is not shown as "Skipped".
        for (const QString &id : QStringList{"f", "m", "a"}) {
            const QString mark = window.run_marks()->mark_text(id);
            if (marked.contains(id))
                QVERIFY2(mark.startsWith(QStringLiteral("Done in ")), qPrintable(id + u' ' + mark));
            else
                QVERIFY2(mark.isEmpty(), qPrintable(id + u' ' + mark));
        }
        QCOMPARE(window.statusBar()->currentMessage(), status);
        // One step even when two nodes got new outputs.
        QCOMPARE(canvas->document()->undo_stack()->count(), history + 1);
        // One undo takes the whole run's outputs back.
        QVERIFY(canvas->document()->undo());
        // Read from the file again, so the undo must have been saved too, not just applied in the
        // window.
        QCOMPARE(outputs_of("Part", 1), QStringLiteral("{\"kept\":true}"));
    }

    // The run keys act on the one selected node: with none or with two
    // selected they start nothing. The node menu shows them.
    void run_keys_need_one_selected_node()
    {
        write_stored_chain("Keys", "outputs = {'middle': first}");
        NodeEditorWindow window("Keys");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CanvasWidget *canvas = window.canvas_widget;
        for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return),
                                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return)}) {
            // Selecting null leaves no node selected.
            canvas->select_node(nullptr);
            QTest::keySequence(&window, keys);
            // Can be checked without waiting, as a run counts as in progress from the moment it is
            // started.
            QVERIFY(!window.run_in_progress());
            // All three nodes, standing for any selection of more than one.
            canvas->select_all_nodes();
            QTest::keySequence(&window, keys);
            QVERIFY(!window.run_in_progress());
        }
        // A menu of the test's own: the actions can be read from it without opening a node's menu.
        QMenu menu;
        canvas->add_node_run_actions(&menu, QStringLiteral("m"));
        QCOMPARE(menu.findChild<QAction *>(QStringLiteral("run_this_node"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_Return));
        QCOMPARE(menu.findChild<QAction *>(QStringLiteral("run_from_here"))->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return));
    }

    // A run from a node holds the same lock as a whole run: edits and another
    // run are refused, the node menu's run entries are off, and the run
    // button stops it, leaving the nodes below as they were.
    void run_from_here_locks_and_stops()
    {
        // Middle is the node that sleeps. First lies above it and takes no part in the run, while
        // After lies below and has to wait.
        write_stored_chain("Partial stop", grandchild_spawning_node_code(ids_file));
        NodeEditorWindow window("Partial stop");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CanvasWidget *canvas = window.canvas_widget;
        QSignalSpy ended(&window, &NodeEditorWindow::run_ended);

        StdoutCapture out;
        window.run_from_node("m");
        QVERIFY(window.run_in_progress());
        QCOMPARE(window.play_button->toolTip(), QStringLiteral("Stop the run"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ids_file), 120000);
        const QList<qint64> ids = read_ids(ids_file);
        QCOMPARE(ids.size(), 2);
        QVERIFY(window.run_marks()->mark_text("m").startsWith(QStringLiteral("Running")));
        QCOMPARE(window.run_marks()->mark_text("a"), QStringLiteral("Waiting"));
        // First is not part of this run, so it shows nothing, neither "Done" nor "Waiting".
        QVERIFY(window.run_marks()->mark_text("f").isEmpty());

        // Asks the document itself and not a gesture on the canvas, so the refusal holds for edits
        // made in code as well.
        QVERIFY(!canvas->document()->delete_node("a"));
        // False here because the entry is there but disabled. Middle's run blocks First's entry
        // too, not just its own.
        QVERIFY(!choose_from_node_menu(node_titled(canvas, "First"), QStringLiteral("run_this_node")));
        // That First did not run is seen further down, where its saved output is still "stored"
        // after the stop.
        window.run_node("f"); // a second run while one lasts does nothing
        QVERIFY(window.run_in_progress());

        QTest::mouseClick(window.play_button, Qt::LeftButton); // Stop
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended.first().first().toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(live_processes_in_group(ids[0]).isEmpty(), 10000);
        out.finish();
        QVERIFY(window.run_marks()->mark_text("m").startsWith(QStringLiteral("Stopped after")));
        QCOMPARE(window.run_marks()->mark_tooltip("a"), QStringLiteral("Not run: the run was stopped"));
        QCOMPARE(outputs_of("Partial stop", 0), QStringLiteral("{\"first\":\"stored\"}"));
        QCOMPARE(outputs_of("Partial stop", 1), QStringLiteral("{\"kept\":true}"));
        QCOMPARE(outputs_of("Partial stop", 2), QStringLiteral("{\"old\":2}"));
        // The total is 2, Middle and After, as First was never part of the run. Neither of them
        // finished, hence 0.
        QVERIFY(window.statusBar()->currentMessage().startsWith(QStringLiteral("Run stopped: 0 of 2 nodes ran")));
        // Unlocked again.
        QVERIFY(choose_from_node_menu(node_titled(canvas, "First"), QStringLiteral("run_this_node")));
        // Waits for a further signal from the new run. First's output then turns from "stored" to
        // "new", which shows that the lock is gone and that the node really ran.
        QVERIFY(ended.wait(120000));
        QCOMPARE(outputs_of("Partial stop", 0), QStringLiteral("{\"first\":\"new\"}"));
    }

    // Closing during a run asks; No keeps the window and the run, Yes stops
    // the run (saving what finished) and closes.
    void closing_during_a_run_asks_and_stops()
    {
        write_chain("Closing", grandchild_spawning_node_code(ids_file));
        // Made on the heap and deleted at the end, because the checks after the close still read
        // from the window.
        auto *window = new NodeEditorWindow("Closing");
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QSignalSpy closed(window, &NodeEditorWindow::closed);
        StdoutCapture out;
        window->start_run();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ids_file), 120000);
        const QList<qint64> ids = read_ids(ids_file);
        QCOMPARE(ids.size(), 2);

        int asked = 0;
        // The handler below holds this by reference, so changing it later is enough to turn the
        // answer from No to Yes.
        QMessageBox::StandardButton reply = QMessageBox::No;
        answer_dialogs([&](const DialogRequest &request) {
            ++asked;
            // qFail marks the test as failed but does not leave the handler, so the dialog still
            // gets an answer.
            if (request.kind != QLatin1String("question") || request.title != QLatin1String("Run in Progress"))
                QTest::qFail("unexpected dialog", __FILE__, __LINE__);
            return button_answer(reply);
        });
        // close() returns false when the window refuses, which is the answer No taking effect.
        QVERIFY(!window->close());
        QCOMPARE(asked, 1);
        QVERIFY(window->isVisible());
        QVERIFY(window->run_in_progress());
        QCOMPARE(closed.count(), 0);

        reply = QMessageBox::Yes;
        // The run is over by the time close() returns, so run_in_progress is checked right after
        // it without any waiting.
        QVERIFY(window->close());
        QCOMPARE(asked, 2);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!window->run_in_progress());
        QTRY_VERIFY_WITH_TIMEOUT(live_processes_in_group(ids[0]).isEmpty(), 10000);
        // First had finished and is saved although the window was closing; After never ran and
        // keeps its earlier output.
        QCOMPARE(outputs_of("Closing", 0), QStringLiteral("{\"first\":1}"));
        QCOMPARE(outputs_of("Closing", 2), QStringLiteral("{\"old\":1}"));
        delete window;
        out.finish();
    }
};

QTEST_MAIN(TestEditorRun)
#include "tst_editor_run.moc"
