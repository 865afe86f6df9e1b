/*
 * Builds the editor window for one automation and drives its runs. Loading comes first, then the
 * widgets are built around the canvas, whose document holds the graph, its undo history and its
 * saves; the document's signals feed the message bar, the title and the status bar. A run starts
 * in start_worker, which locks editing and hands the graph to a RunWorker; its signals mark the
 * nodes and end in on_run_finished, which unlocks, stores the results and emits run_ended. A
 * non-null run_worker_ is what counts as a run in progress, and read_only blocks runs and edits
 * when the file could be neither read nor kept aside. Closing or destroying the window ends a run
 * first, so that its results still reach the document.
 */
#include "automation_manager/node_editor_window.h"

#include "automation_manager/node_pallete.h"
#include "canvasmanager/node.h"
#include "canvasmanager/canvas_widget.h"
#include "canvasmanager/run_edit_guard.h"
#include "canvasmanager/run_keys.h"
#include "canvasmanager/run_results.h"
#include "canvasmanager/run_status_marks.h"
#include "document/automation_document.h"
#include "core/base/app_paths.h"
#include "core/automation/automation_file.h"
#include "core/base/console_output.h"
#include "core/history/history_recorder.h"
#include "core/run/run_log.h"
#include "core/run/workflow_executor.h"
#include "core/base/unreadable_file.h"
#include "utils/dialog_provider.h"
#include "utils/notifications.h"
#include "utils/screen_manager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QFileInfo>
#include <QFrame>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QUndoStack>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <utility>

// The order matters: setup_ui builds the canvas from automation_data, so the file is loaded before
// it, and handle_unusable_file comes last because it may change the title and disable the canvas,
// the palette and the run button, which must exist by then.
NodeEditorWindow::NodeEditorWindow(const QString &automation_name_, QWidget *parent)
    : QMainWindow(parent), automation_name(automation_name_)
{
    setWindowTitle(QStringLiteral("Editing Automation: %1").arg(automation_name));
    setGeometry(ScreenManager::get_editor_window_geometry().rect());
    setMinimumSize(ScreenManager::fit_to_available(ScreenManager::calculate_window_size(0.6, 0.6, 1000, 700)));
    setStyleSheet(QStringLiteral("QMainWindow { background-color: #2a2a2a; color: white; }"));
    automation_data = load_automation();
    setup_ui();
    // Keys such as Space (panning) are the canvas's from the start, not the palette's search field's.
    canvas_widget->setFocus(Qt::OtherFocusReason);
    if (!load_error.isEmpty())
        handle_unusable_file();
}

// Runs when load_error is set and ends in one of three states: there is no file to protect, the
// unreadable file was copied aside and editing goes on, or it could not be copied and the window
// becomes read-only.
void NodeEditorWindow::handle_unusable_file()
{
    // The canvas saves the whole file at the first change: a file it could not
    // read must not be replaced by an empty automation without a word.
    const QString path = automation_file_path(automation_name);
    const QFileInfo info(path);
    QString text;
    // QFileInfo::exists follows links, so a link whose target is gone reports false. The isSymLink
    // test keeps such a link out of this branch: something does stand at the path, and it is
    // treated as a file to keep aside.
    if (path.isEmpty() || (!info.exists() && !info.isSymLink())) {
        text = QStringLiteral("The automation file could not be created:\n%1\n\nReason: %2\n\n"
                              "The editor opens an empty automation; your changes may not be saved.")
                   .arg(path.isEmpty() ? automation_name : path, load_error);
    } else {
        QString keep_error;
        if (const std::optional<QString> kept = keep_unreadable_file(path, &keep_error)) {
            kept_copy_path = *kept;
            text = QStringLiteral("The automation file could not be read:\n%1\n\nReason: %2\n\n"
                                  "Its content has been kept unchanged as:\n%3\n\n"
                                  "The editor opens an empty automation; your first change replaces the file.")
                       .arg(path, load_error, kept_copy_path);
        } else {
            // Disabling the widgets is not enough, since node adding, runs, the edit menu and
            // closing can be reached by other ways; each of them tests this flag itself.
            read_only = true;
            text = QStringLiteral("The automation file could not be read:\n%1\n\nReason: %2\n\n"
                                  "Its content could not be kept aside (%3), so the editor opens read-only "
                                  "and leaves the file as it is.")
                       .arg(path, load_error, keep_error);
            setWindowTitle(windowTitle() + QStringLiteral(" (read-only)"));
            canvas_widget->setEnabled(false);
            palette->setEnabled(false);
            play_button->setEnabled(false);
        }
    }
    // Kept in a member because the timer below fires after this method has returned. With the
    // window as the timer's context, the call is dropped if the window is destroyed first.
    load_notice = text;
    // Told once the window is up, over it rather than before it appears.
    QTimer::singleShot(0, this, [this] {
        DialogProvider::warning(this, QStringLiteral("Automation File Unreadable"), load_notice);
    });
}

