/*
 * Keeps a list of timed automation runs, shows it in a table and announces by signal when one is
 * due. The timer's check and the button slots work on one shared vector: they pick up a file
 * changed on disk first, then alter the vector, redraw the table and save. Row i of the table
 * stands for element i of the vector, and a reload replaces the vector, which voids pointers into
 * it. Nothing here runs an automation itself: schedule_triggered is emitted and the verdict
 * callback is asked straight afterwards whether a run began. The dialog only collects field
 * values, which the tab takes over once it closes with Accepted.
 */
#include "features/workflow_scheduler.h"

#include "core/base/app_paths.h"
#include "core/automation/automation_file.h"
#include "features/feature_widgets.h"
#include "utils/dialog_provider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFileInfo>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The tab's style sheet is TAB_BACKGROUND_STYLE, the tabs' scroll bar, then
// NO_SCROLL_ARROWS_STYLE.
const char TAB_BACKGROUND_STYLE[] = R"(
QWidget {
    background-color: #252526;
}
)";

// Among rules of equal weight the later one wins in a Qt style sheet, so this text has to stay
// behind the scroll bar's own rules for the zero height to hold.
const char NO_SCROLL_ARROWS_STYLE[] = R"(QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0px;
}
)";

// action_button fills %1, %2 and %3 with the resting, hover and pressed colours. A percent sign
// followed by a digit added anywhere in this text would be taken for another placeholder.
const char BUTTON_STYLE[] = R"(
QPushButton {
    background-color: %1;
    color: white;
    border: none;
    border-radius: 6px;
    padding: 10px 20px;
    font-weight: 600;
    text-align: left;
}
QPushButton:hover {
    background-color: %2;
}
QPushButton:pressed {
    background-color: %3;
}
)";

const char TABLE_STYLE[] = R"(
QTableWidget {
    border: 1px solid #3e3e42;
    border-radius: 6px;
    background-color: #1e1e1e;
    gridline-color: #2d2d30;
    alternate-background-color: #252526;
}
QTableWidget::item {
    padding: 8px;
    color: #e0e0e0;
}
QTableWidget::item:selected {
    background-color: #0e639c;
    color: #ffffff;
}
QHeaderView::section {
    background-color: #2d2d30;
    color: #ffffff;
    padding: 8px;
    font-weight: 600;
    border: none;
    border-bottom: 2px solid #3e3e42;
}
)";

// The main window's sheet gives every widget below it its own background;
// labels and the check box are see-through so that they sit on the dialog's.
const char DIALOG_STYLE[] = R"(
QDialog {
    background-color: #252526;
}
QLabel {
    color: #e0e0e0;
    background: transparent;
}
QLineEdit, QComboBox {
    font-family: "Segoe UI";
    font-size: 11pt;
    min-height: 36px;
    padding: 8px 12px;
    border: 1px solid #3e3e42;
    border-radius: 4px;
    background-color: #2d2d30;
    color: #e0e0e0;
}
QLineEdit:focus {
    border: 1px solid #007acc;
}
QComboBox:hover {
    border: 1px solid #007acc;
}
QComboBox QAbstractItemView {
    background-color: #2d2d30;
    color: #e0e0e0;
    selection-background-color: #0e639c;
}
QCheckBox {
    font-family: "Segoe UI";
    font-size: 11pt;
    color: #e0e0e0;
    background: transparent;
}
)";

// Takes two colours only, resting and hover; there is no pressed rule, unlike in BUTTON_STYLE, so
// the dialog's button loop passes a pair.
const char DIALOG_BUTTON_STYLE[] = R"(
QPushButton {
    background-color: %1;
    color: white;
    border: none;
    border-radius: 4px;
    padding: 8px 16px;
    font-weight: 600;
}
QPushButton:hover {
    background-color: %2;
}
)";


QPushButton *action_button(const QString &text, const QString &icon, const char *normal, const char *hover,
                           const char *pressed, QWidget *parent)
{
    // One arg call with three values fills the placeholders in a single pass, in the order normal,
    // hover, pressed. The style text is Latin-1, as are the colour strings.
    return styled_button(feature_icon(icon), text, segoe_font(11), 40,
                         QString::fromLatin1(BUTTON_STYLE)
                             .arg(QLatin1String(normal), QLatin1String(hover), QLatin1String(pressed)),
                         parent);
}

