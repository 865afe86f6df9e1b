// The scheduler tab and its dialog: looks, the table's texts, the actions on
// the current row, the 30-second check on an injected clock, the dialog's
// refusals, and schedules files that are unusable or replaced on disk.
#include "core/base/file_io.h"
#include "features/workflow_scheduler.h"
#include "support/dialogs/dialog_script.h"
#include "utils/dialog_provider.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Builds a UTC time, so results don't depend on the time zone of the machine that runs the tests.
// Seconds default to 0; tests pass them where cutting to minutes or carrying seconds over matters,
// such as 06:05:59, which the table shows as 06:05.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// The texts of a row's first six columns, the schedule's own fields ("Last
// Run" and "Last Result" are looked at on their own).
QStringList row_texts(const QTableWidget *table, int row)
{
    QStringList texts;
    for (int c = 0; c < std::min(6, table->columnCount()); ++c)
        texts << (table->item(row, c) ? table->item(row, c)->text() : QStringLiteral("<none>"));
    return texts;
}

} // namespace

// Drives a real scheduler widget by direct calls and compares three places that have to agree: the
// list in memory, the table's texts and the bytes of the schedules file. A test writes the file
// first, then calls make(), because the scheduler reads the file while it is constructed. Time
// stands still at `now` until a test assigns it, and modal dialogs are answered by a handler
// instead of a user. init() and cleanup() renew the directory, the clock and the handler around
// each test function and each data row.
class TestWorkflowScheduler : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void tab_looks();
    void table_texts();
    void add_through_dialog_then_cancel();
    void create_with_every_field_empty();
    void dialog_fields_and_completions();
    // Qt Test doesn't run a slot ending in _data as a test; it calls it to fill the rows for the
    // slot of the same name without the ending. Renaming one of a pair means renaming the other.
    void dialog_refuses_interval_data();
    void dialog_refuses_interval();
    void check_fires_due_schedules_on_injected_clock();
    void actions_on_current_row();
    void actions_without_current_row_do_nothing();
    void default_file_is_under_working_directory();
    void unusable_file_kept_and_told_once();
    void file_replaced_on_disk_is_reloaded();
    void columns_fit_their_content();
    void edit_through_dialog_data();
    void edit_through_dialog();
    void delete_asks_first_data();
    void delete_asks_first();
    void runs_count_only_started_runs_data();
    void runs_count_only_started_runs();
    void last_run_and_last_result();

private:
    // Held by pointer so that init() can put a fresh directory in place for each test and
    // cleanup() can delete the old one with its files.
    std::unique_ptr<QTemporaryDir> dir;
    // The scheduler's clock. Assigning it moves the time of a scheduler that already exists, since
    // the function passed in make() reads this field at each call.
    QDateTime now = at(2026, 12, 15, 7, 0);
    // The data directory does not exist in a fresh temporary directory. write_schedules() makes it
    // for tests that start from a file; in the other tests the scheduler has to make it when it
    // saves.
    QString path() const { return dir->filePath(QStringLiteral("data/schedules.json")); }
    std::unique_ptr<WorkflowScheduler> make()
    {
        // The lambda captures this object and not a copy of the time. The scheduler gets no
        // parent, so the returned pointer is its only owner.
        return std::make_unique<WorkflowScheduler>(nullptr, [this] { return now; }, path());
    }
    // "missing" is not JSON, so a file that can't be read differs from every list the tests
    // compare with, even from "[]".
    QByteArray file_bytes() const { return read_file(path()).value_or("missing"); }
    // Writes with the program's own serializer, so the tests start from the format the scheduler
    // saves. A failing QVERIFY returns from this helper only: the failure is recorded, but the
    // calling test goes on.
    void write_schedules(const std::vector<ScheduleItem> &list)
    {
        // mkpath also succeeds when the directory exists, so a test can call this again to replace
        // the file under a running scheduler.
        QVERIFY(QDir().mkpath(QFileInfo(path()).path()));
        QVERIFY(write_file_atomic(path(), schedules_to_json(list)));
    }
};

void TestWorkflowScheduler::init()
{
    dir = std::make_unique<QTemporaryDir>();
    now = at(2026, 12, 15, 7, 0);
    // The history is shared by the whole process. Without clearing it, tests that count dialogs
    // would also count those of earlier tests and rows.
    DialogProvider::history().clear();
    // An unexpected modal dialog fails the test at once.
    DialogProvider::set_handler([](const DialogRequest &request) {
        // qFail is called directly because QFAIL contains a plain return, which does not compile
        // in a lambda that has to return an answer. The Cancel answer below lets the calling code
        // go on without acting.
        QTest::qFail(qPrintable(QStringLiteral("unexpected dialog: %1").arg(request.title)), __FILE__, __LINE__);
        return DialogAnswer{false, QMessageBox::Cancel, {}};
    });
}

