#include "ui/enhanced_main_window.h"

#include "browsemodels_manager/browse_models_window.h"
#include "browsemodels_manager/downloads_panel.h"
#include "core/base/app_paths.h"
#include "core/automation/automation_file.h"
#include "core/base/console_output.h"
#include "core/ollama/ollama_downloads.h"
#include "core/run/scheduled_run.h"
#include "core/history/history_recorder.h"
#include "document/automation_document.h"
#include "core/run/schedules.h"
#include "features/debug_console.h"
#include "features/export_import.h"
#include "features/model_manager.h"
#include "features/node_templates.h"
#include "features/performance_monitor.h"
#include "features/run_history_view.h"
#include "features/workflow_scheduler.h"
#include "automation_manager/node_editor_window.h"
#include "automation_manager/open_editors.h"
#include "utils/dialog_provider.h"
#include "utils/lazy_icon.h"
#include "utils/notifications.h"
#include "ui/newautomation_window.h"
#include "ui/placeholder_widget.h"
#include "ui/work_in_progress.h"
#include "utils/startup.h"
#include "utils/screen_manager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace {

const char *const MAIN_WINDOW_STYLE = R"(
QWidget {
    background-color: #1e1e1e;
    color: #e0e0e0;
    font-family: 'Segoe UI', 'Roboto', sans-serif;
}
QMenuBar {
    background-color: #2d2d30;
    color: #e0e0e0;
    border-bottom: 1px solid #3e3e42;
    padding: 4px;
}
QMenuBar::item {
    padding: 8px 14px;
    border-radius: 4px;
}
QMenuBar::item:selected {
    background-color: #3e3e42;
}
QStatusBar {
    background-color: #2d2d30;
    color: #a0a0a0;
    border-top: 1px solid #3e3e42;
}
QStatusBar QSizeGrip {
    background-color: transparent;
}
QTabWidget::pane {
    border: 1px solid #3e3e42;
    border-radius: 4px;
    background-color: #252526;
}
QTabBar::tab {
    background-color: #2d2d30;
    color: #a0a0a0;
    padding: 10px 20px;
    border-top-left-radius: 4px;
    border-top-right-radius: 4px;
    margin-right: 2px;
    font-weight: 500;
}
QTabBar::tab:selected {
    background-color: #252526;
    color: #ffffff;
    border-bottom: 2px solid #007acc;
}
QTabBar::tab:hover:!selected {
    background-color: #3e3e42;
}
)";

const char *const ABOUT_STYLE = R"(
QMessageBox {
    background-color: #252526;
}
QMessageBox QLabel {
    color: #e0e0e0;
    min-width: 400px;
}
QPushButton {
    background-color: #0e639c;
    color: white;
    border: none;
    border-radius: 4px;
    padding: 6px 16px;
    min-width: 70px;
}
QPushButton:hover {
    background-color: #1177bb;
}
)";

struct ToolTab {
    const char *text;
    const char *icon;
    const char *feature_name;
};

const ToolTab TOOL_TABS[] = {
    {" Templates", "file-text", "Node Templates"},
    {" Scheduler", "clock", "Workflow Scheduler"},
    {" Debug", "terminal", "Debug Console"},
    {" History", "list", "Run History"},
    {" Performance", "activity", "Performance Monitor"},
    {" Export/Import", "package", "Export/Import Manager"},
    {" Local Models", "database", "Local Models Manager"},
};

} // namespace

