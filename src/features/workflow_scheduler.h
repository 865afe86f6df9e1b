#pragma once
// The scheduler tab: the list of schedules in a table, the 30-second check
// that fires the due ones, and the dialog that makes a new schedule.

#include "core/base/json_value.h"
#include "core/run/schedules.h"

#include <QDialog>
#include <QHash>
#include <functional>
#include <QIcon>
#include <QStringList>
#include <QWidget>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

// The tab that keeps the schedules, checks them every 30 seconds, and saves
// them to the schedules file after every change.
class WorkflowScheduler final : public QWidget {
    Q_OBJECT
public:
    // clock gives the current local time (tests inject their own);
    // schedules_file is relative to the working directory unless absolute.
    explicit WorkflowScheduler(QWidget *parent = nullptr, ScheduleClock clock = {},
                               const QString &schedules_file = schedules_file_path());

    std::vector<ScheduleItem> schedules;
    QTimer *timer = nullptr;
    QString _schedules_file;

    QTableWidget *schedules_table = nullptr;
    QPushButton *run_now_button = nullptr;
    QPushButton *edit_button = nullptr;
    QPushButton *toggle_button = nullptr;
    QPushButton *delete_button = nullptr;

    // Asked right after schedule_triggered whether the run it asked for
    // really started (not skipped, not refused): "Runs" counts only those.
    // Unset, every trigger counts.
    std::function<bool(const QString &automation_name)> start_verdict;
    // The outcome of the latest run of an automation ("Finished: ...",
    // "Failed: ...", "Skipped: ..."), shown in the "Last Result" column of
    // its schedules; kept for the session.
    void set_last_result(const QString &automation_name, const QString &result);
    QString last_result(const QString &automation_name) const { return last_results_.value(automation_name); }

    static QIcon get_icon(const QString &icon_name);
    void update_table();
    void add_schedule(const ScheduleItem &schedule);
    void update_next_run(ScheduleItem &schedule);
    void save_schedules();
    void load_schedules();
    static std::optional<ScheduleItem> _create_schedule_from_data(const JsonValue &data)
    {
        return create_schedule_from_data(data);
    }

    // The last problem with the schedules file told to the user; empty when none.
    const QString &last_file_problem() const { return last_problem_; }

public slots:
    void add_schedule_dialog();
    // Opens the schedule dialog filled in with the selected schedule and
    // applies what it gives back (also on a double-click of its row).
    void edit_selected();
    void check_schedules();
    void toggle_selected();
    // Asks first; deletes on Yes.
    void delete_selected();
    void run_selected_now();

signals:
    // A schedule came due (or Run Now); carries the automation's name.
    void schedule_triggered(const QString &automation_name);
    // A line for the status bar: a schedules file that could not be used,
    // was reloaded after a change on disk, or could not be written.
    void status_message(const QString &text);

private:
    void init_ui();
    // Reads the file again when it changed on disk since it was last read or
    // written (an import replaced it); true when it did.
    bool reload_if_changed();
    // The schedule of the table's current row, after making sure the list is
    // the file's; nullptr when there is none (or the list was just reloaded).
    ScheduleItem *selected_schedule(int *row = nullptr);
    void tell(const QString &text);

    bool verdict(const QString &automation_name) const
    {
        return !start_verdict || start_verdict(automation_name);
    }
    // Puts the fields of an edited schedule into the one at row.
    void apply_edit(int row, const ScheduleItem &edited);

    ScheduleClock clock_;
    SchedulesFile file_;
    QHash<QString, QString> last_results_;
    QString last_problem_;
    QString last_save_error_;
};

// The modal dialog that makes a new schedule.
class ScheduleDialog final : public QDialog {
    Q_OBJECT
public:
    // automation_names are offered as completions of the Automation field.
    explicit ScheduleDialog(QWidget *parent = nullptr, const QStringList &automation_names = {});

    QLineEdit *name_edit = nullptr;
    QLineEdit *automation_edit = nullptr;
    QComboBox *type_combo = nullptr;
    QLineEdit *value_edit = nullptr;
    QCheckBox *enabled_check = nullptr;
    QLabel *heading = nullptr;
    QPushButton *create_button = nullptr;
    QPushButton *cancel_button = nullptr;

    // Turns the dialog into the editor of an existing schedule: title
    // "Edit Schedule", fields filled in from it, "Save" in place of "Create".
    void load_schedule(const ScheduleItem &schedule);

    // A new schedule from the fields, texts as typed.
    ScheduleItem get_schedule() const;

public slots:
    // Refuses an interval that is not a whole number of minutes: the dialog
    // stays open and says why.
    void accept() override;
};
