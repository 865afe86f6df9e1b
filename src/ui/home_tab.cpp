// The home tab of the main window: the automation library. Lists the
// automation files, opens one in the editor, and renames, duplicates and
// deletes them from a context menu.
#include "ui/enhanced_main_window.h"
#include "browsemodels_manager/downloads_panel.h"

#include "automation_manager/node_editor_window.h"
#include "document/automation_document.h"
#include "automation_manager/open_editors.h"
#include "core/automation/automation_file.h"
#include "utils/dialog_provider.h"
#include "ui/newautomation_window.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

const char *const HOME_PAGE_STYLE = "background-color: #252526;";

const char *const TITLE_STYLE = "color: #ffffff;";
const char *const SUBTITLE_STYLE = "color: #a0a0a0; margin-bottom: 16px;";
const char *const HEADING_STYLE = "color: #ffffff; margin-top: 16px;";
const char *const HINT_STYLE = "color: #888888; margin-top: 8px;";

const char *const CREATE_BUTTON_STYLE = R"(
QPushButton {
    background-color: #0e639c;
    color: white;
    border: none;
    border-radius: 6px;
    padding: 12px 24px;
    text-align: left;
}
QPushButton:hover {
    background-color: #1177bb;
}
QPushButton:pressed {
    background-color: #0d5a8f;
}
)";

const char *const BROWSE_BUTTON_STYLE = R"(
QPushButton {
    background-color: #0d7d3a;
    color: white;
    border: none;
    border-radius: 6px;
    padding: 12px 24px;
    text-align: left;
}
QPushButton:hover {
    background-color: #0f9d4a;
}
QPushButton:pressed {
    background-color: #0b6d32;
}
)";

const char *const LIST_STYLE = R"(
QListWidget {
    border: 1px solid #3e3e42;
    border-radius: 6px;
    padding: 8px;
    background-color: #1e1e1e;
}
QListWidget::item {
    padding: 12px;
    border-bottom: 1px solid #2d2d30;
    border-radius: 4px;
    margin: 2px 0px;
}
QListWidget::item:hover {
    background-color: #2d2d30;
}
QListWidget::item:selected {
    background-color: #0e639c;
    color: #ffffff;
}
)";

QFont segoe_font(int point_size, int weight = QFont::Normal)
{
    QFont font(QStringLiteral("Segoe UI"), point_size);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QPushButton *make_action_button(const QString &text, const QIcon &icon, const char *style, QWidget *parent)
{
    auto *button = new QPushButton(icon, text, parent);
    button->setFont(segoe_font(12, 600));
    button->setMinimumHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString::fromUtf8(style));
    return button;
}

// Keys of the automation list, acting on the selected entry with the same
// dialogs as the double-click and the context menu: Return (or Enter) opens,
// F2 renames, Delete deletes.
class AutomationListKeys final : public QObject {
public:
    AutomationListKeys(EnhancedMainWindow *window, QListWidget *list) : QObject(list), window_(window), list_(list)
    {
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != list_ || event->type() != QEvent::KeyPress)
            return false;
        auto *key_event = static_cast<QKeyEvent *>(event);
        const int key = key_event->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_F2 && key != Qt::Key_Delete)
            return false;
        if ((key_event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // A held key acts once.
        if (key_event->isAutoRepeat())
            return true;
        QListWidgetItem *item = list_->currentItem();
        if (!item || !item->isSelected() || EnhancedMainWindow::is_placeholder_entry(item))
            return true;
        const QString name = item->text().trimmed();
        if (key == Qt::Key_F2)
            window_->rename_automation(name);
        else if (key == Qt::Key_Delete)
            window_->delete_automation(name);
        else
            window_->edit_automation(item);
        return true;
    }

private:
    EnhancedMainWindow *window_;
    QListWidget *list_;
};

} // namespace