EnhancedMainWindow::EnhancedMainWindow(Listing listing)
{
    setWindowTitle(QStringLiteral("Quorvel - Visual Automation Platform"));
    const WindowGeometry geometry = ScreenManager::get_main_window_geometry();
    setGeometry(geometry.x, geometry.y, geometry.width, geometry.height);
    setStyleSheet(QString::fromUtf8(MAIN_WINDOW_STYLE));

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    _build_menu_bar();
    layout->addWidget(menu_bar);

    // Exists before the home tab so that the tab can write into it.
    status_bar = new QStatusBar(this);
    status_bar->showMessage(QStringLiteral("Ready"));
    // The downloads indicator shows only while a download runs, which none
    // does when the program starts: there it is made after the first paint,
    // in the same place (see eventFilter).
    if (listing == Listing::AtOnce || DownloadRegistry::instance().running_count() > 0)
        status_bar->addPermanentWidget(new DownloadsIndicator(status_bar));
    // The results list every window shares; the latest also shows as the message.
    NotificationBell::install(status_bar);

    tab_widget = new QTabWidget(this);
    tab_widget->setMovable(true);
    layout->addWidget(tab_widget);

    create_home_tab();
    if (listing == Listing::AtOnce)
        load_automations();
    else
        load_automations_in_background();
    _add_tool_tabs();
    layout->addWidget(status_bar);

    if (automation_list) {
        connect(automation_list, &QListWidget::itemDoubleClicked, this, &EnhancedMainWindow::edit_automation);
        automation_list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(automation_list, &QListWidget::customContextMenuRequested, this,
                &EnhancedMainWindow::show_automation_context_menu);
    }
    // Connected last, so the home tab becoming current above triggers nothing.
    _connect_tab_changes(true);

    scheduled_runs = new ScheduledRuns(this);
    connect(scheduled_runs, &ScheduledRuns::status_message, status_bar,
            [this](const QString &text) { status_bar->showMessage(text); });
    // Each result goes into the notifications (and so the status bar of every
    // window): several runs ending together each keep their line.
    connect(scheduled_runs, &ScheduledRuns::run_reported, this, &EnhancedMainWindow::_report_scheduled_run);
    _report_downloads();
    scheduled_runs->set_outputs_taker(
        [this](const AutomationRunOutcome &outcome) { return _deliver_run_outputs_to_editor(outcome); });
    work_in_progress = new WorkInProgress(this);
    work_in_progress->set_scheduled_runs(scheduled_runs);
    connect(scheduled_runs, &ScheduledRuns::run_finished, this, &record_scheduled_run_in_history);
    connect(scheduled_runs, &ScheduledRuns::run_not_started, this, &record_scheduled_run_in_history);
    // Enabled schedules fire after a restart without anyone opening their tab.
    if (schedules_file_has_enabled_schedule()) {
        const int index = find_tab_index_by_text(QStringLiteral(" Scheduler"));
        if (index >= 0) {
            _loaded_tabs.insert(tab_widget->widget(index));
            _load_scheduler_tab(index, false);
        }
    }
}

EnhancedMainWindow::~EnhancedMainWindow()
{
    // A listing still reading the library stops; its result finds no window.
    if (listing_stop_)
        listing_stop_->store(true);
    // The runs still going hand their outputs to this window's editors as they
    // stop: they end while this is still a whole main window, not among its
    // children once only the QWidget part is left.
    delete scheduled_runs;
    // Top-level windows opened from here have no parent; close what is left.
    delete new_automation_window.data();
    delete editor_window.data();
    delete browse_window.data();
}

QIcon EnhancedMainWindow::get_icon(const QString &icon_name)
{
    // Read when first drawn: most menu icons are never shown in a session.
    return lazy_icon(resource_path(QStringLiteral("assets/icons/%1.svg").arg(icon_name)));
}

void EnhancedMainWindow::_build_menu_bar()
{
    menu_bar = new QMenuBar(this);

    QMenu *file_menu = menu_bar->addMenu(QStringLiteral("File"));
    QAction *new_action = file_menu->addAction(get_icon(QStringLiteral("plus")), QStringLiteral(" New Automation"));
    new_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    connect(new_action, &QAction::triggered, this, &EnhancedMainWindow::create_new_automation);
    file_menu->addSeparator();
    QAction *import_action =
        file_menu->addAction(get_icon(QStringLiteral("download")), QStringLiteral(" Import Workflows"));
    import_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+I")));
    connect(import_action, &QAction::triggered, this, &EnhancedMainWindow::show_import_dialog);
    QAction *export_action =
        file_menu->addAction(get_icon(QStringLiteral("upload")), QStringLiteral(" Export Workflows"));
    export_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    connect(export_action, &QAction::triggered, this, &EnhancedMainWindow::show_export_dialog);
    file_menu->addSeparator();
    QAction *exit_action = file_menu->addAction(get_icon(QStringLiteral("x")), QStringLiteral(" Exit"));
    exit_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(exit_action, &QAction::triggered, this, &QWidget::close);

    // Shortcuts work even while the menu bar has no focus.
    for (QAction *action : {new_action, import_action, export_action, exit_action})
        addAction(action);

    QMenu *tools_menu = menu_bar->addMenu(QStringLiteral("Tools"));
    const std::pair<const char *, const char *> tools[] = {
        {" Node Templates", " Templates"},
        {" Workflow Scheduler", " Scheduler"},
        {" Debug Console", " Debug"},
        {" Performance Monitor", " Performance"},
    };
    const char *tool_icons[] = {"file-text", "clock", "terminal", "activity"};
    int i = 0;
    for (const auto &[entry, tab] : tools) {
        QAction *action = tools_menu->addAction(get_icon(QString::fromLatin1(tool_icons[i++])),
                                                QString::fromLatin1(entry));
        const QString tab_text = QString::fromLatin1(tab);
        connect(action, &QAction::triggered, this, [this, tab_text] { switch_to_tab(tab_text); });
    }

    QMenu *help_menu = menu_bar->addMenu(QStringLiteral("Help"));
    QAction *about_action = help_menu->addAction(get_icon(QStringLiteral("info")), QStringLiteral(" About Quorvel"));
    connect(about_action, &QAction::triggered, this, &EnhancedMainWindow::show_about);
}