// Python's str.capitalize for the type column: "interval" -> "Interval".
QString capitalized(const QString &text)
{
    if (text.isEmpty())
        return text;
    // Counts UTF-16 units, not characters: a first character outside the basic plane takes two
    // units, and cutting between them would break it. For "DAILY" first is 1, so "D" and "aily"
    // are joined to "Daily". A lone surrogate as the whole text counts as 1.
    const int first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(first).toUpper() + text.mid(first).toLower();
}

} // namespace

// ---- WorkflowScheduler ----

WorkflowScheduler::WorkflowScheduler(QWidget *parent, ScheduleClock clock, const QString &schedules_file)
    : QWidget(parent), clock_(clock ? std::move(clock) : ScheduleClock(system_schedule_clock)),
      file_(schedules_file, clock_)
{
    // The timer is a child of the tab and is freed with it. Its first tick comes one full interval
    // after the start and needs the event loop, so no check can run while the constructor is still
    // working.
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &WorkflowScheduler::check_schedules);
    timer->start(SCHEDULE_CHECK_INTERVAL_MS);
    _schedules_file = schedules_file;
    // The widgets must exist before the file is read: load_schedules ends in update_table, which
    // writes to schedules_table. The initialiser list has an order to keep as well: clock_ is
    // declared before file_, which is built from it, and an empty clock is replaced by the system
    // one there.
    init_ui();
    load_schedules();
}

QIcon WorkflowScheduler::get_icon(const QString &icon_name)
{
    return feature_icon(icon_name);
}

void WorkflowScheduler::init_ui()
{
    setStyleSheet(QString::fromLatin1(TAB_BACKGROUND_STYLE) + vertical_scroll_bar_style()
                  + QString::fromLatin1(NO_SCROLL_ARROWS_STYLE));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    layout->addWidget(styled_label(QStringLiteral("Workflow Scheduler"), segoe_font(18, QFont::Bold),
                                   QStringLiteral("color: #ffffff;"), this));
    layout->addWidget(styled_label(QStringLiteral("Schedule automations to run at specific times"), segoe_font(11),
                                   QStringLiteral("color: #a0a0a0; margin-bottom: 10px;"), this));

    QScrollArea *scroll = vertical_scroll_area(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; background: transparent; }"));
    auto *content = new QWidget(scroll);
    // The object name lets the next style rule match this one widget. A bare background
    // declaration would be inherited by the buttons and the table inside it too.
    content->setObjectName(QStringLiteral("scheduler_content"));
    content->setStyleSheet(QStringLiteral("QWidget#scheduler_content { background: transparent; }"));
    auto *content_layout = new QVBoxLayout(content);
    content_layout->setSpacing(20);

    auto *actions = new QHBoxLayout();
    actions->setSpacing(12);
    auto *add_button = action_button(QStringLiteral("  Add Schedule"), QStringLiteral("plus-circle"), "#0e639c",
                                     "#1177bb", "#0d5a8f", content);
    connect(add_button, &QPushButton::clicked, this, &WorkflowScheduler::add_schedule_dialog);
    run_now_button = action_button(QStringLiteral("  Run Now"), QStringLiteral("activity"), "#0d7d3a", "#0f9d4a",
                                   "#0b6d32", content);
    connect(run_now_button, &QPushButton::clicked, this, &WorkflowScheduler::run_selected_now);
    edit_button = action_button(QStringLiteral("  Edit"), QStringLiteral("edit-2"), "#3e3e42", "#4e4e52", "#2d2d30",
                                content);
    connect(edit_button, &QPushButton::clicked, this, &WorkflowScheduler::edit_selected);
    toggle_button = action_button(QStringLiteral("  Toggle"), QStringLiteral("clock"), "#856404", "#a57a05",
                                  "#6d5203", content);
    connect(toggle_button, &QPushButton::clicked, this, &WorkflowScheduler::toggle_selected);
    delete_button = action_button(QStringLiteral("  Delete"), QStringLiteral("x"), "#a82828", "#c93636", "#8e2020",
                                  content);
    connect(delete_button, &QPushButton::clicked, this, &WorkflowScheduler::delete_selected);
    for (QPushButton *button : {add_button, run_now_button, edit_button, toggle_button, delete_button})
        actions->addWidget(button);
    actions->addStretch();
    content_layout->addLayout(actions);

    content_layout->addWidget(styled_label(QStringLiteral("Scheduled Tasks"), segoe_font(14, QFont::DemiBold),
                                           QStringLiteral("color: #ffffff; margin-top: 8px;"), content));

    schedules_table = styled_table({QStringLiteral("Name"), QStringLiteral("Automation"), QStringLiteral("Type"),
                                    QStringLiteral("Status"), QStringLiteral("Next Run"), QStringLiteral("Runs"),
                                    QStringLiteral("Last Run"), QStringLiteral("Last Result")},
                                   segoe_font(10), 300, QString::fromLatin1(TABLE_STYLE), content);
    schedules_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    schedules_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Each column as wide as its widest text; the last, the free-form result, takes what is left.
    QHeaderView *header = schedules_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    // edit_selected works on the table's current row, so the double-clicked row is made current
    // first. The column does not matter and is set to 0.
    connect(schedules_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        schedules_table->setCurrentCell(row, 0);
        edit_selected();
    });
    content_layout->addWidget(schedules_table);
    content_layout->addStretch();

    scroll->setWidget(content);
    layout->addWidget(scroll);
}