// Sets load_error on both outcomes: empty on success, the reason on failure. The constructor tests
// that string, not the returned object, to tell a usable file from the fallback.
JsonObject NodeEditorWindow::load_automation()
{
    EditorLoadResult result = load_automation_for_editor(automation_name);
    load_error = result.ok ? QString() : result.error;
    if (result.ok)
        return std::move(result.data);
    console_print(QStringLiteral("Failed to read or initialize automation JSON: %1").arg(result.error));
    // The fallback carries both arrays, empty, so the canvas is built from the same shape as a
    // real automation and needs no special case.
    return JsonObject{{QStringLiteral("nodes"), JsonArray{}}, {QStringLiteral("connections"), JsonArray{}}};
}

// Several steps lean on earlier ones: the edit button copies the fit button's style, the
// connections need the canvas, and the edit menu reads the shortcuts of the undo and redo actions.
// Moving a block up can mean using a pointer that is still null.
void NodeEditorWindow::setup_ui()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("EditorCentral"));
    central->setStyleSheet(QStringLiteral("QWidget#EditorCentral { background-color: #2a2a2a; }"
                                          " QLabel { color: white; } QLineEdit { color: white; }"));
    auto *layout = new QHBoxLayout(central);

    palette = new NodePalette(central);
    layout->addWidget(palette);

    auto *right = new QVBoxLayout;
    auto *title_row = new QHBoxLayout;
    auto *title = title_label_ = new QLabel(QStringLiteral("Editing Automation: %1").arg(automation_name), central);
    title->setStyleSheet(QStringLiteral("QLabel { font-size: 18px; font-weight: bold; padding: 5px; }"));
    title_row->addWidget(title);
    title_row->addStretch();

    play_button = new QPushButton(central);
    play_button->setIcon(QIcon(resource_path(QStringLiteral("assets/icons/play.svg"))));
    play_button->setIconSize(QSize(28, 28));
    play_button->setFixedSize(40, 40);
    play_button->setToolTip(QStringLiteral("Run all nodes"));
    play_button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; background-color: #2d2d2d; }"
                                              "QPushButton:hover { background-color: #3a3a3a; }"
                                              "QPushButton:pressed { background-color: #444444; }"));
    // Shows every node, or the selected ones (the canvas's F key).
    fit_button = new QPushButton(QStringLiteral("Fit"), central);
    fit_button->setObjectName(QStringLiteral("fit_button"));
    fit_button->setFixedHeight(40);
    // Without a focus policy of its own the button leaves the keyboard focus where it was, so the
    // canvas's keys go on working after a click on it.
    fit_button->setFocusPolicy(Qt::NoFocus);
    fit_button->setToolTip(QStringLiteral("Fit to view: every node, or the selected ones (F)"));
    fit_button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; background-color: #2d2d2d;"
                                             " color: white; padding: 0 14px; font-weight: 600; }"
                                             "QPushButton:hover { background-color: #3a3a3a; }"
                                             "QPushButton:pressed { background-color: #444444; }"));
    edit_button = new QPushButton(QStringLiteral("Edit"), central);
    edit_button->setObjectName(QStringLiteral("edit_button"));
    edit_button->setFixedHeight(40);
    edit_button->setFocusPolicy(Qt::NoFocus);
    edit_button->setToolTip(QStringLiteral("Undo, copy and paste, select, fit to view"));
    // Starts from the fit button's style, which must therefore be set already, and hides the arrow
    // that Qt draws on a button with a menu.
    edit_button->setStyleSheet(fit_button->styleSheet()
                               + QStringLiteral("QPushButton::menu-indicator { image: none; width: 0; }"));
    title_row->addWidget(edit_button, 0, Qt::AlignRight);
    title_row->addWidget(fit_button, 0, Qt::AlignRight);
    title_row->addWidget(play_button, 0, Qt::AlignRight);
    connect(play_button, &QPushButton::clicked, this, &NodeEditorWindow::run_automation_with_cursor);
    right->addLayout(title_row);

    // An inline bar, not a dialog: it tells without stopping the work.
    message_bar = new QFrame(central);
    message_bar->setObjectName(QStringLiteral("EditorMessageBar"));
    auto *bar_layout = new QHBoxLayout(message_bar);
    bar_layout->setContentsMargins(10, 6, 6, 6);
    message_label = new QLabel(message_bar);
    message_label->setWordWrap(true);
    message_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar_layout->addWidget(message_label, 1);
    auto *close_bar = new QPushButton(QStringLiteral("\u2715"), message_bar);
    close_bar->setObjectName(QStringLiteral("EditorMessageBarClose"));
    close_bar->setToolTip(QStringLiteral("Hide this message"));
    close_bar->setFixedSize(24, 24);
    close_bar->setFlat(true);
    connect(close_bar, &QPushButton::clicked, this, &NodeEditorWindow::hide_message);
    bar_layout->addWidget(close_bar, 0, Qt::AlignTop);
    message_bar->hide();
    right->addWidget(message_bar);

    // Everything below that touches the document goes through this widget, so it is created before
    // those connections and before the three setup calls.
    canvas_widget = new CanvasWidget(automation_name, automation_data, central);
    right->addWidget(canvas_widget, 1);
    connect(fit_button, &QPushButton::clicked, canvas_widget, &CanvasWidget::fit_to_view);
    connect(canvas_widget, &CanvasWidget::run_node_requested, this,
            [this](const QString &node_id, bool with_downstream) {
                if (with_downstream)
                    run_from_node(node_id);
                else
                    run_node(node_id);
            });
    layout->addLayout(right, 1);

    setCentralWidget(central);
    // Results from anywhere (scheduled runs, downloads, imports) show here
    // too: the main window is hidden while an editor is open.
    NotificationBell::install(statusBar());
    // The actions must exist before setup_edit_menu, which shows their shortcuts and forwards its
    // Undo and Redo entries to them.
    setup_undo_actions();
    setup_run_node_keys();
    setup_edit_menu();

    AutomationDocument *document = canvas_widget->document();
    // An empty error means that the save worked. Success hides the bar only when it shows an
    // error, so a note such as the reload message survives the saves that follow it.
    connect(document, &AutomationDocument::saved, this, [this](const QString &error) {
        if (!error.isEmpty()) {
            show_message(MessageKind::Error,
                         QStringLiteral("The automation could not be saved: %1\nYour changes are kept in this "
                                        "window; saving is tried again at the next change.")
                             .arg(error));
        } else if (message_kind_ == MessageKind::Error) {
            hide_message();
        }
    });
    // A reload note must not cover a failed save, whose text is the one place in this window that
    // says the changes are not on disk; while an error is shown, the note is skipped.
    connect(document, &AutomationDocument::reloaded, this, [this] {
        if (message_kind_ != MessageKind::Error)
            show_message(MessageKind::Information,
                         QStringLiteral("Reloaded: %1 changed on disk").arg(canvas_widget->document()->name()));
    });
    connect(document, &AutomationDocument::path_changed, this,
            [this] { follow_rename(canvas_widget->document()->name()); });
    connect(document, &AutomationDocument::refused, this,
            [this](const QString &reason) { statusBar()->showMessage(reason, 4000); });
}

