/*
 * Turns a typed name into an automation file with an open editor. The button and the Return key
 * both lead to on_create_button_clicked(), which checks the name, writes the file, has the main
 * window reload its list, asks OpenEditors for the editor and shows it, then closes the main
 * window and this one. When the editor later emits closed, reopen_main_window() brings the main
 * window back. That return path and the editor's lifetime both hang on this object, so it has to
 * outlive its own close().
 */
#include "ui/newautomation_window.h"

#include "automation_manager/node_editor_window.h"
#include "automation_manager/open_editors.h"
#include "core/automation/automation_file.h"
#include "utils/dialog_provider.h"
#include "ui/enhanced_main_window.h"
#include "utils/screen_manager.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const WINDOW_STYLE = "background-color: #1e1e1e; color: white;";
const char *const LABEL_STYLE = "font-size: 18px; margin-left: 80px;";
const char *const INPUT_STYLE = R"(
QLineEdit {
    padding: 10px;
    border-radius: 6px;
    background-color: #2e2e2e;
    color: white;
    font-size: 14px;
}
)";
const char *const BUTTON_STYLE = R"(
QPushButton {
    background-color: #2e7d32;
    color: white;
    padding: 10px;
    border-radius: 6px;
    font-size: 14px;
}
QPushButton:hover {
    background-color: #388e3c;
}
)";

} // namespace

// The null parent makes this a top-level window that no other widget deletes. main_window is kept
// in a QPointer, so it reads as null once that window is destroyed.
NewAutomationWindow::NewAutomationWindow(EnhancedMainWindow *main_window)
    : QWidget(nullptr), main_window(main_window)
{
    setWindowTitle(QStringLiteral("Create New Automation"));
    const QSize size = ScreenManager::get_dialog_window_size(0.25, 0.15, 350, 150);
    const QPoint position = ScreenManager::calculate_window_position(size.width(), size.height(), true);
    setGeometry(position.x(), position.y(), size.width(), size.height());
    setStyleSheet(QString::fromUtf8(WINDOW_STYLE));

    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Enter Automation Name"), this);
    label->setStyleSheet(QString::fromUtf8(LABEL_STYLE));
    layout->addWidget(label);

    name_input = new QLineEdit(this);
    name_input->setStyleSheet(QString::fromUtf8(INPUT_STYLE));
    layout->addWidget(name_input);

    create_button = new QPushButton(QStringLiteral("Create"), this);
    create_button->setStyleSheet(QString::fromUtf8(BUTTON_STYLE));
    create_button->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(create_button);
    connect(create_button, &QPushButton::clicked, this, &NewAutomationWindow::on_create_button_clicked);

    setTabOrder(name_input, create_button);
    // Focus requested before the window is shown is remembered and takes effect when the window
    // becomes active.
    name_input->setFocus();
}

// The pointer is null if this window created no editor or the editor is already gone, and deleting
// null does nothing.
NewAutomationWindow::~NewAutomationWindow()
{
    // The editor is a top-level window of its own, so it is not a child widget.
    delete node_editor.data();
}

void NewAutomationWindow::on_create_button_clicked()
{
    // The trimmed name serves the check, the path and the file alike, so " Report " and "Report"
    // count as the same automation.
    const QString name = name_input->text().trimmed();
    const AutomationNameProblem problem = automation_name_problem(name);
    if (problem != AutomationNameProblem::None) {
        DialogProvider::warning(this, QStringLiteral("Invalid Input"), automation_name_problem_text(problem));
        return;
    }
    // Only the file counts here, not the names that files list.
    if (QFileInfo::exists(automation_file_path(name))) {
        DialogProvider::warning(this, QStringLiteral("Duplicate Name"),
                                QStringLiteral("An automation with this name already exists."));
        return;
    }

    QString reason;
    // Nothing else has changed yet at this point, so a failure leaves this window open with the
    // typed name, ready for another try.
    if (!create_automation_file(name, &reason)) {
        DialogProvider::critical(this, QStringLiteral("Error"),
                                 QStringLiteral("Failed to create automation file:\n%1").arg(reason));
        return;
    }

    if (main_window)
        main_window->load_automations();
    // An editor still open on this name (its file was deleted meanwhile) is
    // brought forward rather than doubled.
    bool created = false;
    NodeEditorWindow *editor = OpenEditors::open(name, &created);
    // Ownership is taken only of an editor that this call created; one that was already open stays
    // with its present owner. An earlier editor from this window is deleted first because
    // node_editor holds just one. With WA_DeleteOnClose off, closing the editor merely hides it,
    // and the destructor deletes it.
    if (created) {
        delete node_editor.data();
        node_editor = editor;
        node_editor->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // An editor that was already open may carry this connection from before; a second one would
    // run the slot twice for each close.
    connect(editor, &NodeEditorWindow::closed, this, &NewAutomationWindow::reopen_main_window,
            Qt::UniqueConnection);
    editor->show();
    // The editor is visible before the main window goes, so the application keeps running.
    if (main_window)
        main_window->close();
    close();
}

void NewAutomationWindow::keyPressEvent(QKeyEvent *event)
{
    // The field and the button leave Return and Escape to their window.
    switch (event->key()) {
    // Key_Return is the main key and Key_Enter the one on the keypad.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        on_create_button_clicked();
        return;
    case Qt::Key_Escape:
        event->accept();
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void NewAutomationWindow::reopen_main_window()
{
    if (main_window)
        main_window->show();
}