void EnhancedMainWindow::_add_tool_tabs()
{
    // Each insertion lays the whole bar out again (to find the tab under the
    // pointer), measuring every label: the labels and icons go on once all the
    // tabs are in, when the bar is laid out once.
    QList<int> indices;
    for (const ToolTab &tab : TOOL_TABS)
        indices.append(tab_widget->addTab(new PlaceholderWidget(QString::fromLatin1(tab.feature_name)), QString()));
    for (qsizetype i = 0; i < indices.size(); ++i) {
        tab_widget->setTabIcon(indices[i], get_icon(QString::fromLatin1(TOOL_TABS[i].icon)));
        tab_widget->setTabText(indices[i], QString::fromLatin1(TOOL_TABS[i].text));
    }
}

void EnhancedMainWindow::_connect_tab_changes(bool attach)
{
    if (attach)
        connect(tab_widget, &QTabWidget::currentChanged, this, &EnhancedMainWindow::_on_tab_changed);
    else
        disconnect(tab_widget, &QTabWidget::currentChanged, this, &EnhancedMainWindow::_on_tab_changed);
}

void EnhancedMainWindow::_on_tab_changed(int index)
{
    if (index < 0)
        return;
    QWidget *page = tab_widget->widget(index);
    if (!page || _loaded_tabs.contains(page))
        return;
    const QString text = tab_widget->tabText(index);
    // Recorded before loading: the loader replaces the page, and the new page
    // is recorded too, so neither is ever handled again.
    _loaded_tabs.insert(page);
    if (text.contains(QLatin1String("Templates")))
        _load_templates_tab(index);
    else if (text.contains(QLatin1String("Scheduler")))
        _load_scheduler_tab(index);
    else if (text.contains(QLatin1String("Debug")))
        _load_debug_tab(index);
    else if (text.contains(QLatin1String("History")))
        _load_history_tab(index);
    else if (text.contains(QLatin1String("Performance")))
        _load_performance_tab(index);
    else if (text.contains(QLatin1String("Export/Import")))
        _load_export_import_tab(index);
    else if (text.contains(QLatin1String("Local Models")))
        _load_models_tab(index);
}

void EnhancedMainWindow::_install_tool(int index, const QString &key, QWidget *widget, bool make_current)
{
    _connect_tab_changes(false);
    _feature_widgets.insert(key, widget);
    const QIcon icon = tab_widget->tabIcon(index);
    const QString text = tab_widget->tabText(index);
    QWidget *placeholder = tab_widget->widget(index);
    tab_widget->removeTab(index);
    _loaded_tabs.remove(placeholder);
    delete placeholder;
    tab_widget->insertTab(index, widget, icon, text);
    _loaded_tabs.insert(widget);
    if (make_current)
        tab_widget->setCurrentIndex(index);
    _connect_tab_changes(true);
}

void EnhancedMainWindow::_load_templates_tab(int index)
{
    auto *templates = new NodeTemplateWidget();
    connect(templates, &NodeTemplateWidget::use_template_requested, this, &EnhancedMainWindow::use_template);
    _install_tool(index, QStringLiteral("templates"), templates);
}