// Goes by the kind and not by the label, because hide_message leaves the old text in the label.
QString NodeEditorWindow::message_text() const
{
    return message_kind_ == MessageKind::None ? QString() : message_label->text();
}

// There is one bar and one kind at a time: a new message replaces the former one. The stored kind
// is what the saved and reloaded handlers consult to decide whether they may hide or replace it,
// so it must match the text.
void NodeEditorWindow::show_message(MessageKind kind, const QString &text)
{
    message_kind_ = kind;
    message_label->setText(text);
    const bool error = kind == MessageKind::Error;
    message_bar->setStyleSheet(
        QStringLiteral("QFrame#EditorMessageBar { background-color: %1; border: 1px solid %2; border-radius: 4px; }"
                       " QLabel { color: #e0e0e0; }"
                       " QPushButton#EditorMessageBarClose { color: #e0e0e0; border: none; }")
            .arg(error ? QStringLiteral("#5a1d1d") : QStringLiteral("#1b3a57"),
                 error ? QStringLiteral("#be1100") : QStringLiteral("#007acc")));
    message_bar->show();
}

void NodeEditorWindow::hide_message()
{
    message_kind_ = MessageKind::None;
    message_bar->hide();
}

// Works in four steps: refuse when the graph may not change, find a free title, place the node in
// the middle of the view, then select it. The caller gets the new id, or an empty string if it was
// refused or the canvas made no node.
QString NodeEditorWindow::add_template_node(const QString &name, const QString &code)
{
    // Read-only has its own text; a run and a locked document share the guard's. Testing the
    // document's lock as well covers a lock that was not set by this window's run.
    if (read_only || run_in_progress() || canvas_widget->document()->is_locked()) {
        statusBar()->showMessage(read_only ? QStringLiteral("This automation is read-only: %1 was not added").arg(name)
                                           : RunEditGuard::refused_text(),
                                 6000);
        return {};
    }
    QSet<QString> titles;
    for (const WorkflowNode &node : canvas_widget->document()->graph().nodes)
        titles.insert(node.title);
    // The bare name is tried first, then numbers from 2 up. With "Fetch" and "Fetch 2" taken, the
    // loop moves from "Fetch" to "Fetch 2" to "Fetch 3" and stops there, since that title is free.
    // The comparison is exact, so "fetch" does not count as taken.
    QString title = name;
    for (int n = 2; titles.contains(title); ++n)
        title = QStringLiteral("%1 %2").arg(name).arg(n);
    // The centre is worked out in widget pixels and then converted, so it follows the current pan
    // and zoom: an 800 by 600 canvas gives the pixel (400, 300). Half a node's size is then taken
    // off, so that the node's middle, not its corner, lands there.
    const QPointF middle = canvas_widget->to_logical(QPointF(canvas_widget->width(), canvas_widget->height()) / 2.0);
    NodeWidget *node = canvas_widget->add_node(title, middle - QPointF(NodeWidget::WIDTH, NodeWidget::HEIGHT) / 2.0,
                                               JsonValue(), code);
    if (!node)
        return {};
    canvas_widget->set_selection({node->id});
    statusBar()->showMessage(QStringLiteral("Added node: %1").arg(title), 6000);
    return node->id;
}