// Rebuilds the rows from the vector. setRowCount drops surplus rows and adds empty ones; setItem
// hands each new item to the table, which deletes the one it replaces. The rows must stay in the
// vector's order, so sorting the table by a column would make the buttons act on the wrong
// schedule. Rows that remain keep their place, so the user's current row outlives the redraw at
// each check.
void WorkflowScheduler::update_table()
{
    schedules_table->setRowCount(int(schedules.size()));
    const QFont name_font = segoe_font(10, QFont::DemiBold);
    for (int row = 0; row < int(schedules.size()); ++row) {
        const ScheduleItem &s = schedules[std::size_t(row)];
        auto *name = new QTableWidgetItem(s.name);
        name->setFont(name_font);
        schedules_table->setItem(row, 0, name);
        schedules_table->setItem(row, 1, new QTableWidgetItem(s.automation_name));
        schedules_table->setItem(row, 2, new QTableWidgetItem(capitalized(s.schedule_type)));
        schedules_table->setItem(row, 3,
                                 new QTableWidgetItem(s.enabled ? QStringLiteral("\U0001F7E2 Enabled")
                                                                : QStringLiteral("\U0001F534 Disabled")));
        schedules_table->setItem(row, 4,
                                 new QTableWidgetItem(s.next_run.isValid()
                                                          ? s.next_run.toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                                          : QStringLiteral("Not scheduled")));
        schedules_table->setItem(row, 5, new QTableWidgetItem(QString::number(s.run_count)));
        schedules_table->setItem(row, 6,
                                 new QTableWidgetItem(s.last_run.isValid()
                                                          ? s.last_run.toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                                          : QStringLiteral("Never")));
        // Results are kept by automation name, not by schedule, so two schedules of one automation
        // show the same text. A name without a result gives an empty string, shown as a dash and
        // with no tooltip; otherwise the tooltip repeats the whole text, which the column may cut
        // off.
        const QString result = last_results_.value(s.automation_name);
        auto *result_item = new QTableWidgetItem(result.isEmpty() ? QStringLiteral("\u2014") : result);
        result_item->setToolTip(result);
        schedules_table->setItem(row, 7, result_item);
    }
}

// Replaces the earlier result of that automation. The text lives in memory only and is not part of
// what save_schedules writes.
void WorkflowScheduler::set_last_result(const QString &automation_name, const QString &result)
{
    last_results_.insert(automation_name, result);
    update_table();
}

// The text is captured by value because the lambda runs after this call has returned. With this as
// the context object, Qt drops a call still pending when the tab is destroyed.
void WorkflowScheduler::tell(const QString &text)
{
    // Queued: at construction nobody listens yet; the main window connects
    // right after building the tab and still gets the line.
    QMetaObject::invokeMethod(
        this, [this, text] { emit status_message(text); }, Qt::QueuedConnection);
}