void EnhancedMainWindow::_load_scheduler_tab(int index, bool make_current)
{
    auto *scheduler = new WorkflowScheduler();
    connect(scheduler, &WorkflowScheduler::schedule_triggered, this, &EnhancedMainWindow::run_scheduled_automation);
    // "Runs" counts the runs that started, not those skipped or refused.
    scheduler->start_verdict = [this](const QString &automation_name) {
        return last_start_started_.value(automation_name.trimmed(), false);
    };
    // Problems with the schedules file go to the notifications; opening one shows the tab.
    QPointer<EnhancedMainWindow> self(this);
    connect(scheduler, &WorkflowScheduler::status_message, this, [self](const QString &text) {
        const bool problem = !text.startsWith(QLatin1String("Schedules reloaded"));
        notifications()->notify(text, problem ? Notification::Level::Warning : Notification::Level::Info, [self] {
            if (!self)
                return;
            self->show();
            self->raise();
            self->switch_to_tab(QStringLiteral(" Scheduler"));
        });
    });
    _install_tool(index, QStringLiteral("scheduler"), scheduler, make_current);
}

void EnhancedMainWindow::_load_debug_tab(int index)
{
    _install_tool(index, QStringLiteral("debug"), new DebugConsole());
}

void EnhancedMainWindow::_load_history_tab(int index)
{
    auto *history = new RunHistoryView();
    connect(history, &RunHistoryView::open_automation_requested, this,
            [this](const QString &name) { _open_automation_from_history(name, false); });
    connect(history, &RunHistoryView::run_again_requested, this,
            [this](const QString &name) { _open_automation_from_history(name, true); });
    _install_tool(index, QStringLiteral("history"), history);
}

void EnhancedMainWindow::_open_automation_from_history(const QString &automation_name, bool run)
{
    // The same way as a double click in the library; a run starts in the
    // editor, where its progress shows on the nodes.
    QListWidgetItem item(automation_name);
    edit_automation(&item);
    if (run && editor_window && editor_window->isVisible() && !editor_window->run_in_progress())
        editor_window->start_run();
}

void EnhancedMainWindow::_load_performance_tab(int index)
{
    _install_tool(index, QStringLiteral("performance"), new PerformanceMonitor());
}

void EnhancedMainWindow::_load_export_import_tab(int index)
{
    auto *manager = new ExportImportManager();
    // Imported automations show in the library at once.
    QPointer<EnhancedMainWindow> self(this);
    connect(manager, &ExportImportManager::workflows_imported, this, [this, self] {
        load_automations();
        notifications()->notify(QStringLiteral("Workflows imported into the library"), Notification::Level::Success,
                                [self] {
                                    if (!self)
                                        return;
                                    self->show();
                                    self->raise();
                                    self->switch_to_tab(QStringLiteral(" Home"));
                                });
    });
    _install_tool(index, QStringLiteral("export_import"), manager);
    work_in_progress->set_transfers(manager);
}

void EnhancedMainWindow::_load_models_tab(int index)
{
    auto *models = new ModelManagerWidget();
    connect(models, &ModelManagerWidget::downloads_requested, this, [] { DownloadsPanel::show_panel(); });
    _install_tool(index, QStringLiteral("models"), models);
}

int EnhancedMainWindow::find_tab_index_by_text(const QString &text) const
{
    for (int i = 0; i < tab_widget->count(); ++i)
        if (tab_widget->tabText(i) == text)
            return i;
    return -1;
}

void EnhancedMainWindow::switch_to_tab(const QString &text)
{
    const int index = find_tab_index_by_text(text);
    if (index < 0) {
        status_bar->showMessage(QStringLiteral("Tab '%1' not found").arg(text));
        return;
    }
    tab_widget->setCurrentIndex(index);
    // Selecting the tab that is already current emits no change; build it anyway.
    _on_tab_changed(tab_widget->currentIndex());
}

bool EnhancedMainWindow::run_scheduled_automation(const QString &automation_name)
{
    if (stopping_)
        return false; // quitting: nothing new starts
    status_bar->showMessage(QStringLiteral("Running: %1").arg(automation_name));
    console_print(QStringLiteral("Running scheduled automation: %1").arg(automation_name));
    // Runs on a worker; the notifications say how it went (or that it was skipped).
    const ScheduledRuns::Start start = scheduled_runs->start(automation_name);
    // A queued run starts once a place is free: it counts as started.
    const bool started = start == ScheduledRuns::Start::Started || start == ScheduledRuns::Start::Queued;
    last_start_started_.insert(automation_name.trimmed(), started);
    return started;
}