void EnhancedMainWindow::create_home_tab()
{
    auto *page = new QWidget();
    // In the tab widget before it is filled: the first page of a tab widget is
    // shown as it goes in, which polishes and lays out all it holds then, and
    // again once the window shows at its real size.
    tab_widget->addTab(page, get_icon(QStringLiteral("home")), QStringLiteral(" Home"));
    page->setStyleSheet(QString::fromUtf8(HOME_PAGE_STYLE));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *title = new QLabel(QStringLiteral("Quorvel"), page);
    title->setFont(segoe_font(28, QFont::Bold));
    title->setStyleSheet(QString::fromUtf8(TITLE_STYLE));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto *subtitle = new QLabel(QStringLiteral("Visual Automation Platform"), page);
    subtitle->setFont(segoe_font(13));
    subtitle->setStyleSheet(QString::fromUtf8(SUBTITLE_STYLE));
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);

    auto *button_row = new QHBoxLayout();
    button_row->setSpacing(12);
    create_button = make_action_button(QStringLiteral("  Create New Automation"), get_icon(QStringLiteral("plus-circle")),
                                       CREATE_BUTTON_STYLE, page);
    connect(create_button, &QPushButton::clicked, this, &EnhancedMainWindow::create_new_automation);
    browse_button = make_action_button(QStringLiteral("  Browse Models"), get_icon(QStringLiteral("package")),
                                       BROWSE_BUTTON_STYLE, page);
    connect(browse_button, &QPushButton::clicked, this, &EnhancedMainWindow::open_browse_models_window);
    button_row->addWidget(create_button);
    button_row->addWidget(browse_button);
    layout->addLayout(button_row);

    auto *heading = new QLabel(QStringLiteral("Your Automations"), page);
    heading->setFont(segoe_font(14, QFont::DemiBold));
    heading->setStyleSheet(QString::fromUtf8(HEADING_STYLE));
    layout->addWidget(heading);

    automation_list = new QListWidget(page);
    automation_list->setFont(segoe_font(12));
    automation_list->setStyleSheet(QString::fromUtf8(LIST_STYLE));
    new AutomationListKeys(this, automation_list);
    layout->addWidget(automation_list);

    auto *hint = new QLabel(QStringLiteral("Double-click to edit an automation"), page);
    hint->setToolTip(QStringLiteral("Keys: Return opens, F2 renames, Delete deletes the selected automation"));
    hint->setFont(segoe_font(11));
    hint->setStyleSheet(QString::fromUtf8(HINT_STYLE));
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
}

bool EnhancedMainWindow::is_placeholder_entry(const QListWidgetItem *item)
{
    return item && item->data(PLACEHOLDER_ROLE).toBool();
}

QStringList EnhancedMainWindow::fetch_automations() const
{
    return list_automation_names(AUTOMATIONS_DIR());
}

void EnhancedMainWindow::load_automations()
{
    // What is listed now is newer than what a listing still under way would bring.
    if (listing_stop_)
        listing_stop_->store(true);
    listing_stop_.reset();
    listing_waiting_.reset();
    automation_list->clear();
    status_bar->showMessage(QStringLiteral("Loading automations..."));
    _show_listing(fetch_automations());
}

void EnhancedMainWindow::load_automations_in_background()
{
    if (listing_stop_)
        listing_stop_->store(true);
    status_bar->showMessage(QStringLiteral("Loading automations..."));
    listing_stop_ = std::make_shared<std::atomic_bool>(false);
    if (painted_) {
        _start_listing(listing_stop_);
        return;
    }
    // Started once the window's first paint is done: reading a large library
    // beside the start-up would take the processor from the window's first frame.
    listing_waiting_ = listing_stop_;
    installEventFilter(this);
}

void EnhancedMainWindow::_start_listing(const std::shared_ptr<std::atomic_bool> &stop)
{
    const QPointer<EnhancedMainWindow> self(this);
    QThreadPool::globalInstance()->start([stop, self, directory = AUTOMATIONS_DIR()] {
        QStringList names = list_automation_names(directory, *stop);
        if (stop->load())
            return;
        QMetaObject::invokeMethod(
            qApp,
            [stop, self, names = std::move(names)] {
                // A newer listing, or the window's end, has made this one moot.
                if (!self || stop->load() || self->listing_stop_ != stop)
                    return;
                self->listing_stop_.reset();
                self->_show_listing(names);
            },
            Qt::QueuedConnection);
    });
}

bool EnhancedMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        removeEventFilter(this);
        // Right after this paint is on screen, not inside it; unless a listing
        // made since (load_automations) has taken its place.
        QTimer::singleShot(0, this, [this] {
            // First of the status bar's permanent widgets, as when made with the window.
            if (!status_bar->findChild<DownloadsIndicator *>())
                status_bar->insertPermanentWidget(0, new DownloadsIndicator(status_bar));
            const std::shared_ptr<std::atomic_bool> waiting = std::exchange(listing_waiting_, nullptr);
            if (waiting && waiting == listing_stop_)
                _start_listing(waiting);
        });
    }
    return QWidget::eventFilter(watched, event);
}