void TestWorkflowScheduler::cleanup()
{
    // Handlers set by the tests capture local variables by reference. Those are gone once the test
    // has returned, so the handler must not stay installed.
    DialogProvider::set_handler(nullptr);
    dir.reset();
}

void TestWorkflowScheduler::tab_looks()
{
    auto scheduler = make();
    QStringList labels;
    // Labels are looked up one by one, so further labels on the tab don't matter here.
    for (const QLabel *label : scheduler->findChildren<QLabel *>())
        labels << label->text();
    QVERIFY(labels.contains(QStringLiteral("Workflow Scheduler")));
    QVERIFY(labels.contains(QStringLiteral("Schedule automations to run at specific times")));
    QVERIFY(labels.contains(QStringLiteral("Scheduled Tasks")));

    QStringList buttons;
    // The button texts are compared as a whole list, so an added button or a changed order fails.
    // The two leading spaces belong to the texts.
    for (const QPushButton *button : scheduler->findChildren<QPushButton *>())
        buttons << button->text();
    QCOMPARE(buttons, (QStringList{"  Add Schedule", "  Run Now", "  Edit", "  Toggle", "  Delete"}));
    QCOMPARE(scheduler->run_now_button->text(), QStringLiteral("  Run Now"));
    // The list is empty here, yet the button is enabled: the row actions themselves have to cope
    // with no current row, as actions_without_current_row_do_nothing() checks.
    QVERIFY(scheduler->toggle_button->isEnabled());

    QTableWidget *table = scheduler->schedules_table;
    QCOMPARE(table->columnCount(), 8);
    QStringList headers;
    for (int c = 0; c < 8; ++c)
        headers << table->horizontalHeaderItem(c)->text();
    QCOMPARE(headers,
             (QStringList{"Name", "Automation", "Type", "Status", "Next Run", "Runs", "Last Run", "Last Result"}));
    QVERIFY(table->alternatingRowColors());
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->minimumHeight(), 300);
    QVERIFY(table->horizontalHeader()->stretchLastSection());

    QVERIFY(scheduler->timer->isActive());
    // Milliseconds, so 30 seconds. The other tests call check_schedules() themselves instead of
    // waiting for the timer.
    QCOMPARE(scheduler->timer->interval(), 30000);
    QVERIFY(scheduler->schedules.empty());
    QVERIFY(!QFileInfo::exists(path())); // construction reads, never writes
}

void TestWorkflowScheduler::table_texts()
{
    ScheduleItem daily(QStringLiteral("Morning ☀"), QStringLiteral("Report"), QStringLiteral("daily"), QString());
    // The 59 seconds show that the time is cut and not rounded: the table has to say 06:05 and not
    // 06:06.
    daily.next_run = at(2026, 12, 16, 6, 5, 59);
    daily.run_count = 12;
    // Type names are shown with one capital whatever their case in the file, so "INTERVAL" reads
    // "Interval". This schedule has no next run, which gives "Not scheduled".
    ScheduleItem capitals(QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("INTERVAL"), QStringLiteral("5"),
                          false);
    write_schedules({daily, capitals});
    auto scheduler = make();
    QTableWidget *table = scheduler->schedules_table;
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(row_texts(table, 0),
             (QStringList{"Morning ☀", "Report", "Daily", "🟢 Enabled", "2026-12-16 06:05", "12"}));
    QCOMPARE(row_texts(table, 1), (QStringList{"c", "a", "Interval", "🔴 Disabled", "Not scheduled", "0"}));
    QCOMPARE(table->item(0, 0)->font().weight(), QFont::DemiBold);
}