void EnhancedMainWindow::_report_scheduled_run(const QString &automation_name, const QString &text)
{
    const Notification::Level level = text.startsWith(QLatin1String("Finished"))  ? Notification::Level::Success
                                      : text.startsWith(QLatin1String("Failed"))  ? Notification::Level::Error
                                      : text.startsWith(QLatin1String("Skipped")) ? Notification::Level::Warning
                                                                                  : Notification::Level::Info;
    QPointer<EnhancedMainWindow> self(this);
    notifications()->notify(text, level, [self, automation_name] {
        if (self)
            self->open_automation(automation_name);
    });
    if (auto *scheduler = qobject_cast<WorkflowScheduler *>(_feature_widgets.value(QStringLiteral("scheduler"))))
        scheduler->set_last_result(automation_name, text);
}

void EnhancedMainWindow::_report_downloads()
{
    // Downloads end while the browse window, the downloads panel or nothing shows them.
    connect(&DownloadRegistry::instance(), &DownloadRegistry::download_ended, this,
            [](Download *download, bool success) {
                if (!download)
                    return;
                const QString reference = download->reference();
                const bool cancelled = download->state() == Download::State::Cancelled;
                const QString text = success     ? QStringLiteral("Downloaded: %1").arg(reference)
                                     : cancelled ? QStringLiteral("Download cancelled: %1").arg(reference)
                                                 : QStringLiteral("Download failed: %1").arg(reference);
                notifications()->notify(text,
                                        success     ? Notification::Level::Success
                                        : cancelled ? Notification::Level::Info
                                                    : Notification::Level::Error,
                                        [] { DownloadsPanel::show_panel(); });
            });
}

void EnhancedMainWindow::open_automation(const QString &automation_name)
{
    // Through the library's own path, which refuses names that cannot be files.
    QListWidgetItem item(automation_name);
    edit_automation(&item);
}

void EnhancedMainWindow::use_template(const QString &name, const QString &code)
{
    // The editor last opened from here, else any open one.
    NodeEditorWindow *editor = editor_window && editor_window->isVisible() ? editor_window.data() : nullptr;
    for (NodeEditorWindow *open : OpenEditors::all()) {
        if (!editor && open->isVisible())
            editor = open;
    }
    if (!editor) {
        const QStringList taken = list_automation_names();
        const QString base = is_valid_automation_name(name) ? name : QStringLiteral("Template");
        QString automation = base;
        for (int n = 2; taken.contains(automation, Qt::CaseInsensitive); ++n)
            automation = QStringLiteral("%1 %2").arg(base).arg(n);
        QString reason;
        if (!create_automation_file(automation, &reason)) {
            DialogProvider::critical(this, QStringLiteral("Error"),
                                     QStringLiteral("Failed to create automation file:\n%1").arg(reason));
            return;
        }
        open_automation(automation);
        editor = OpenEditors::find(automation);
        if (!editor)
            return;
    }
    if (!editor->add_template_node(name, code).isEmpty())
        status_bar->showMessage(QStringLiteral("Added %1 to %2").arg(name, editor->automation_name));
    OpenEditors::bring_forward(editor);
}

bool EnhancedMainWindow::_deliver_run_outputs_to_editor(const AutomationRunOutcome &outcome)
{
    // An open document of the automation is the file's one writer in this
    // process: the outputs go in as one undoable step, merged by node id and
    // saved by it, so the editor shows them and nothing overwrites them.
    const std::shared_ptr<AutomationDocument> document = AutomationDocument::find_open(outcome.path);
    if (!document)
        return false;
    if (!outcome.outputs_by_id.empty())
        document->set_run_outputs(outcome.outputs_by_id);
    return document->last_save_error().isEmpty();
}

void EnhancedMainWindow::show_import_dialog()
{
    switch_to_tab(QStringLiteral(" Export/Import"));
    status_bar->showMessage(QStringLiteral("Import workflows"));
}