// The list in memory is replaced by what load gives back even when it reports a problem, so
// pointers and references to the old items are void afterwards. last_problem_ is overwritten each
// time: a load without trouble empties it, and reload_if_changed reads it right after.
void WorkflowScheduler::load_schedules()
{
    SchedulesFile::Load load = file_.load();
    schedules = std::move(load.schedules);
    update_table();
    last_problem_ = load.problem;
    if (!load.problem.isEmpty())
        tell(load.problem);
}

// True means that the list was replaced, not that the file could be read well. Callers holding a
// row number from before must give up their action then. The reload message is told only after a
// load without a problem, since load_schedules has already told the other case.
bool WorkflowScheduler::reload_if_changed()
{
    if (!file_.changed_on_disk())
        return false;
    load_schedules();
    if (last_problem_.isEmpty())
        tell(QStringLiteral("Schedules reloaded: %1 changed on disk").arg(_schedules_file));
    return true;
}

void WorkflowScheduler::save_schedules()
{
    QString error;
    if (file_.save(schedules, &error)) {
        // Forgetting the error here lets the same message be told again when saving fails anew
        // after having worked in between.
        last_save_error_.clear();
        return;
    }
    // Said once, not at every check: the list in memory stays as it is.
    if (error != last_save_error_) {
        last_save_error_ = error;
        tell(QStringLiteral("Schedules not saved: %1").arg(error));
    }
}

// The leading :: picks the free function. Without it the name would find this member, which takes
// one argument, and the call would not compile.
void WorkflowScheduler::update_next_run(ScheduleItem &schedule)
{
    ::update_next_run(schedule, clock_());
}

// Reloading first puts the new entry on top of what is on disk; saving an outdated list would undo
// a change made there. The next run is worked out on the stored copy, before the redraw and the
// save, so both have it.
void WorkflowScheduler::add_schedule(const ScheduleItem &schedule)
{
    reload_if_changed();
    schedules.push_back(schedule);
    update_next_run(schedules.back());
    update_table();
    save_schedules();
}

void WorkflowScheduler::add_schedule_dialog()
{
    ScheduleDialog dialog(this, list_automation_names());
    if (DialogProvider::exec(dialog, dialog.windowTitle()) != QDialog::Accepted)
        return;
    add_schedule(dialog.get_schedule());
}

void WorkflowScheduler::edit_selected()
{
    int row = -1;
    ScheduleItem *schedule = selected_schedule(&row);
    if (!schedule)
        return;
    // While the dialog is open its event loop also serves the timer, whose check may replace the
    // vector. The schedule is therefore copied into the fields before exec, and only the row
    // number goes on to apply_edit.
    ScheduleDialog dialog(this, list_automation_names());
    dialog.load_schedule(*schedule);
    if (DialogProvider::exec(dialog, dialog.windowTitle()) != QDialog::Accepted)
        return;
    apply_edit(row, dialog.get_schedule());
}

void WorkflowScheduler::apply_edit(int row, const ScheduleItem &edited)
{
    // The file may have changed while the dialog was open: the row would no longer be this schedule.
    if (reload_if_changed() || row < 0 || row >= int(schedules.size()))
        return;
    ScheduleItem &schedule = schedules[std::size_t(row)];
    // Compared before the fields below are overwritten. Changing an interval from "30" to "45"
    // makes this true; a new name alone leaves it false, so next_run stays and the pending run is
    // not put off. Switching a disabled schedule on counts as a change of timing, switching it off
    // does not.
    const bool timing_changed = schedule.schedule_type != edited.schedule_type
                                || schedule.schedule_value != edited.schedule_value
                                || (!schedule.enabled && edited.enabled);
    // Copied field by field because the dialog builds a fresh item: assigning it whole would also
    // replace next_run, last_run and run_count.
    schedule.name = edited.name;
    schedule.automation_name = edited.automation_name;
    schedule.schedule_type = edited.schedule_type;
    schedule.schedule_value = edited.schedule_value;
    schedule.enabled = edited.enabled;
    // Its history (last run, count) stays; a new timing counts from now.
    if (schedule.enabled && timing_changed)
        update_next_run(schedule);
    update_table();
    save_schedules();
}