void TestWorkflowScheduler::add_through_dialog_then_cancel()
{
    auto scheduler = make();
    const QStringList names{QStringLiteral("Nightly report")};
    DialogProvider::set_handler([&](const DialogRequest &request) {
        // The handler runs in place of the modal loop, while the dialog exists as a child of the
        // scheduler. It can therefore fill in the fields as a user would before the answer closes
        // the dialog.
        auto *dialog = scheduler->findChild<ScheduleDialog *>();
        if (request.kind != QLatin1String("dialog") || !dialog)
            return DialogAnswer{false, QMessageBox::Cancel, {}};
        dialog->name_edit->setText(QStringLiteral("Every half hour"));
        dialog->automation_edit->setText(QStringLiteral("Nightly report"));
        dialog->type_combo->setCurrentText(QStringLiteral("interval"));
        dialog->value_edit->setText(QStringLiteral("30"));
        // For a request of kind "dialog" the button carries the dialog's result code, hence the
        // cast from QDialog::Accepted to a message box button.
        return DialogAnswer{true, QMessageBox::StandardButton(QDialog::Accepted), {}};
    });
    scheduler->add_schedule_dialog();
    QCOMPARE(scheduler->schedules.size(), std::size_t(1));
    // The next run counts from the clock: 07:00 plus 30 minutes is 07:30.
    QCOMPARE(row_texts(scheduler->schedules_table, 0),
             (QStringList{"Every half hour", "Nightly report", "Interval", "🟢 Enabled", "2026-12-15 07:30", "0"}));
    const QByteArray saved = file_bytes();
    // Pins the file format byte for byte: no spaces, this key order, the interval as text, null
    // for a schedule that has not run, and times without a zone. A change to any of these fails
    // here.
    QCOMPARE(saved, QByteArray(R"([{"name":"Every half hour","automation_name":"Nightly report",)"
                               R"("schedule_type":"interval","schedule_value":"30","enabled":true,)"
                               R"("last_run":null,"next_run":"2026-12-15T07:30:00","run_count":0}])"));

    // Cancel changes nothing, in memory or on disk.
    DialogProvider::set_handler([&](const DialogRequest &) {
        // The typed name must get lost with the cancelled dialog.
        scheduler->findChild<ScheduleDialog *>()->name_edit->setText(QStringLiteral("never"));
        return DialogAnswer{false, QMessageBox::StandardButton(QDialog::Rejected), {}};
    });
    // A minute passes so that an unwanted recalculation would show: the existing schedule would
    // then be saved with 07:31 instead of 07:30, and the bytes would differ.
    now = now.addSecs(60);
    scheduler->add_schedule_dialog();
    QCOMPARE(scheduler->schedules.size(), std::size_t(1));
    QCOMPARE(file_bytes(), saved);
    QCOMPARE(scheduler->schedules_table->rowCount(), 1);
}

void TestWorkflowScheduler::create_with_every_field_empty()
{
    auto scheduler = make();
    // Accepts the dialog without touching a field, so the schedule is made from what the dialog
    // shows when it opens.
    DialogProvider::set_handler(
        [](const DialogRequest &) { return DialogAnswer{true, QMessageBox::StandardButton(QDialog::Accepted), {}}; });
    scheduler->add_schedule_dialog();
    QCOMPARE(scheduler->schedules.size(), std::size_t(1));
    const ScheduleItem &s = scheduler->schedules.front();
    QCOMPARE(s.name, QString());
    QCOMPARE(s.schedule_type, QStringLiteral("once"));
    // The dialog opens with "Enabled" ticked, as dialog_fields_and_completions() checks, yet the
    // added "once" schedule ends up disabled and without a next run.
    QVERIFY(!s.enabled);
    QVERIFY(!s.next_run.isValid());
    QCOMPARE(row_texts(scheduler->schedules_table, 0),
             (QStringList{"", "", "Once", "🔴 Disabled", "Not scheduled", "0"}));
}

void TestWorkflowScheduler::dialog_fields_and_completions()
{
    // The dialog is not shown at all: get_schedule() is called on the bare widgets, so no handler
    // is needed here.
    ScheduleDialog dialog(nullptr, {QStringLiteral("Backup"), QStringLiteral("Nightly report")});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Schedule"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.minimumWidth(), 500);
    QVERIFY(dialog.name_edit->text().isEmpty());
    QVERIFY(dialog.automation_edit->text().isEmpty());
    QStringList types;
    for (int i = 0; i < dialog.type_combo->count(); ++i)
        types << dialog.type_combo->itemText(i);
    QCOMPARE(types, (QStringList{"once", "interval", "daily"}));
    QCOMPARE(dialog.type_combo->currentText(), QStringLiteral("once"));
    QCOMPARE(dialog.value_edit->placeholderText(), QStringLiteral("For interval: minutes (e.g., 30)"));
    QVERIFY(dialog.enabled_check->isChecked());
    QCOMPARE(dialog.enabled_check->text(), QStringLiteral("Enabled"));
    QCOMPARE(dialog.create_button->text(), QStringLiteral("Create"));
    QCOMPARE(dialog.cancel_button->text(), QStringLiteral("Cancel"));

    QStringList labels;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        labels << label->text();
    // Compared in order and as a whole, so the dialog has no further label.
    QCOMPARE(labels, (QStringList{"New Schedule", "Schedule Name:", "Automation:", "Type:", "Interval:"}));

    // The library's names are offered; free text stays allowed.
    QCompleter *completer = dialog.automation_edit->completer();
    QVERIFY(completer);
    // The cast gives null for any other kind of model, which the next check reports before the
    // list is read.
    auto *model = qobject_cast<QStringListModel *>(completer->model());
    QVERIFY(model);
    QCOMPARE(model->stringList(), (QStringList{"Backup", "Nightly report"}));
    dialog.automation_edit->setText(QStringLiteral("Not in the library"));
    QCOMPARE(dialog.get_schedule().automation_name, QStringLiteral("Not in the library"));

    // Texts are taken as typed, without trimming.
    dialog.name_edit->setText(QStringLiteral("  padded "));
    dialog.type_combo->setCurrentText(QStringLiteral("daily"));
    dialog.enabled_check->setChecked(false);
    const ScheduleItem s = dialog.get_schedule();
    QCOMPARE(s.name, QStringLiteral("  padded "));
    QCOMPARE(s.schedule_type, QStringLiteral("daily"));
    QVERIFY(!s.enabled);
    QCOMPARE(s.run_count, 0);
}