void EnhancedMainWindow::_show_listing(const QStringList &names)
{
    automation_list->clear();
    if (names.isEmpty()) {
        auto *placeholder = new QListWidgetItem(QStringLiteral("No automations found. Create your first!"));
        placeholder->setFlags(Qt::NoItemFlags);
        placeholder->setFont(segoe_font(12));
        placeholder->setData(PLACEHOLDER_ROLE, true);
        automation_list->addItem(placeholder);
        status_bar->showMessage(QStringLiteral("Ready"));
        return;
    }

    const QIcon file_icon = get_icon(QStringLiteral("file"));
    const QFont font = segoe_font(12);
    // One layout of the view for the whole list rather than one per entry.
    automation_list->setUpdatesEnabled(false);
    for (const QString &name : names) {
        auto *item = new QListWidgetItem(file_icon, QStringLiteral(" ") + name);
        item->setFont(font);
        automation_list->addItem(item);
    }
    automation_list->setUpdatesEnabled(true);
    status_bar->showMessage(QStringLiteral("Loaded %1 automation(s)").arg(names.size()));
}

void EnhancedMainWindow::create_new_automation()
{
    status_bar->showMessage(QStringLiteral("Creating new automation..."));
    // Only the latest request's window is kept. An editor that the earlier window
    // opened and that is still open outlives it: it is destroyed when it closes,
    // and its close still brings the main window back.
    if (NewAutomationWindow *earlier = new_automation_window.data()) {
        if (NodeEditorWindow *editor = earlier->node_editor.data(); editor && editor->isVisible()) {
            earlier->node_editor = nullptr;
            editor->setAttribute(Qt::WA_DeleteOnClose);
            connect(editor, &NodeEditorWindow::closed, this, &QWidget::show);
        }
        delete earlier;
    }
    new_automation_window = new NewAutomationWindow(this);
    new_automation_window->show();
}

void EnhancedMainWindow::edit_automation(QListWidgetItem *item)
{
    if (!item || is_placeholder_entry(item))
        return;
    const QString name = item->text().trimmed();
    // A name taken from a file's `name` member may not be a usable file stem;
    // the editor would create or write its file outside the automations directory.
    const AutomationNameProblem problem = automation_name_problem(name);
    if (problem != AutomationNameProblem::None) {
        DialogProvider::warning(this, QStringLiteral("Invalid Input"), automation_name_problem_text(problem));
        return;
    }
    status_bar->showMessage(QStringLiteral("Opening: %1").arg(name));

    // An editor of another automation is not touched: it deletes itself when it
    // closes, and one still open (the main window came back through another
    // editor) stays open. An editor of this automation that is still open is
    // brought forward instead of a second one, which would overwrite its work.
    bool created = false;
    NodeEditorWindow *editor = OpenEditors::open(name, &created);
    if (created)
        editor->setAttribute(Qt::WA_DeleteOnClose);
    // Its close brings the main window back (and refreshes the list) whoever opened it.
    connect(editor, &NodeEditorWindow::closed, this, &EnhancedMainWindow::on_editor_closed, Qt::UniqueConnection);
    editor_window = editor;
    editor->show();
    hide();
}

void EnhancedMainWindow::on_editor_closed()
{
    show();
    load_automations();
}

void EnhancedMainWindow::show_automation_context_menu(const QPoint &position)
{
    QListWidgetItem *item = automation_list->itemAt(position);
    if (!item || is_placeholder_entry(item))
        return;
    const QString name = item->text().trimmed();

    // A popup rather than a blocking exec(): the menu deletes itself once closed.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("automation_context_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *rename_action = menu->addAction(QStringLiteral("Rename Automation"));
    QAction *duplicate_action = menu->addAction(QStringLiteral("Duplicate Automation"));
    menu->addSeparator();
    QAction *delete_action = menu->addAction(QStringLiteral("Delete Automation"));
    connect(rename_action, &QAction::triggered, this, [this, name] { rename_automation(name); });
    connect(duplicate_action, &QAction::triggered, this, [this, name] { duplicate_automation(name); });
    connect(delete_action, &QAction::triggered, this, [this, name] { delete_automation(name); });
    menu->popup(automation_list->viewport()->mapToGlobal(position));
}

namespace {
// Warns and returns true when new_name cannot be used: it is no usable file
// name, or (taken) another automation already has it.
bool refuse_new_name(QWidget *parent, const QString &new_name, bool taken)
{
    const AutomationNameProblem problem = automation_name_problem(new_name);
    if (problem != AutomationNameProblem::None) {
        DialogProvider::warning(parent, QStringLiteral("Invalid Input"), automation_name_problem_text(problem));
        return true;
    }
    if (taken) {
        DialogProvider::warning(parent, QStringLiteral("Duplicate Name"),
                                QStringLiteral("An automation named '%1' already exists.").arg(new_name));
        return true;
    }
    return false;
}

} // namespace

