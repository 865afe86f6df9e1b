#pragma once
// The application's main window: menu bar, movable tabs built lazily on first
// selection, status bar, and the home tab's automation library.

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QMenuBar;
class QStatusBar;
class QTabWidget;
class NewAutomationWindow;
class NodeEditorWindow;
class BrowseModelsWindow;
class ScheduledRuns;
struct AutomationRunOutcome;

class EnhancedMainWindow final : public QWidget {
    Q_OBJECT
public:
    EnhancedMainWindow();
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

    // ---- Home tab: the automation library (home_tab.cpp) ----
    void create_home_tab();
    void load_automations();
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

public slots:
    // Starts a scheduled run; true when it started (not skipped, not refused).
    bool run_scheduled_automation(const QString &automation_name);
    void show_import_dialog();
    void show_export_dialog();
    void open_browse_models_window();
    void show_about();
    // Opens automation_name in an editor, as a double-click in the library does.
    void open_automation(const QString &automation_name);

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
    void _build_menu_bar();
    void _add_tool_tabs();
    void _connect_tab_changes(bool attach);

    void _load_templates_tab(int index);
    void _load_scheduler_tab(int index, bool make_current = true);
    void _load_debug_tab(int index);
    void _load_performance_tab(int index);
    void _load_export_import_tab(int index);
    void _load_models_tab(int index);
    // Swaps the placeholder at index for widget, keeping icon and text.
    void _install_tool(int index, const QString &key, QWidget *widget, bool make_current = true);
    // A finished scheduled run's outputs reach the document of an editor
    // that has the automation open.
    void _deliver_run_outputs_to_editor(const AutomationRunOutcome &outcome);
    // A scheduled run's result: into the notifications and the scheduler's "Last Result".
    void _report_scheduled_run(const QString &automation_name, const QString &text);
    // Ended downloads go into the notifications.
    void _report_downloads();
    // Whether the latest scheduled start of each automation really started.
    QHash<QString, bool> last_start_started_;
};