// The name is held in several places, and all must change together: later runs and history records
// use automation_name, and the canvas has a copy of its own.
void NodeEditorWindow::follow_rename(const QString &new_name)
{
    automation_name = new_name;
    setWindowTitle(QStringLiteral("Editing Automation: %1").arg(automation_name));
    title_label_->setText(QStringLiteral("Editing Automation: %1").arg(automation_name));
    canvas_widget->automation_name = new_name;
}

void NodeEditorWindow::setup_undo_actions()
{
    // The document's history: each undo and redo saves the file as the change
    // did, and the document refuses both while a run locks it.
    AutomationDocument *document = canvas_widget->document();
    QUndoStack *stack = document->undo_stack();
    undo_action = new QAction(QStringLiteral("Undo"), this);
    // canUndoChanged fires only when the state changes, so the starting state has to be read from
    // the stack here; the redo action does the same.
    undo_action->setEnabled(stack->canUndo());
    connect(stack, &QUndoStack::canUndoChanged, undo_action, &QAction::setEnabled);
    connect(undo_action, &QAction::triggered, document, [document] { document->undo(); });
    undo_action->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z)});
    redo_action = new QAction(QStringLiteral("Redo"), this);
    redo_action->setEnabled(stack->canRedo());
    connect(stack, &QUndoStack::canRedoChanged, redo_action, &QAction::setEnabled);
    connect(redo_action, &QAction::triggered, document, [document] { document->redo(); });
    // The order counts: shortcut() returns the first entry of the list, so the edit menu shows
    // Ctrl+Shift+Z for Redo, while Ctrl+Y works too.
    redo_action->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    for (QAction *action : {undo_action, redo_action}) {
        // Anywhere in the window; a focused text field keeps its own Ctrl+Z.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
}

