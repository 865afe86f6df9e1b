// The editor window's Edit menu: its entries with their keys, each doing what
// its key does on the canvas, one step of the history each, and what is off
// when there is nothing to act on or a run holds the graph.
#include "../canvasmanager/canvas_test_util.h"

#include "automation_manager/node_editor_window.h"
#include "predefined/registry.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QUndoStack>
#include <QtTest>

using namespace canvas_test;

namespace {

// Looks the entry up by object name, not by its visible text. A name that is not in the menu gives
// null, which only entries_act_as_keys checks for; the other tests use the result directly.
QAction *entry(const NodeEditorWindow &window, const QString &name)
{
    return window.edit_menu->findChild<QAction *>(name);
}

QAction *entry(const NodeEditorWindow &window, const char *name)
{
    return entry(window, QString::fromLatin1(name));
}

// What the menu offers now, as it would be shown.
void refresh(NodeEditorWindow &window) { emit window.edit_menu->aboutToShow(); }

// Three nodes in a chain, f to m to a, with two connections. The expected numbers in the table of
// entries_act_as_keys all count from this start.
void write_three(const QString &name)
{
    write_automation(name, automation(JsonArray{node_entry("f", "First", 0, 0, "outputs = {'f': 1}"),
                                                node_entry("m", "Middle", 300, 0, "outputs = {'m': 1}"),
                                                node_entry("a", "After", 600, 200, "outputs = {'a': 1}")},
                                      JsonArray{connection_entry("f", "output", "m", "input"),
                                                connection_entry("m", "output", "a", "input")}));
}

} // namespace