// Each tick reloads before it looks for due schedules, so that the save at the end does not write
// an outdated list over a newer file. The clock is read once, giving all schedules of a tick the
// same moment. The first callback announces a due automation, the second asks whether its run
// began. Redraw and save follow even when nothing was due.
void WorkflowScheduler::check_schedules()
{
    reload_if_changed();
    check_due_schedules(
        schedules, clock_(), [this](const QString &name) { emit schedule_triggered(name); },
        [this](const QString &name) { return verdict(name); });
    update_table();
    save_schedules();
}

// Looks at the current row alone, however many rows are highlighted. The pointer leads into the
// vector and holds only until the list is next changed or reloaded, so callers that open a dialog
// or emit a signal must not use it afterwards. row_out is written on success only.
ScheduleItem *WorkflowScheduler::selected_schedule(int *row_out)
{
    const int row = schedules_table->currentRow();
    if (row < 0)
        return nullptr;
    // The row the user picked belongs to the list as shown; after a reload it
    // may name another schedule, so the action is not applied.
    if (reload_if_changed())
        return nullptr;
    if (row >= int(schedules.size()))
        return nullptr;
    if (row_out)
        *row_out = row;
    return &schedules[std::size_t(row)];
}

// No dialog opens between fetching the schedule and changing it, so the pointer can be used
// directly.
void WorkflowScheduler::toggle_selected()
{
    ScheduleItem *schedule = selected_schedule();
    if (!schedule)
        return;
    toggle_schedule(*schedule, clock_());
    update_table();
    save_schedules();
}