void TestWorkflowScheduler::dialog_refuses_interval_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("why");
    const QString whole = QStringLiteral("whole number of minutes");
    // The limit is 100 years of 365.25 days: 365.25 × 1440 minutes is 525960, times 100 is
    // 52596000. The rows below test that value and the one after it.
    const QString too_long = QStringLiteral("at most 52596000 minutes (100 years)");
    QTest::newRow("letters") << "interval" << "abc" << false << whole;
    QTest::newRow("fraction") << "interval" << "1.5" << false << whole;
    QTest::newRow("empty") << "interval" << "" << false << whole;
    QTest::newRow("whole") << "interval" << "30" << true << QString();
    // Zero passes the dialog's check, so code that uses the interval has to expect it.
    QTest::newRow("zero is allowed") << "interval" << "0" << true << QString();
    QTest::newRow("100 years") << "interval" << "52596000" << true << QString();
    QTest::newRow("over 100 years") << "interval" << "52596001" << false << too_long;
    // Twenty nines exceed even an unsigned 64-bit number, so a plain conversion fails on them just
    // as on letters. The user still has to be told that the value is too long, not that it is no
    // whole number.
    QTest::newRow("beyond any number") << "interval" << "99999999999999999999" << false << too_long;
    QTest::newRow("other types ignore the value") << "daily" << "abc" << true << QString();
}

void TestWorkflowScheduler::dialog_refuses_interval()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    // Replaces the handler from init(), which would fail the test on the warning. The default
    // answer merely dismisses it; the history still records the request.
    DialogProvider::set_handler([](const DialogRequest &) { return DialogAnswer{}; });
    ScheduleDialog dialog;
    // Shown with show() and not exec(), so the call returns at once and the test can send clicks.
    dialog.show();
    dialog.type_combo->setCurrentText(type);
    dialog.value_edit->setText(value);
    QTest::mouseClick(dialog.create_button, Qt::LeftButton);
    // A new dialog's result is already 0, the value of Rejected, so after a refusal this only says
    // "not accepted". The visibility checks tell whether the dialog stayed open or was closed.
    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    QCOMPARE(dialog.isVisible(), !accepted);
    // An accepted value must not raise any dialog, and a refused one raises exactly one.
    QCOMPARE(DialogProvider::history().size(), accepted ? 0 : 1);
    if (!accepted) {
        QCOMPARE(DialogProvider::history().first().kind, QStringLiteral("warning"));
        QFETCH(QString, why);
        QVERIFY2(DialogProvider::history().first().text.contains(why), qPrintable(DialogProvider::history().first().text));
        // Cancel still closes it without a schedule.
        QTest::mouseClick(dialog.cancel_button, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }
}

void TestWorkflowScheduler::check_fires_due_schedules_on_injected_clock()
{
    ScheduleItem due(QStringLiteral("a"), QStringLiteral("First"), QStringLiteral("interval"), QStringLiteral("10"));
    due.next_run = at(2026, 12, 14, 0, 0); // saved with a past next run
    ScheduleItem later(QStringLiteral("b"), QStringLiteral("Later"), QStringLiteral("daily"), QString());
    later.next_run = at(2026, 12, 15, 8, 0);
    write_schedules({due, later});
    auto scheduler = make();
    QSignalSpy triggered(scheduler.get(), &WorkflowScheduler::schedule_triggered);

    // The schedule has been due since midnight of the day before. In those 31 hours a 10-minute
    // interval has passed 186 times, yet it fires once, and the next run counts from the check:
    // 07:00 plus 10 minutes is 07:10.
    scheduler->check_schedules();
    QCOMPARE(triggered.size(), 1);
    QCOMPARE(triggered.first().first().toString(), QStringLiteral("First"));
    QCOMPARE(row_texts(scheduler->schedules_table, 0),
             (QStringList{"a", "First", "Interval", "🟢 Enabled", "2026-12-15 07:10", "1"}));
    QVERIFY(file_bytes().contains(R"("last_run":"2026-12-15T07:00:00","next_run":"2026-12-15T07:10:00","run_count":1)"));

    // Now both are due, the first since 07:10 and the second since 08:00. They fire in the order
    // of the list, so the daily one is the second signal.
    now = at(2026, 12, 15, 8, 0, 30);
    triggered.clear();
    scheduler->check_schedules();
    QCOMPARE(triggered.size(), 2);
    QCOMPARE(triggered.at(1).first().toString(), QStringLiteral("Later"));
    // A daily schedule moves to one day after the check, not after its planned time: the 30
    // seconds of delay are carried into the next day.
    QCOMPARE(scheduler->schedules[1].next_run, at(2026, 12, 16, 8, 0, 30));

    // Nothing due: the file is still written.
    triggered.clear();
    // It is 08:01:00. The first schedule is next due at 08:10:30 and the second tomorrow.
    now = now.addSecs(30);
    scheduler->check_schedules();
    QCOMPARE(triggered.size(), 0);
    QCOMPARE(file_bytes(), schedules_to_json(scheduler->schedules));
    // Still the time of the last firing: a check that fires nothing must not touch it.
    QVERIFY(file_bytes().contains(R"("last_run":"2026-12-15T08:00:30")"));
}

