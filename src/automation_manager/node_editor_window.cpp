#include "automation_manager/node_editor_window.h"

#include "automation_manager/node_pallete.h"
#include "canvasmanager/canvas_widget.h"
#include "core/app_paths.h"
#include "core/automation_file.h"
#include "core/console_output.h"
#include "core/unreadable_file.h"
#include "utils/dialog_provider.h"
#include "utils/screen_manager.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QUndoStack>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

NodeEditorWindow::NodeEditorWindow(const QString &automation_name_, QWidget *parent)
    : QMainWindow(parent), automation_name(automation_name_)
{
    setWindowTitle(QStringLiteral("Editing Automation: %1").arg(automation_name));
    setGeometry(ScreenManager::get_editor_window_geometry().rect());
    setMinimumSize(ScreenManager::calculate_window_size(0.6, 0.6, 1000, 700));
    setStyleSheet(QStringLiteral("QMainWindow { background-color: #2a2a2a; color: white; }"));
    automation_data = load_automation();
    setup_ui();
    // Keys such as Space (panning) are the canvas's from the start, not the palette's search field's.
    canvas_widget->setFocus(Qt::OtherFocusReason);
    if (!load_error.isEmpty())
        handle_unusable_file();
}

void NodeEditorWindow::handle_unusable_file()
{
    // The canvas saves the whole file at the first change: a file it could not
    // read must not be replaced by an empty automation without a word.
    const QString path = automation_file_path(automation_name);
    const QFileInfo info(path);
    QString text;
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
    load_notice = text;
    // Told once the window is up, over it rather than before it appears.
    QTimer::singleShot(0, this, [this] {
        DialogProvider::warning(this, QStringLiteral("Automation File Unreadable"), load_notice);
    });
}

JsonObject NodeEditorWindow::load_automation()
{
    EditorLoadResult result = load_automation_for_editor(automation_name);
    load_error = result.ok ? QString() : result.error;
    if (result.ok)
        return std::move(result.data);
    console_print(QStringLiteral("Failed to read or initialize automation JSON: %1").arg(result.error));
    return JsonObject{{QStringLiteral("nodes"), JsonArray{}}, {QStringLiteral("connections"), JsonArray{}}};
}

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
    auto *title = new QLabel(QStringLiteral("Editing Automation: %1").arg(automation_name), central);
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
    title_row->addWidget(play_button, 0, Qt::AlignRight);
    connect(play_button, &QPushButton::clicked, this, &NodeEditorWindow::run_automation_with_cursor);
    right->addLayout(title_row);

    canvas_widget = new CanvasWidget(automation_name, automation_data, central);
    right->addWidget(canvas_widget, 1);
    layout->addLayout(right, 1);

    setCentralWidget(central);
    setup_undo_actions();
}

void NodeEditorWindow::setup_undo_actions()
{
    // The document's history: each undo and redo saves the file as the change did.
    QUndoStack *stack = canvas_widget->document()->undo_stack();
    undo_action = stack->createUndoAction(this, QStringLiteral("Undo"));
    undo_action->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z)});
    redo_action = stack->createRedoAction(this, QStringLiteral("Redo"));
    redo_action->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    for (QAction *action : {undo_action, redo_action}) {
        // Anywhere in the window; a focused text field keeps its own Ctrl+Z.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
}

void NodeEditorWindow::run_automation_with_cursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The busy cursor goes whether or not the run throws.
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    canvas_widget->run_all_nodes();
}

void NodeEditorWindow::closeEvent(QCloseEvent *event)
{
    emit closed();
    event->accept();
}