void WorkflowScheduler::delete_selected()
{
    int row = -1;
    const ScheduleItem *schedule = selected_schedule(&row);
    if (!schedule)
        return;
    // A copy for the question's text; a schedule without a name is called by its automation. The
    // preset answer is No, so pressing Enter keeps the schedule.
    const QString name = schedule->name.isEmpty() ? schedule->automation_name : schedule->name;
    if (DialogProvider::question(this, QStringLiteral("Delete Schedule"),
                                 QStringLiteral("Delete the schedule '%1'?").arg(name),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // The list may have been reloaded while the question was open.
    if (reload_if_changed() || row >= int(schedules.size()))
        return;
    schedules.erase(schedules.begin() + row);
    update_table();
    save_schedules();
}

void WorkflowScheduler::run_selected_now()
{
    int row = -1;
    ScheduleItem *schedule = selected_schedule(&row);
    if (!schedule)
        return;
    // Copied because a slot connected to the signal may cause the list to be replaced, after which
    // the pointer would be void.
    const QString automation = schedule->automation_name;
    emit schedule_triggered(automation);
    // Directly connected slots have finished when emit returns, so the answer is already known
    // here. Over a queued connection the question would come before the run was even tried.
    const bool started = verdict(automation);
    // The list is indexed again instead of going through the earlier pointer, and nothing is
    // counted if the list has become too short for the row.
    if (row < int(schedules.size()))
        count_manual_run(schedules[std::size_t(row)], clock_(), started);
    update_table();
    save_schedules();
}

// ---- ScheduleDialog ----

ScheduleDialog::ScheduleDialog(QWidget *parent, const QStringList &automation_names) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add Schedule"));
    setModal(true);
    setMinimumWidth(500);
    setStyleSheet(QString::fromLatin1(DIALOG_STYLE));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    heading = styled_label(QStringLiteral("New Schedule"), segoe_font(16, QFont::Bold),
                           QStringLiteral("color: #ffffff;"), this);
    layout->addWidget(heading);

    auto *form = new QFormLayout();
    form->setSpacing(12);
    form->setLabelAlignment(Qt::AlignRight);

    name_edit = new QLineEdit(this);
    form->addRow(QStringLiteral("Schedule Name:"), name_edit);

    automation_edit = new QLineEdit(this);
    if (!automation_names.isEmpty()) {
        // Free text stays allowed; the library's names are only offered.
        auto *completer = new QCompleter(automation_names, automation_edit);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        // Matches anywhere in a name, not only at its start: typing "port" offers "Daily Report".
        completer->setFilterMode(Qt::MatchContains);
        automation_edit->setCompleter(completer);
    }
    form->addRow(QStringLiteral("Automation:"), automation_edit);

    type_combo = new QComboBox(this);
    type_combo->addItems({QStringLiteral("once"), QStringLiteral("interval"), QStringLiteral("daily")});
    form->addRow(QStringLiteral("Type:"), type_combo);

    value_edit = new QLineEdit(this);
    value_edit->setPlaceholderText(QStringLiteral("For interval: minutes (e.g., 30)"));
    form->addRow(QStringLiteral("Interval:"), value_edit);

    enabled_check = new QCheckBox(QStringLiteral("Enabled"), this);
    enabled_check->setChecked(true);
    form->addRow(enabled_check);
    layout->addLayout(form);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    buttons->addStretch();
    create_button = new QPushButton(QStringLiteral("Create"), this);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    const std::pair<QPushButton *, std::pair<const char *, const char *>> looks[] = {
        {create_button, {"#0e639c", "#1177bb"}},
        {cancel_button, {"#3e3e42", "#4e4e52"}},
    };
    for (const auto &[button, colours] : looks) {
        button->setFont(segoe_font(11));
        button->setMinimumHeight(36);
        button->setMinimumWidth(100);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QString::fromLatin1(DIALOG_BUTTON_STYLE)
                                  .arg(QLatin1String(colours.first), QLatin1String(colours.second)));
        buttons->addWidget(button);
    }
    // Makes Enter in a text field act like a click on this button, so it passes through the checks
    // in accept as well.
    create_button->setDefault(true);
    connect(create_button, &QPushButton::clicked, this, &ScheduleDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(buttons);
}

void ScheduleDialog::load_schedule(const ScheduleItem &schedule)
{
    setWindowTitle(QStringLiteral("Edit Schedule"));
    heading->setText(QStringLiteral("Edit Schedule"));
    create_button->setText(QStringLiteral("Save"));
    name_edit->setText(schedule.name);
    automation_edit->setText(schedule.automation_name);
    // A type the box does not offer (a hand-edited file) is shown as it is.
    if (type_combo->findText(schedule.schedule_type) < 0)
        type_combo->addItem(schedule.schedule_type);
    // A box that cannot be edited selects only a text it already holds, hence the item added
    // above. Without it an unknown type would leave "once", the first entry, selected, and saving
    // would change the schedule's type.
    type_combo->setCurrentText(schedule.schedule_type);
    value_edit->setText(schedule.schedule_value);
    enabled_check->setChecked(schedule.enabled);
}

// Builds a new item at each call, carrying the five fields and none of the edited schedule's run
// history. Nothing is trimmed or checked here; accept does the checking.
ScheduleItem ScheduleDialog::get_schedule() const
{
    return ScheduleItem(name_edit->text(), automation_edit->text(), type_combo->currentText(), value_edit->text(),
                        enabled_check->isChecked());
}

void ScheduleDialog::accept()
{
    // Asked before the whole-number check so that a number that is too large gets the message
    // naming the limit. Both checks apply to the type "interval" only: "soon" is refused there,
    // but goes through with "daily".
    if (type_combo->currentText() == QLatin1String("interval") && interval_out_of_range(value_edit->text())) {
        DialogProvider::warning(this, QStringLiteral("Invalid Interval"),
                                QStringLiteral("The interval must be at most %1 minutes (100 years).")
                                    .arg(MAX_INTERVAL_MINUTES));
        // Returning without the base call keeps exec running and the dialog open. The whole text
        // is selected so that the next key typed replaces it.
        value_edit->setFocus();
        value_edit->selectAll();
        return;
    }
    if (type_combo->currentText() == QLatin1String("interval") && !interval_minutes(value_edit->text())) {
        DialogProvider::warning(this, QStringLiteral("Invalid Interval"),
                                QStringLiteral("The interval must be a whole number of minutes, for example 30."));
        value_edit->setFocus();
        value_edit->selectAll();
        return;
    }
    // The qualified name calls the base version, which closes the dialog and makes exec return
    // Accepted; a plain accept() would call this override again without end.
    QDialog::accept();
}