void NodeEditorWindow::setup_run_node_keys()
{
    // The node menu's "Run this node" and "Run from here", for the one
    // selected node; with none or several selected the keys do nothing.
    const auto add = [this](const QList<QKeySequence> &keys, bool with_downstream) {
        auto *action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, with_downstream] {
            const QStringList selected = canvas_widget->selected_node_ids();
            // The selection is read when the key is pressed, not when the action is made. A locked
            // graph makes the key do nothing, with no message.
            if (selected.size() != 1 || canvas_widget->graph_locked)
                return;
            if (with_downstream)
                run_from_node(selected.first());
            else
                run_node(selected.first());
        });
        addAction(action);
    };
    add(run_this_node_keys(), false);
    add(run_from_here_keys(), true);
}

// Undo and Redo forward to the window's actions, and the other entries replay a key press on the
// canvas, so each editing gesture keeps a single implementation. Which entries are enabled is
// worked out afresh at each opening, so nothing has to track the selection or the clipboard
// meanwhile.
void NodeEditorWindow::setup_edit_menu()
{
    edit_menu = new QMenu(edit_button);
    edit_menu->setObjectName(QStringLiteral("edit_menu"));
    edit_menu->setStyleSheet(QStringLiteral(
        "QMenu { background-color: #2d2d30; color: #e0e0e0; border: 1px solid #3e3e42; padding: 4px; }"
        " QMenu::item { padding: 6px 24px 6px 12px; border-radius: 4px; }"
        " QMenu::item:selected { background-color: #0e639c; color: #ffffff; }"
        " QMenu::item:disabled { color: #6a6a6a; }"
        " QMenu::separator { height: 1px; background: #3e3e42; margin: 4px 8px; }"));
    const auto add = [this](const QString &name, const QString &text, const QKeySequence &keys) {
        QAction *action = edit_menu->addAction(text);
        action->setObjectName(name);
        // The key is shown; the canvas (or the window's undo action) handles it
        // itself, so the entry's shortcut only answers inside the open menu.
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        return action;
    };
    // Each entry does exactly what its key does on the canvas.
    const auto as_key = [this](QAction *action, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        connect(action, &QAction::triggered, canvas_widget, [this, key, modifiers] {
            // The menu has taken the focus by now, so the canvas gets it back before the keys
            // arrive. sendEvent delivers before it returns, which is why the events can live on
            // the stack, and the release follows the press so that the canvas sees a whole
            // keystroke.
            canvas_widget->setFocus(Qt::OtherFocusReason);
            QKeyEvent press(QEvent::KeyPress, key, modifiers);
            QCoreApplication::sendEvent(canvas_widget, &press);
            QKeyEvent release(QEvent::KeyRelease, key, modifiers);
            QCoreApplication::sendEvent(canvas_widget, &release);
        });
    };
    QAction *undo = add(QStringLiteral("edit_undo"), QStringLiteral(" Undo"), undo_action->shortcut());
    // QAction::trigger does nothing on a disabled action, so this entry cannot undo when the stack
    // has nothing to undo.
    connect(undo, &QAction::triggered, undo_action, &QAction::trigger);
    QAction *redo = add(QStringLiteral("edit_redo"), QStringLiteral(" Redo"), redo_action->shortcut());
    connect(redo, &QAction::triggered, redo_action, &QAction::trigger);
    edit_menu->addSeparator();
    QAction *cut = add(QStringLiteral("edit_cut"), QStringLiteral(" Cut"), QKeySequence(Qt::CTRL | Qt::Key_X));
    as_key(cut, Qt::Key_X, Qt::ControlModifier);
    QAction *copy = add(QStringLiteral("edit_copy"), QStringLiteral(" Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    as_key(copy, Qt::Key_C, Qt::ControlModifier);
    QAction *paste = add(QStringLiteral("edit_paste"), QStringLiteral(" Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
    as_key(paste, Qt::Key_V, Qt::ControlModifier);
    QAction *duplicate =
        add(QStringLiteral("edit_duplicate"), QStringLiteral(" Duplicate"), QKeySequence(Qt::CTRL | Qt::Key_D));
    as_key(duplicate, Qt::Key_D, Qt::ControlModifier);
    QAction *remove = add(QStringLiteral("edit_delete"), QStringLiteral(" Delete"), QKeySequence(Qt::Key_Delete));
    as_key(remove, Qt::Key_Delete, Qt::NoModifier);
    edit_menu->addSeparator();
    QAction *select_all =
        add(QStringLiteral("edit_select_all"), QStringLiteral(" Select All"), QKeySequence(Qt::CTRL | Qt::Key_A));
    as_key(select_all, Qt::Key_A, Qt::ControlModifier);
    QAction *fit = add(QStringLiteral("edit_fit"), QStringLiteral(" Fit to View"), QKeySequence(Qt::Key_F));
    as_key(fit, Qt::Key_F, Qt::NoModifier);

    // What can be done now, each time the menu opens.
    connect(edit_menu, &QMenu::aboutToShow, this, [=, this] {
        // Copy and Select All leave the graph as it is, so they do not depend on this flag and
        // stay usable during a run.
        const bool editable = !read_only && !canvas_widget->graph_locked;
        const bool any_selected = !canvas_widget->selected_node_ids().isEmpty();
        undo->setEnabled(undo_action->isEnabled() && editable);
        redo->setEnabled(redo_action->isEnabled() && editable);
        copy->setEnabled(any_selected);
        cut->setEnabled(any_selected && editable);
        duplicate->setEnabled(any_selected && editable);
        // Delete also works on a selected connection, with no node selected; cut and duplicate
        // need a node.
        remove->setEnabled((any_selected || canvas_widget->selected_connection()) && editable);
        const QClipboard *clipboard = QGuiApplication::clipboard();
        // Tests only that the clipboard holds text that is not blank; whether that text can be
        // pasted as nodes is left to the canvas.
        paste->setEnabled(editable && clipboard && !clipboard->text().trimmed().isEmpty());
        select_all->setEnabled(!canvas_widget->nodes().isEmpty());
    });
    edit_button->setMenu(edit_menu);
}

// The child widgets are deleted later, by the base class's destructor, so the canvas and its
// document are still there to take the results of a run that is stopped here.
NodeEditorWindow::~NodeEditorWindow() { stop_run_and_wait(); }

void NodeEditorWindow::run_automation_with_cursor()
{
    if (run_in_progress())
        stop_run();
    else
        start_run();
}

void NodeEditorWindow::show_run_button(bool running)
{
    play_button->setIcon(QIcon(resource_path(running ? QStringLiteral("assets/icons/square.svg")
                                                     : QStringLiteral("assets/icons/play.svg"))));
    play_button->setToolTip(running ? QStringLiteral("Stop the run") : QStringLiteral("Run all nodes"));
}

void NodeEditorWindow::start_run()
{
    // An empty set of ids stands for the whole graph, so no list of nodes is built here.
    start_worker({}, QStringLiteral("Running all nodes..."));
}

void NodeEditorWindow::run_node(const QString &node_id)
{
    // An id that the document no longer knows gives a null node, and the request is dropped
    // without a message.
    if (const WorkflowNode *node = canvas_widget->document()->node(node_id))
        start_worker({node_id}, QStringLiteral("Running node: %1").arg(node->title));
}

void NodeEditorWindow::run_from_node(const QString &node_id)
{
    const AutomationGraph &graph = canvas_widget->document()->graph();
    if (const WorkflowNode *node = canvas_widget->document()->node(node_id))
        start_worker(node_and_downstream(node_id, graph.nodes, graph.connections),
                     QStringLiteral("Running from node: %1").arg(node->title));
}

// The single way into a run, for all three kinds. The helpers are made on first use, the worker is
// connected, editing is locked, and only then does the thread start, so no state change is missed
// and no edit slips in between.
void NodeEditorWindow::start_worker(const QSet<QString> &only_ids, const QString &announcement)
{
    if (run_in_progress() || read_only)
        return;
    // The marks object is made once and reused by later runs; making it each time would repeat all
    // the connections below. It finds a node's widget by id when it needs it, rather than holding
    // pointers to widgets that may be deleted.
    if (!run_marks_) {
        run_marks_ = new RunStatusMarks([this](const QString &id) -> QWidget * { return canvas_widget->nodes().value(id); },
                                        this);
        // The marks stay until the graph is edited (or the next run starts).
        AutomationDocument *document = canvas_widget->document();
        connect(document, &AutomationDocument::node_added, run_marks_, [this] { run_marks_->clear(); });
        connect(document, &AutomationDocument::node_removed, run_marks_, [this] { run_marks_->clear(); });
        connect(document, &AutomationDocument::node_moved, run_marks_, [this] { run_marks_->clear(); });
        connect(document, &AutomationDocument::node_renamed, run_marks_, [this] { run_marks_->clear(); });
        connect(document, &AutomationDocument::node_code_changed, run_marks_, [this] { run_marks_->clear(); });
        connect(document, &AutomationDocument::connection_added, run_marks_, [this] { run_marks_->clear(); });
        connect(document, &AutomationDocument::connection_removed, run_marks_, [this] { run_marks_->clear(); });
    }
    if (!edit_guard_) {
        edit_guard_ = new RunEditGuard(canvas_widget, this);
        connect(edit_guard_, &RunEditGuard::refused, this,
                [this] { statusBar()->showMessage(RunEditGuard::refused_text(), 4000); });
    }
    run_marks_->clear();

    console_print(announcement);
    // The worker runs a copy of the graph; the results come back as one change of the document.
    const AutomationGraph &graph = canvas_widget->document()->graph();
    // The worker writes the run into the debug console's log as it goes.
    run_worker_ = new RunWorker(automation_name, graph.nodes, graph.connections, only_ids, this);
    connect(run_worker_, &RunWorker::node_state_changed, this,
            [this](int, const QString &id, RunWorker::NodeState state, double duration_s, const QString &detail) {
                run_marks_->set_state(id, state, duration_s, detail);
            });
    connect(run_worker_, &RunWorker::run_finished, this, &NodeEditorWindow::on_run_finished);

    // Three locks go on together: the guard on the canvas, the flag that the run keys and the edit
    // menu read, and the document's own lock. on_run_finished releases the same three, so a lock
    // added here needs its counterpart there.
    edit_guard_->set_active(true);
    canvas_widget->graph_locked = true;
    canvas_widget->document()->set_locked(true, RunEditGuard::refused_text());
    show_run_button(true);
    statusBar()->showMessage(QStringLiteral("Running..."));
    run_worker_->start();
}

// Only asks the worker to stop and returns at once. The run still counts as in progress, and the
// graph stays locked, until run_finished arrives.
void NodeEditorWindow::stop_run()
{
    if (!run_in_progress())
        return;
    run_worker_->stop();
    statusBar()->showMessage(QStringLiteral("Stopping..."));
}

// Blocks the window until the worker has ended, so it is meant for closing and destruction; the
// Stop button uses stop_run instead.
void NodeEditorWindow::stop_run_and_wait()
{
    if (!run_in_progress())
        return;
    run_worker_->stop();
    run_worker_->wait();
    // Its last states and its end are queued to this window: take them now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Takes the run down in a fixed order: let go of the worker, lift the locks, store the results,
// record the history, then report.
void NodeEditorWindow::on_run_finished(const WorkerRunResult &result)
{
    if (!run_worker_)
        return;
    // Emptying the member first makes run_in_progress() false for everything called below, so a
    // listener to run_ended can start the next run at once.
    RunWorker *worker = std::exchange(run_worker_, nullptr);
    // The signal is sent before the thread has quite ended, and a thread object must not be
    // deleted while its thread runs, hence the wait. deleteLater puts the deletion off until
    // control is back in the event loop.
    worker->wait();
    worker->deleteLater();

    // The locks come off before store_run_results, because storing the outputs is itself a change
    // of the document.
    edit_guard_->set_active(false);
    canvas_widget->graph_locked = false;
    canvas_widget->document()->set_locked(false);
    show_run_button(false);

    // One step of the document's history; its outputs change leaves this run's marks.
    store_run_results(canvas_widget, result.summary, result.node_exec_times);
    record_run_in_history(automation_name, automation_file_path(automation_name), RunTrigger::Editor, result.record);

    const RunSummary &summary = result.summary;
    // With counts of 3 executed, 5 in total and 1 failed, a stopped run reads "Run stopped: 3 of 5
    // nodes ran, 1 failed".
    statusBar()->showMessage(
        summary.stopped
            ? QStringLiteral("Run stopped: %1 of %2 nodes ran, %3 failed")
                  .arg(summary.executed_count)
                  .arg(summary.total_nodes)
                  .arg(summary.error_count)
            : QStringLiteral("Run finished: %1 of %2 nodes ran, %3 failed")
                  .arg(summary.executed_count)
                  .arg(summary.total_nodes)
                  .arg(summary.error_count));
    // Comes last, so that listeners find the results stored, the history written and the window
    // unlocked.
    emit run_ended(summary.stopped);
}

// Two questions can keep the window open: whether to stop a run, then whether to drop changes that
// cannot be saved. The run is settled first, because storing its results adds a change that the
// second check must see.
void NodeEditorWindow::closeEvent(QCloseEvent *event)
{
    if (run_in_progress()) {
        const QMessageBox::StandardButton answer = DialogProvider::question(
            this, QStringLiteral("Run in Progress"),
            QStringLiteral("A run of this automation is in progress.\nStop it and close the editor?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Anything other than a plain Yes, such as dismissing the dialog, keeps the editor open
        // and the run going.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        stop_run_and_wait();
    }
    AutomationDocument *document = canvas_widget->document();
    // The tests run from left to right, and save() is tried only when the counts show something
    // unsaved. With 7 changes and 6 saved it tries once more: if that works, the window closes
    // without a question, and if it fails, the dialog below appears.
    if (!discarding_ && !read_only && document->saved_change_count() < document->change_count()
        && !document->save()) {
        // Every change is saved at once; only a failed save leaves something
        // that closing would lose, so only then is the user asked.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Unsaved Changes"),
                        QStringLiteral("The latest changes to '%1' could not be saved:\n%2\n\n"
                                       "Closing the editor discards them.")
                            .arg(automation_name, document->last_save_error()),
                        QMessageBox::NoButton, this);
        QPushButton *keep = box.addButton(QStringLiteral("Keep editing"), QMessageBox::RejectRole);
        QPushButton *discard = box.addButton(QStringLiteral("Discard changes"), QMessageBox::DestructiveRole);
        box.setDefaultButton(keep);
        const int answer = DialogProvider::exec(box, box.windowTitle(), box.text());
        // The buttons are custom, so the clicked one is compared by pointer. When no button was
        // clicked, as when the answer comes from the dialog provider alone, the returned code
        // decides, and anything but Discard keeps the window open.
        const bool discarded = box.clickedButton() ? box.clickedButton() == discard : answer == QMessageBox::Discard;
        if (!discarded) {
            event->ignore();
            return;
        }
        // Remembered so that a further close event neither tries the save nor asks again.
        discarding_ = true;
    }
    // Reached only when the close really goes on; both refusals return earlier, so listeners never
    // hear of a close that was called off.
    emit closed();
    event->accept();
}