class TestEditorEditMenu : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { register_predefined_nodes(); }
    void init() { start_clean(); }
    // Takes away any dialog handler, so that none carries over into the next test.
    void cleanup() { DialogProvider::set_handler({}); }

    void entries_and_keys()
    {
        write_three("Entries");
        NodeEditorWindow window("Entries");
        QCOMPARE(window.edit_button->text(), QStringLiteral("Edit"));
        QCOMPARE(window.edit_button->menu(), window.edit_menu);
        QStringList shown;
        // Flattens the menu into one list, "text|keys" for an entry and "-" for a separator, so
        // that a single comparison covers labels, keys, order and grouping.
        for (QAction *action : window.edit_menu->actions()) {
            if (action->isSeparator())
                shown << QStringLiteral("-");
            else
                shown << action->text() + u'|' + action->shortcut().toString();
        }
        QCOMPARE(shown, (QStringList{" Undo|Ctrl+Z", " Redo|Ctrl+Shift+Z", "-", " Cut|Ctrl+X", " Copy|Ctrl+C",
                                     " Paste|Ctrl+V", " Duplicate|Ctrl+D", " Delete|Del", "-", " Select All|Ctrl+A",
                                     " Fit to View|F"}));
        // The keys stay the canvas's and the window's: the entries never take them over.
        for (QAction *action : window.edit_menu->actions()) {
            // With Qt::WidgetShortcut the key is shown beside the entry but fires only when the
            // action's own widget has the focus. A wider context would compete with the canvas's
            // shortcut for the same key, and Qt runs neither when two match.
            if (!action->isSeparator())
                QCOMPARE(action->shortcutContext(), Qt::WidgetShortcut);
        }
    }

    // A few entries in turn, from a selection; the nodes and the selection
    // afterwards, and how many steps the history grew by.
    void entries_act_as_keys_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("nodes");
        QTest::addColumn<int>("selection");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("steps");

        // Both connections go with their nodes, and the whole deletion is one step.
        QTest::newRow("select all, delete") << QStringList{} << QStringList{"edit_select_all", "edit_delete"} << 0 << 0
                                            << 0 << 1;
        // The undo brings back 3 nodes and 2 connections but not the selection. The history index
        // goes up by one and down again, hence 0 steps.
        QTest::newRow("delete, undo") << QStringList{"f", "m"} << QStringList{"edit_delete", "edit_undo"} << 3 << 0
                                      << 2 << 0;
        // Only a is left: deleting m also took its connection to a. The index moves 1 - 1 + 1 = 1.
        QTest::newRow("delete, undo, redo") << QStringList{"f", "m"}
                                            << QStringList{"edit_delete", "edit_undo", "edit_redo"} << 1 << 0 << 0 << 1;
        // 3 + 2 = 5 nodes, with the pasted pair selected. Only f to m has both ends in the copy,
        // so 2 + 1 = 3 connections. Copying itself adds no step.
        QTest::newRow("copy, paste") << QStringList{"f", "m"} << QStringList{"edit_copy", "edit_paste"} << 5 << 2 << 3
                                     << 1;
        // The cut leaves f without connections; the paste brings two nodes and the one connection
        // between them. Cut and paste are a step each.
        QTest::newRow("cut, paste") << QStringList{"m", "a"} << QStringList{"edit_cut", "edit_paste"} << 3 << 2 << 1
                                    << 2;
        // The copy of a does not get the connection that comes in from m, so there are still 2.
        QTest::newRow("duplicate") << QStringList{"a"} << QStringList{"edit_duplicate"} << 4 << 1 << 2 << 1;
    }

    void entries_act_as_keys()
    {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, entries);
        QFETCH(int, nodes);
        QFETCH(int, selection);
        QFETCH(int, connections);
        QFETCH(int, steps);

        write_three("Menu");
        NodeEditorWindow window("Menu");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CanvasWidget *canvas = window.canvas_widget;
        // Emptied so that a paste can only bring what this row copied or cut.
        QGuiApplication::clipboard()->clear();
        canvas->set_selection(selected);
        // The index and not the count: undone commands stay on the stack, so after "delete, undo"
        // the count would still be 1 higher.
        const int before = canvas->document()->undo_stack()->index();
        for (const QString &name : entries) {
            // Refreshed before each entry, because the one before may have changed what is on:
            // undo is off in a fresh window and must be on after a delete.
            refresh(window);
            QAction *action = entry(window, name);
            QVERIFY2(action && action->isEnabled(), qPrintable(name));
            action->trigger();
        }
        QCOMPARE(int(canvas->document()->graph().nodes.size()), nodes);
        QCOMPARE(int(canvas->selected_node_ids().size()), selection);
        QCOMPARE(int(canvas->document()->graph().connections.size()), connections);
        QCOMPARE(canvas->document()->undo_stack()->index() - before, steps);
        // Pasted and duplicated nodes are new ones.
        QSet<QString> ids;
        // Equal ids collapse in the set, so its size matches the node count only when no id occurs
        // twice.
        for (const WorkflowNode &node : canvas->document()->graph().nodes)
            ids.insert(node.id);
        QCOMPARE(int(ids.size()), nodes);
    }

    void fit_to_view_shows_every_node()
    {
        write_three("Fit");
        NodeEditorWindow window("Fit");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CanvasWidget *canvas = window.canvas_widget;
        // Waited for first, so that a centring still to come cannot replace the offset set by hand
        // below.
        QTRY_VERIFY(canvas->initial_centering_done);
        // Moves the nodes far out of sight, so that only the menu entry can bring them back.
        canvas->offset = QPointF(-5000, 4000);
        canvas->update_all_node_positions();
        entry(window, "edit_fit")->trigger();
        for (NodeWidget *node : canvas->nodes()) {
            const QRectF box(canvas->to_screen(node->logical_pos()), QSizeF(NodeWidget::WIDTH, NodeWidget::HEIGHT));
            // The whole box has to lie inside the canvas; a node cut off at the edge fails.
            QVERIFY2(QRectF(canvas->rect()).contains(box), qPrintable(node->title()));
        }
    }

    // Nothing selected: nothing to copy, cut, duplicate or delete. A run
    // holds the graph: only copying and selecting remain.
    void what_is_off()
    {
        write_three("Off");
        NodeEditorWindow window("Off");
        // A well-formed graph, though an empty one, is enough for Paste to be offered.
        QGuiApplication::clipboard()->setText(QStringLiteral("{\"nodes\": [], \"connections\": []}"));
        refresh(window);
        for (const char *name : {"edit_copy", "edit_cut", "edit_duplicate", "edit_delete", "edit_undo", "edit_redo"})
            QVERIFY2(!entry(window, name)->isEnabled(), name);
        for (const char *name : {"edit_paste", "edit_select_all", "edit_fit"})
            QVERIFY2(entry(window, name)->isEnabled(), name);

        // With two nodes selected, only the lock can be what turns cut, duplicate and delete off
        // below.
        window.canvas_widget->set_selection({"f", "m"});
        // Set by hand in place of a real run, which would need a worker and a node that lasts.
        window.canvas_widget->graph_locked = true;
        refresh(window);
        for (const char *name : {"edit_cut", "edit_duplicate", "edit_delete", "edit_paste"})
            QVERIFY2(!entry(window, name)->isEnabled(), name);
        for (const char *name : {"edit_copy", "edit_select_all", "edit_fit"})
            QVERIFY2(entry(window, name)->isEnabled(), name);
        window.canvas_widget->graph_locked = false;
    }
};

QTEST_MAIN(TestEditorEditMenu)
#include "tst_editor_edit_menu.moc"