void TestWorkflowScheduler::actions_on_current_row()
{
    ScheduleItem interval(QStringLiteral("i"), QStringLiteral("Report"), QStringLiteral("interval"),
                          QStringLiteral("15"));
    // Lies in the past on purpose, to see which of the actions below replace it.
    interval.next_run = at(2026, 12, 14, 9, 0);
    ScheduleItem once(QStringLiteral("o"), QStringLiteral("Once"), QStringLiteral("once"), QString(), false);
    write_schedules({interval, once});
    auto scheduler = make();
    QSignalSpy triggered(scheduler.get(), &WorkflowScheduler::schedule_triggered);
    QTableWidget *table = scheduler->schedules_table;

    // Run now on a disabled "once" schedule still triggers and counts.
    table->setCurrentCell(1, 0);
    scheduler->run_selected_now();
    QCOMPARE(triggered.size(), 1);
    QCOMPARE(triggered.first().first().toString(), QStringLiteral("Once"));
    QCOMPARE(row_texts(table, 1), (QStringList{"o", "Once", "Once", "🔴 Disabled", "Not scheduled", "1"}));
    // A "once" schedule without a next run can't be switched on this way: the row stays as it was,
    // still disabled.
    scheduler->toggle_selected();
    QCOMPARE(row_texts(table, 1), (QStringList{"o", "Once", "Once", "🔴 Disabled", "Not scheduled", "1"}));

    // Run now does not move the next run; toggling off keeps it shown; on counts from now.
    table->setCurrentCell(0, 0);
    scheduler->run_selected_now();
    QCOMPARE(row_texts(table, 0), (QStringList{"i", "Report", "Interval", "🟢 Enabled", "2026-12-14 09:00", "1"}));
    scheduler->toggle_selected();
    QCOMPARE(row_texts(table, 0), (QStringList{"i", "Report", "Interval", "🔴 Disabled", "2026-12-14 09:00", "1"}));
    // Switching on recalculates: 07:00 plus 15 minutes is 07:15. With the old time of the day
    // before, the schedule would be due at the very next check.
    scheduler->toggle_selected();
    QCOMPARE(row_texts(table, 0), (QStringList{"i", "Report", "Interval", "🟢 Enabled", "2026-12-15 07:15", "1"}));

    // Delete (each asks; Yes), down to an empty list written as "[]".
    DialogProvider::set_handler([](const DialogRequest &) { return test_dialogs::button_answer(QMessageBox::Yes); });
    // Row 0 is still the current one from the steps above, so this deletes "i" and leaves "o".
    scheduler->delete_selected();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(scheduler->schedules.front().name, QStringLiteral("o"));
    // Set again so that the test doesn't depend on which row is current after the deletion.
    table->setCurrentCell(0, 0);
    scheduler->delete_selected();
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(file_bytes(), QByteArray("[]"));
}

void TestWorkflowScheduler::actions_without_current_row_do_nothing()
{
    ScheduleItem s(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("daily"), QString());
    write_schedules({s});
    auto scheduler = make();
    QSignalSpy triggered(scheduler.get(), &WorkflowScheduler::schedule_triggered);
    // A freshly filled table has no current cell, which is what this test needs, so it must not
    // set one.
    QCOMPARE(scheduler->schedules_table->currentRow(), -1);
    QVERIFY(QFile::remove(path())); // any save would write it again
    scheduler->run_selected_now();
    scheduler->toggle_selected();
    // Has to return before it asks: the handler from init() fails the test on any dialog.
    scheduler->delete_selected();
    QCOMPARE(triggered.size(), 0);
    QCOMPARE(scheduler->schedules.size(), std::size_t(1));
    QVERIFY(!QFileInfo::exists(path()));
}