void EnhancedMainWindow::show_export_dialog()
{
    switch_to_tab(QStringLiteral(" Export/Import"));
    status_bar->showMessage(QStringLiteral("Export workflows"));
}

void EnhancedMainWindow::open_browse_models_window()
{
    // Said while the window comes up, not for as long as the main window lives.
    status_bar->showMessage(QStringLiteral("Opening Browse Models..."), 4000);
    delete browse_window.data();
    browse_window = new BrowseModelsWindow();
    browse_window->setAttribute(Qt::WA_DeleteOnClose, false);
    browse_window->show();
}

void EnhancedMainWindow::show_about()
{
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About Quorvel"));
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral(
        "<div style='text-align: center;'>"
        "<h2 style='color: #0e639c;'>Quorvel</h2>"
        "<p style='color: #888;'>Visual Automation Platform</p>"
        "<p><b>Version:</b> 2.0</p>"
        "<hr style='border: 1px solid #3e3e42; margin: 16px 0;'>"
        "<p style='text-align: left;'><b>Features:</b></p>"
        "<ul style='text-align: left; color: #a0a0a0;'>"
        "<li>Node Templates</li>"
        "<li>Workflow Scheduler</li>"
        "<li>Debug Console</li>"
        "<li>Performance Monitor</li>"
        "<li>Export/Import System</li>"
        "<li>Local Models Manager</li>"
        "</ul>"
        "</div>"));
    box.setStyleSheet(QString::fromUtf8(ABOUT_STYLE));
    DialogProvider::exec(box, box.windowTitle(), box.text());
}

void EnhancedMainWindow::closeEvent(QCloseEvent *event)
{
    if (stopping_) {
        event->ignore(); // closes by itself once the work has stopped
        return;
    }
    // Closing the last visible window quits, which would cut off work in progress: ask first.
    if (!quit_confirmed_) {
        const WorkCounts counts = work_in_progress->counts();
        const QWidgetList windows = QApplication::topLevelWidgets();
        const bool last = std::none_of(windows.cbegin(), windows.cend(), [this](const QWidget *window) {
            return window != this && window->isVisible() && !window->isMinimized()
                   && (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog);
        });
        if (counts.total() > 0 && last) {
            const bool yes = DialogProvider::question(this, QStringLiteral("Quit Quorvel"),
                                                      quit_with_work_question(counts),
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                             == QMessageBox::Yes;
            // Unless the work ended while the question was open, the window
            // stays with "Stopping…" and closes itself once it has stopped.
            if (!yes || _begin_stopping()) {
                event->ignore();
                return;
            }
            quit_confirmed_ = true;
        }
    }
    if (auto *monitor = qobject_cast<PerformanceMonitor *>(_feature_widgets.value(QStringLiteral("performance"))))
        monitor->stop_monitoring();
    // An export or import still running is let finish, never cut off.
    if (auto *transfer = qobject_cast<ExportImportManager *>(_feature_widgets.value(QStringLiteral("export_import"))))
        transfer->wait_for_workers();
    event->accept();
}

void EnhancedMainWindow::quit_without_asking()
{
    if (stopping_ || quit_confirmed_)
        return; // a second signal while stopping changes nothing
    if (!_begin_stopping())
        _finish_quit();
}

void EnhancedMainWindow::quit_on(QuitOnSignals &quit_signals)
{
    connect(&quit_signals, &QuitOnSignals::quit_requested, this, &EnhancedMainWindow::quit_without_asking);
    connect(this, &EnhancedMainWindow::quit_ready, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool EnhancedMainWindow::_begin_stopping()
{
    if (work_in_progress->idle())
        return false;
    stopping_ = true;
    status_bar->showMessage(QStringLiteral("Stopping\u2026"));
    // Nothing new is started from here while the work ends.
    tab_widget->setEnabled(false);
    menu_bar->setEnabled(false);
    work_in_progress->stop_all();
    const QDeadlineTimer deadline(STOP_WAIT_MS);
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll, deadline] {
        if (!work_in_progress->idle() && !deadline.hasExpired())
            return;
        poll->deleteLater();
        _finish_quit();
    });
    poll->start(50);
    return true;
}

void EnhancedMainWindow::_finish_quit()
{
    stopping_ = false;
    quit_confirmed_ = true;
    close();
    emit quit_ready();
}
