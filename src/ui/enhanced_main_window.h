#pragma once
// The application's main window: menu bar, movable tabs built lazily on first
// selection, status bar, and the home tab's automation library.

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <atomic>
#include <memory>

class QListWidget;
class QListWidgetItem;
class QMenuBar;
class QStatusBar;
class QTabWidget;
class NewAutomationWindow;
class NodeEditorWindow;
class BrowseModelsWindow;
class ScheduledRuns;
class WorkInProgress;
class QuitOnSignals;
struct AutomationRunOutcome;

class EnhancedMainWindow final : public QWidget {
    Q_OBJECT
public:
    // When the home tab's automation list is filled: at once, in the
    // constructor, or by a listing on another thread that starts once the
    // window has painted itself (the program's start: the window's frame does
    // not wait for a large library to be read).
    enum class Listing { AtOnce, AfterFirstPaint };
    explicit EnhancedMainWindow(Listing listing = Listing::AtOnce);
    ~EnhancedMainWindow() override;

    static QIcon get_icon(const QString &icon_name);

    void switch_to_tab(const QString &text);
    int find_tab_index_by_text(const QString &text) const;

    QMenuBar *menu_bar = nullptr;
    QTabWidget *tab_widget = nullptr;
    QStatusBar *status_bar = nullptr;
    QHash<QString, QWidget *> _feature_widgets;
    // Tabs already handled by lazy loading, identified by their page widget so
    // the set stays right when tabs are dragged to new places.
    QSet<QWidget *> _loaded_tabs;
    QListWidget *automation_list = nullptr;

    QPointer<NewAutomationWindow> new_automation_window;
    QPointer<NodeEditorWindow> editor_window;
    QPointer<BrowseModelsWindow> browse_window;
    // Runs of scheduled automations, off the user-interface thread.
    ScheduledRuns *scheduled_runs = nullptr;
    // What quitting would cut off: it is named, stopped and waited for first.
    WorkInProgress *work_in_progress = nullptr;

    // Most a quit waits for stopped work to end before it goes on regardless.
    static constexpr int STOP_WAIT_MS = 10000;
    // True from a confirmed quit until the work has stopped ("Stopping…").
    bool is_stopping() const { return stopping_; }
    // SIGTERM, SIGINT and SIGHUP quit the way a confirmed Ctrl+Q does, without
    // asking; once stopped, quit_ready ends the event loop.
    void quit_on(QuitOnSignals &quit_signals);

    // ---- Home tab: the automation library (home_tab.cpp) ----
    void create_home_tab();
    // Lists the library now; a listing still running on another thread is dropped.
    void load_automations();
    // Lists the library on another thread, started once the window has painted
    // itself for the first time; the list is filled when the listing is done.
    void load_automations_in_background();
    // True while a listing of load_automations_in_background() is outstanding.
    bool is_listing() const { return listing_stop_ != nullptr; }
    QStringList fetch_automations() const;
    bool _rename_automation_file(const QString &old_name, const QString &new_name, QString *error = nullptr);
    bool _duplicate_automation_file(const QString &source_name, const QString &target_name,
                                    QString *error = nullptr);
    bool _delete_automation_file(const QString &automation_name, QString *error = nullptr);
    // Item data role that marks the placeholder entry of an empty list.
    static constexpr int PLACEHOLDER_ROLE = Qt::UserRole + 1;
    static bool is_placeholder_entry(const QListWidgetItem *item);
    class QPushButton *create_button = nullptr;
    class QPushButton *browse_button = nullptr;

signals:
    // The work is stopped and the window closed: the application may end.
    void quit_ready();

public slots:
    // Quits as a confirmed Ctrl+Q does: stops the work, then closes.
    void quit_without_asking();
    // Starts a scheduled run; true when it started or was queued (not skipped, not refused).
    bool run_scheduled_automation(const QString &automation_name);
    void show_import_dialog();
    void show_export_dialog();
    void open_browse_models_window();
    void show_about();
    // Opens automation_name in an editor, as a double-click in the library does.
    void open_automation(const QString &automation_name);
    // A template's "Use": a node with its script goes into the open editor, or
    // into a new automation named after it (opened) when no editor is open.
    void use_template(const QString &name, const QString &code);

    // Home tab slots (home_tab.cpp).
    void create_new_automation();
    void edit_automation(QListWidgetItem *item);
    void on_editor_closed();
    void show_automation_context_menu(const QPoint &position);
    void rename_automation(const QString &current_name);
    void duplicate_automation(const QString &automation_name);
    void delete_automation(const QString &automation_name);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void _on_tab_changed(int index);

private:
    // Keeps the window with "Stopping…", stops the work and closes once it has
    // ended (or STOP_WAIT_MS passed). False, doing nothing, when nothing is in progress.
    bool _begin_stopping();
    void _finish_quit();
    bool stopping_ = false;
    bool quit_confirmed_ = false;

    void _build_menu_bar();
    void _add_tool_tabs();
    void _connect_tab_changes(bool attach);

    void _load_templates_tab(int index);
    void _load_scheduler_tab(int index, bool make_current = true);
    void _load_debug_tab(int index);
    void _load_history_tab(int index);
    // "Open automation" and "Run again" of the History tab.
    void _open_automation_from_history(const QString &automation_name, bool run);
    void _load_performance_tab(int index);
    void _load_export_import_tab(int index);
    void _load_models_tab(int index);
    // Swaps the placeholder at index for widget, keeping icon and text.
    void _install_tool(int index, const QString &key, QWidget *widget, bool make_current = true);
    // Hands a scheduled run's outputs to the open document of its automation; false when none is open.
    bool _deliver_run_outputs_to_editor(const AutomationRunOutcome &outcome);
    // A scheduled run's result: into the notifications and the scheduler's "Last Result".
    void _report_scheduled_run(const QString &automation_name, const QString &text);
    // Ended downloads go into the notifications.
    void _report_downloads();
    // The library's names into the list (the placeholder entry when there are none).
    void _show_listing(const QStringList &names);
    // The listing in the background: set to stop it; null when none is running.
    std::shared_ptr<std::atomic_bool> listing_stop_;
    // The background listing asked for before the window's first paint, which starts it.
    std::shared_ptr<std::atomic_bool> listing_waiting_;
    void _start_listing(const std::shared_ptr<std::atomic_bool> &stop);
    bool painted_ = false;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Whether the latest scheduled start of each automation really started.
    QHash<QString, bool> last_start_started_;
};