void TestWorkflowScheduler::default_file_is_under_working_directory()
{
    const QString old = QDir::currentPath();
    // The working directory belongs to the whole process. From here on, the relative default file
    // is the one that path() names.
    QVERIFY(QDir::setCurrent(dir->path()));
    {
        // Built without a clock; with an empty list the time plays no part. The inner block
        // destroys the scheduler while the working directory is still the temporary one.
        WorkflowScheduler scheduler;
        QCOMPARE(scheduler._schedules_file, QStringLiteral("data/schedules.json"));
        // With no file, the first check creates the directory and writes "[]".
        scheduler.check_schedules();
    }
    // Has to happen before cleanup() deletes the directory, since later tests would otherwise
    // start in one that is gone.
    QVERIFY(QDir::setCurrent(old));
    QCOMPARE(file_bytes(), QByteArray("[]"));
}

void TestWorkflowScheduler::unusable_file_kept_and_told_once()
{
    ScheduleItem good(QStringLiteral("good"), QStringLiteral("a"), QStringLiteral("interval"), QStringLiteral("5"));
    QByteArray content = schedules_to_json({good});
    // The list's text ends in "]", so size() - 1 puts the new entry just before it, as the second
    // of two. The entry has only two of the fields, and its time ends in a "Z" that saved times
    // don't have.
    content.insert(content.size() - 1, R"(,{"name":"broken","next_run":"2026-12-15T07:00:00Z"})");
    QVERIFY(QDir().mkpath(QFileInfo(path()).path()));
    QVERIFY(write_file_atomic(path(), content));

    auto scheduler = make();
    // A spy can only be attached once the constructor has returned, so a message sent while the
    // file is being read would be missed. It has to come later, through the event loop.
    QSignalSpy told(scheduler.get(), &WorkflowScheduler::status_message);
    QCOMPARE(scheduler->schedules_table->rowCount(), 1);
    QVERIFY(told.wait(10000));
    QCOMPARE(told.size(), 1);
    // The stamp in the copy's name comes from the injected clock: 07:00:00 on 15 December 2026
    // gives 20261215_070000.
    const QString kept = path() + QStringLiteral(".unreadable-20261215_070000");
    QVERIFY2(told.first().first().toString().contains(kept), qPrintable(told.first().first().toString()));

    // The program goes on; the next check saves what could be read, the copy stays.
    scheduler->check_schedules();
    // The second check finds a file the scheduler has saved itself and must neither make another
    // copy nor report again.
    scheduler->check_schedules();
    QCOMPARE(read_file(kept).value_or("missing"), content);
    QCOMPARE(file_bytes(), schedules_to_json(scheduler->schedules));
    // Delivers messages that are still queued; without this the count below could miss a second
    // one.
    QCoreApplication::processEvents();
    QCOMPARE(told.size(), 1);
}

void TestWorkflowScheduler::file_replaced_on_disk_is_reloaded()
{
    ScheduleItem mine(QStringLiteral("mine"), QStringLiteral("a"), QStringLiteral("daily"), QString());
    write_schedules({mine});
    auto scheduler = make();
    QSignalSpy told(scheduler.get(), &WorkflowScheduler::status_message);

    // An import replaces the file while the tab runs.
    ScheduleItem imported(QStringLiteral("imported"), QStringLiteral("b"), QStringLiteral("interval"),
                          QStringLiteral("5"));
    // An hour before the clock's 07:00, so the imported schedule is due in the same check that
    // reads the new file.
    imported.next_run = at(2026, 12, 15, 6, 0);
    write_schedules({imported});
    QSignalSpy triggered(scheduler.get(), &WorkflowScheduler::schedule_triggered);
    scheduler->check_schedules();
    QCOMPARE(scheduler->schedules.size(), std::size_t(1));
    QCOMPARE(scheduler->schedules.front().name, QStringLiteral("imported"));
    QCOMPARE(triggered.size(), 1);
    QVERIFY(file_bytes().contains(R"("name":"imported")"));
    // The scheduler still held "mine" when the check began. Saving that list would have wiped out
    // the import.
    QVERIFY(!file_bytes().contains(R"("name":"mine")"));
    // wait() only counts signals that arrive while it runs, so the message has to come from the
    // event loop and not from within check_schedules().
    QVERIFY(told.wait(10000));
    QVERIFY(told.first().first().toString().contains(QStringLiteral("changed on disk")));

    // A row action after a replacement acts on nothing until the user looks again.
    scheduler->schedules_table->setCurrentCell(0, 0);
    write_schedules({mine, imported});
    // The table still shows "imported" in row 0, but in the new file row 0 is "mine": deleting by
    // row number would remove the wrong schedule. The action has to notice the change before it
    // even asks, as any dialog fails the test here. It reloads the two schedules instead.
    scheduler->delete_selected();
    QCOMPARE(scheduler->schedules.size(), std::size_t(2));
    QCOMPARE(scheduler->schedules_table->rowCount(), 2);

    // Adding after a replacement adds to the file's list.
    write_schedules({imported});
    scheduler->add_schedule(mine);
    QCOMPARE(scheduler->schedules.size(), std::size_t(2));
    // The file's schedule stays first and the added one goes behind it.
    QCOMPARE(scheduler->schedules.front().name, QStringLiteral("imported"));
}

