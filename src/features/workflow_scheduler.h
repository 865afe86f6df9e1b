#pragma once
// The scheduler tab: the list of schedules in a table, the 30-second check
// that fires the due ones, and the dialog that makes a new schedule.

#include "core/base/json_value.h"
#include "core/run/schedules.h"

#include <QDialog>
#include <QIcon>
#include <QStringList>
#include <QWidget>
#include <vector>

class QCheckBox;
class QComboBox;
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
    QPushButton *toggle_button = nullptr;
    QPushButton *delete_button = nullptr;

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
    void check_schedules();
    void toggle_selected();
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

    ScheduleClock clock_;
    SchedulesFile file_;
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
    QPushButton *create_button = nullptr;
    QPushButton *cancel_button = nullptr;

    // A new schedule from the fields, texts as typed.
    ScheduleItem get_schedule() const;

public slots:
    // Refuses an interval that is not a whole number of minutes: the dialog
    // stays open and says why.
    void accept() override;
};