void EnhancedMainWindow::rename_automation(const QString &current_name)
{
    bool ok = false;
    const QString text = DialogProvider::get_text(this, QStringLiteral("Rename Automation"),
                                                  QStringLiteral("Enter new automation name:"), current_name, &ok);
    const QString new_name = text.trimmed();
    if (!ok || new_name.isEmpty() || new_name == current_name)
        return;

    // The new name's file may be the old file itself where letter case is ignored.
    const QString new_path = automation_file_path(new_name);
    const bool file_taken =
        QFileInfo::exists(new_path) && !same_file(automation_file_path(current_name), new_path);
    if (refuse_new_name(this, new_name, file_taken || fetch_automations().contains(new_name)))
        return;

    // An open document is the file's writer: whatever it holds is in the file
    // before the file moves, and it follows the file to its new name (its
    // editor with it).
    const std::shared_ptr<AutomationDocument> document =
        AutomationDocument::find_open(automation_file_path(current_name));
    if (document)
        document->save();
    QString reason;
    if (!_rename_automation_file(current_name, new_name, &reason)) {
        DialogProvider::critical(this, QStringLiteral("Rename Failed"),
                                 QStringLiteral("Failed to rename automation:\n%1").arg(reason));
        return;
    }
    if (document)
        document->follow_rename(automation_file_path(new_name));
    // Refreshed first, so that the outcome stays readable in the status bar.
    load_automations();
    status_bar->showMessage(QStringLiteral("Renamed '%1' to '%2'").arg(current_name, new_name));
}

void EnhancedMainWindow::duplicate_automation(const QString &automation_name)
{
    const QStringList listed = fetch_automations();
    const QString proposal = propose_duplicate_name(automation_name, listed);

    bool ok = false;
    const QString text = DialogProvider::get_text(this, QStringLiteral("Duplicate Automation"),
                                                  QStringLiteral("Enter name for duplicate:"), proposal, &ok);
    const QString new_name = text.trimmed();
    if (!ok || new_name.isEmpty())
        return;

    if (refuse_new_name(this, new_name,
                        listed.contains(new_name) || QFileInfo::exists(automation_file_path(new_name))))
        return;

    QString reason;
    if (!_duplicate_automation_file(automation_name, new_name, &reason)) {
        DialogProvider::critical(this, QStringLiteral("Duplicate Failed"),
                                 QStringLiteral("Failed to duplicate automation:\n%1").arg(reason));
        return;
    }
    load_automations();
    status_bar->showMessage(QStringLiteral("Duplicated '%1' as '%2'").arg(automation_name, new_name));
}

void EnhancedMainWindow::delete_automation(const QString &automation_name)
{
    const QMessageBox::StandardButton answer = DialogProvider::question(
        this, QStringLiteral("Delete Automation"),
        QStringLiteral("Are you sure you want to delete '%1'?\n\nThis action cannot be undone.").arg(automation_name),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // An editor of the automation closes first, so that nothing writes the
    // file again after it is gone; it may refuse (a run the user keeps).
    if (NodeEditorWindow *editor = OpenEditors::find(automation_name)) {
        if (!editor->close())
            return;
        DialogProvider::information(this, QStringLiteral("Automation Deleted"),
                                    QStringLiteral("'%1' was open in an editor; the editor has been closed.")
                                        .arg(automation_name));
    }
    QString reason;
    if (!_delete_automation_file(automation_name, &reason)) {
        DialogProvider::critical(this, QStringLiteral("Delete Failed"),
                                 QStringLiteral("Failed to delete automation:\n%1").arg(reason));
        return;
    }
    load_automations();
    status_bar->showMessage(QStringLiteral("Deleted automation '%1'").arg(automation_name));
}

bool EnhancedMainWindow::_rename_automation_file(const QString &old_name, const QString &new_name, QString *error)
{
    return rename_automation_file(old_name, new_name, error);
}

bool EnhancedMainWindow::_duplicate_automation_file(const QString &source_name, const QString &target_name,
                                                    QString *error)
{
    return duplicate_automation_file(source_name, target_name, error);
}

bool EnhancedMainWindow::_delete_automation_file(const QString &automation_name, QString *error)
{
    return delete_automation_file(automation_name, error);
}