void TestWorkflowScheduler::columns_fit_their_content()
{
    ScheduleItem s(QStringLiteral("n"), QStringLiteral("a"), QStringLiteral("interval"), QStringLiteral("30"));
    s.next_run = at(2026, 12, 17, 9, 45);
    s.run_count = 3;
    // The second schedule has no next run, so its cell holds the long text "Not scheduled".
    write_schedules({s, ScheduleItem(QStringLiteral("m"), QStringLiteral("b"), QStringLiteral("daily"), {}, false)});
    auto scheduler = make();
    scheduler->resize(1000, 700);
    scheduler->show();
    // The widths are measured once the window is on screen, when the layout has given the table
    // its real size.
    QVERIFY(QTest::qWaitForWindowExposed(scheduler.get()));
    QTableWidget *table = scheduler->schedules_table;
    const QFontMetrics metrics(table->font());
    // Whole texts, not "2026-12-17 …" or "Not …".
    for (const auto &[row, column] : {std::pair{0, 4}, std::pair{1, 4}, std::pair{0, 3}}) {
        const QString text = table->item(row, column)->text();
        // A lower bound only: the text's own width, without the cell's margins.
        QVERIFY2(table->columnWidth(column) >= metrics.horizontalAdvance(text), qPrintable(text));
    }
    // A count does not take the room the dates need.
    QVERIFY(table->columnWidth(5) < table->columnWidth(4));
}

void TestWorkflowScheduler::edit_through_dialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("double_click");
    QTest::newRow("Edit, Save") << true << false;
    QTest::newRow("double-click, Save") << true << true;
    QTest::newRow("Edit, Cancel") << false << false;
}

void TestWorkflowScheduler::edit_through_dialog()
{
    QFETCH(bool, accept);
    QFETCH(bool, double_click);
    ScheduleItem s(QStringLiteral("Nightly"), QStringLiteral("Report"), QStringLiteral("daily"), {});
    s.next_run = at(2026, 12, 16, 7, 0);
    // The last run and the count of 4 are the history that an edit has to keep.
    s.last_run = at(2026, 12, 14, 7, 0);
    s.run_count = 4;
    write_schedules({s});
    auto scheduler = make();
    const QByteArray before = file_bytes();
    QStringList shown; // what the dialog showed when it opened
    DialogProvider::set_handler([&](const DialogRequest &request) {
        DialogAnswer answer{accept, QMessageBox::Ok, {}};
        // A dialog is a window of its own even when it has a parent, so it is among the top-level
        // widgets. Other windows fail the cast and are skipped.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<ScheduleDialog *>(top);
            if (!dialog)
                continue;
            // Records the fields before the lines below overwrite them. The automation's name is
            // left alone, so "Report" has to survive the edit.
            shown << request.title << dialog->name_edit->text() << dialog->automation_edit->text()
                  << dialog->type_combo->currentText() << dialog->create_button->text();
            dialog->name_edit->setText(QStringLiteral("Every half hour"));
            dialog->type_combo->setCurrentText(QStringLiteral("interval"));
            dialog->value_edit->setText(QStringLiteral("30"));
        }
        // 0 is the value of QDialog::Rejected, so it stands for Cancel.
        answer.button = accept ? QMessageBox::StandardButton(QDialog::Accepted) : QMessageBox::StandardButton(0);
        return answer;
    });
    QTableWidget *table = scheduler->schedules_table;
    if (double_click) {
        // The signal is emitted directly and no current cell is set, so the row has to come from
        // the signal's arguments.
        emit table->cellDoubleClicked(0, 2);
    } else {
        table->setCurrentCell(0, 0);
        scheduler->edit_selected();
    }
    QCOMPARE(shown, (QStringList{"Edit Schedule", "Nightly", "Report", "daily", "Save"}));
    if (!accept) {
        // The handler has changed the fields in both cases; after Cancel none of it may reach the
        // file or the table.
        QCOMPARE(file_bytes(), before);
        QCOMPARE(row_texts(table, 0), (QStringList{"Nightly", "Report", "Daily", "🟢 Enabled", "2026-12-16 07:00", "4"}));
        return;
    }
    // The new timing counts from now; the schedule's history stays.
    QCOMPARE(row_texts(table, 0),
             (QStringList{"Every half hour", "Report", "Interval", "🟢 Enabled", "2026-12-15 07:30", "4"}));
    QCOMPARE(scheduler->schedules.size(), std::size_t(1));
    QCOMPARE(scheduler->schedules.front().last_run, at(2026, 12, 14, 7, 0));
    QVERIFY(file_bytes().contains(R"("name":"Every half hour")"));
}

void TestWorkflowScheduler::delete_asks_first_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("left");
    QTest::newRow("Yes deletes") << int(QMessageBox::Yes) << 0;
    QTest::newRow("No keeps it") << int(QMessageBox::No) << 1;
}

void TestWorkflowScheduler::delete_asks_first()
{
    QFETCH(int, answer);
    write_schedules({ScheduleItem(QStringLiteral("Nightly"), QStringLiteral("Report"), QStringLiteral("daily"), {})});
    auto scheduler = make();
    DialogProvider::set_handler([answer](const DialogRequest &) {
        return test_dialogs::button_answer(answer);
    });
    scheduler->schedules_table->setCurrentCell(0, 0);
    scheduler->delete_selected();
    // One question per deletion, whatever the answer.
    QCOMPARE(DialogProvider::history().size(), 1);
    const DialogRequest asked = DialogProvider::history().first();
    QCOMPARE(asked.kind, QStringLiteral("question"));
    QCOMPARE(asked.title, QStringLiteral("Delete Schedule"));
    QCOMPARE(asked.text, QStringLiteral("Delete the schedule 'Nightly'?"));
    // QTEST compares with the column of that name in the current data row: 0 after Yes, 1 after
    // No.
    QTEST(int(scheduler->schedules.size()), "left");
    QTEST(scheduler->schedules_table->rowCount(), "left");
}

void TestWorkflowScheduler::runs_count_only_started_runs_data()
{
    QTest::addColumn<bool>("started");
    // The same type as run_count, because QCOMPARE and QFETCH both need matching types.
    QTest::addColumn<std::int64_t>("runs");
    QTest::newRow("the run started") << true << std::int64_t(1);
    QTest::newRow("skipped or refused") << false << std::int64_t(0);
}

void TestWorkflowScheduler::runs_count_only_started_runs()
{
    QFETCH(bool, started);
    ScheduleItem due(QStringLiteral("due"), QStringLiteral("Report"), QStringLiteral("interval"), QStringLiteral("5"));
    due.next_run = at(2026, 12, 15, 6, 0);
    write_schedules({due});
    auto scheduler = make();
    QStringList asked;
    // The scheduler calls this with the automation's name, not the schedule's, and counts a run
    // only if it returns true.
    scheduler->start_verdict = [&](const QString &name) {
        asked << name;
        return started;
    };
    QSignalSpy triggered(scheduler.get(), &WorkflowScheduler::schedule_triggered);
    // The schedule has been due since 06:00. This check moves its next run to 07:05 even if the
    // start is refused; otherwise a refused schedule would be due again at every check.
    scheduler->check_schedules(); // due: fires
    scheduler->schedules_table->setCurrentCell(0, 0);
    scheduler->run_selected_now();
    QCOMPARE(triggered.size(), 2);
    QCOMPARE(asked, (QStringList{"Report", "Report"}));
    QFETCH(std::int64_t, runs);
    // Two attempts, one by the check and one by hand, so the count is 2 if runs start and 0 if
    // not.
    QCOMPARE(scheduler->schedules.front().run_count, runs * 2);
    // It came due all the same: its next run moved on.
    QCOMPARE(scheduler->schedules.front().next_run, at(2026, 12, 15, 7, 5));
}

void TestWorkflowScheduler::last_run_and_last_result()
{
    ScheduleItem ran(QStringLiteral("r"), QStringLiteral("Report"), QStringLiteral("daily"), {});
    ran.last_run = at(2026, 12, 14, 23, 5);
    write_schedules({ran, ScheduleItem(QStringLiteral("n"), QStringLiteral("Other"), QStringLiteral("daily"), {}),
                     ScheduleItem(QStringLiteral("again"), QStringLiteral("Report"), QStringLiteral("once"), {})});
    auto scheduler = make();
    QTableWidget *table = scheduler->schedules_table;
    QCOMPARE(table->item(0, 6)->text(), QStringLiteral("2026-12-14 23:05"));
    QCOMPARE(table->item(1, 6)->text(), QStringLiteral("Never"));
    // A dash although this schedule has a last run: the file gives the time, but the result is
    // unknown until set_last_result() is called.
    QCOMPARE(table->item(0, 7)->text(), QStringLiteral("\u2014"));
    const QString result = QStringLiteral("Failed: Report: 2 nodes, 1 error (B), 0.4 s");
    // The result is given by the automation's name. Rows 0 and 2 both run "Report", so one call
    // has to update both.
    scheduler->set_last_result(QStringLiteral("Report"), result);
    // Every schedule of that automation shows it; the others do not.
    QCOMPARE(table->item(0, 7)->text(), result);
    QCOMPARE(table->item(2, 7)->text(), result);
    QCOMPARE(table->item(1, 7)->text(), QStringLiteral("\u2014"));
}

// Creates a QApplication, which the widgets need. The .moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestWorkflowScheduler)
#include "tst_workflow_scheduler.moc"
