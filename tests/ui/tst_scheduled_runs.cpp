// Scheduled runs from the main window: the scheduler built at start-up when a
// schedule is enabled, a real two-node run off the user-interface thread with
// a short timer, the skip while it still runs, failures, and the open editor.
#include "automation_manager/node_editor_window.h"
#include "core/base/app_paths.h"
#include "core/automation/automation_file.h"
#include "core/base/file_io.h"
#include "core/base/performance_bus.h"
#include "core/run/scheduled_run.h"
#include "core/run/schedules.h"
#include "document/automation_document.h"
#include "features/workflow_scheduler.h"
#include "ui/enhanced_main_window.h"
#include "utils/dialog_provider.h"
#include "utils/notifications.h"

#include <QDir>
#include <QListWidget>
#include <QTableWidget>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QtTest>

namespace {

// Builds a file in which b runs after a and can use a's outputs as variables: with {"x": 1} from
// a, code b's x + 1 gives 2. Both nodes start with empty outputs, so whatever is found later came
// from a run.
QByteArray two_nodes(const QString &code_a, const QString &code_b)
{
    JsonObject a{{"id", "a"}, {"name", "Sleeper"}, {"position", JsonArray{0, 0}}, {"code", code_a},
                 {"outputs", JsonObject{}}};
    JsonObject b{{"id", "b"}, {"name", "Adder"}, {"position", JsonArray{250, 0}}, {"code", code_b},
                 {"outputs", JsonObject{}}};
    JsonObject link{{"from_node_id", "a"}, {"from_port_type", "output"}, {"to_node_id", "b"}, {"to_port_type", "input"}};
    return json_dump(JsonObject{{"nodes", JsonArray{a, b}}, {"connections", JsonArray{link}}}, 4);
}

// Reads from disk, not from an open document. Index 0 is Sleeper and 1 is Adder, in the order
// two_nodes() writes them. An unreadable file gives a null value, which then fails the comparison.
JsonValue outputs_of(const QString &automation, int index)
{
    const JsonValue data = json_parse(read_file(automation_file_path(automation)).value_or("null")).value_or(JsonValue());
    if (!data.is_object())
        return {};
    return data.as_object().value("nodes").as_array().at(std::size_t(index)).as_object().value("outputs");
}

// The next run lies in 2020, so an enabled item is due at the scheduler's first check without any
// waiting for the interval.
ScheduleItem due_interval(const QString &automation, const QString &minutes, bool enabled = true)
{
    ScheduleItem s(QStringLiteral("every check"), automation, QStringLiteral("interval"), minutes, enabled);
    s.next_run = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    return s;
}

} // namespace

// Each test writes its files first and creates the window afterwards, since the window decides at
// construction whether the scheduler is needed. The helpers below serve that order.
class TestScheduledRuns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void scheduler_built_at_start_data();
    void scheduler_built_at_start();
    void scheduled_run_end_to_end();
    void missing_automation_reported_as_failed();
    void finished_outputs_reach_open_editor();
    void results_reach_every_window_data();
    void results_reach_every_window();
    void runs_count_only_started_data();
    void runs_count_only_started();

private:
    // The current directory while the tests run, which keeps the relative schedules file out of
    // the real one.
    QTemporaryDir work;
    QString old_dir;
    std::unique_ptr<EnhancedMainWindow> window;
    // Call it before the window is created; a window that already exists isn't told of the new
    // file. A failed check in here ends only this helper, not the test that called it.
    void write_schedules(const std::vector<ScheduleItem> &list)
    {
        QVERIFY(QDir().mkpath(QStringLiteral("data")));
        QVERIFY(write_file_atomic(schedules_file_path(), schedules_to_json(list)));
    }
    // Null as long as the tab hasn't been built, because the lookup then finds no
    // WorkflowScheduler. It looks again on each call, so the same test can ask before and after
    // the tab is selected.
    WorkflowScheduler *scheduler() const
    {
        return qobject_cast<WorkflowScheduler *>(window->_feature_widgets.value(QStringLiteral("scheduler")));
    }
};

void TestScheduledRuns::initTestCase()
{
    old_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path())); // the schedules file is relative to it
    QVERIFY(QDir().mkpath(AUTOMATIONS_DIR()));
}

void TestScheduledRuns::init()
{
    // Removes what the previous test or row wrote, so a test that writes no schedules really
    // starts without any.
    QFile::remove(schedules_file_path());
    // An unexpected modal dialog fails the test at once.
    DialogProvider::set_handler([](const DialogRequest &request) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected dialog: %1").arg(request.title)), __FILE__, __LINE__);
        return DialogAnswer{false, QMessageBox::Cancel, {}};
    });
}

void TestScheduledRuns::cleanup()
{
    // The window goes while the handler is still set, so a dialog raised on closing is reported
    // rather than shown.
    window.reset();
    DialogProvider::set_handler(nullptr);
}

void TestScheduledRuns::cleanupTestCase()
{
    QDir::setCurrent(old_dir);
}

void TestScheduledRuns::scheduler_built_at_start_data()
{
    // A number rather than a flag, because "no file" and "a file with nothing enabled" are
    // separate ways to reach the same lazy tab.
    QTest::addColumn<int>("file"); // 0 none, 1 enabled schedule, 2 only a disabled one
    QTest::addColumn<bool>("built");
    QTest::newRow("no schedules file: the tab stays lazy") << 0 << false;
    QTest::newRow("an enabled schedule: built at start") << 1 << true;
    QTest::newRow("only disabled schedules: the tab stays lazy") << 2 << false;
}

void TestScheduledRuns::scheduler_built_at_start()
{
    QFETCH(int, file);
    QFETCH(bool, built);
    // The disabled item comes first on purpose: the start-up check has to look past it to find the
    // enabled one.
    if (file == 1)
        write_schedules({due_interval(QStringLiteral("Later"), QStringLiteral("60"), false),
                         ScheduleItem(QStringLiteral("d"), QStringLiteral("Later"), QStringLiteral("daily"), {})});
    if (file == 2)
        write_schedules({due_interval(QStringLiteral("Later"), QStringLiteral("60"), false)});
    window = std::make_unique<EnhancedMainWindow>();
    QCOMPARE(scheduler() != nullptr, built);
    // The window still opens on its home tab.
    QCOMPARE(window->tab_widget->currentIndex(), 0);
    // The same index is expected in all rows: building the scheduler early must put it in the
    // tab's usual place, not add a tab or shift the others.
    const int index = window->find_tab_index_by_text(QStringLiteral(" Scheduler"));
    QCOMPARE(index, 2);
    if (built) {
        QCOMPARE(window->tab_widget->widget(index), scheduler());
        // The timer has to run without a visit to the tab, or an enabled schedule would wait until
        // someone opened it.
        QVERIFY(scheduler()->timer->isActive());
        // Selecting the tab later shows the same scheduler, not a second one.
        window->switch_to_tab(QStringLiteral(" Scheduler"));
        // Counts all schedulers below the window, since a second one hidden behind the tab would
        // fire the same schedules twice.
        QCOMPARE(window->findChildren<WorkflowScheduler *>().size(), 1);
        QCOMPARE(window->tab_widget->currentWidget(), scheduler());
    } else {
        // The lazy case: the scheduler comes into being on the first visit.
        window->switch_to_tab(QStringLiteral(" Scheduler"));
        QVERIFY(scheduler());
    }
}

void TestScheduledRuns::scheduled_run_end_to_end()
{
    const QString name = QStringLiteral("Two step");
    QVERIFY(write_file_atomic(automation_file_path(name),
                              two_nodes(QStringLiteral("import time\ntime.sleep(2)\noutputs = {\"x\": 1}"),
                                        QStringLiteral("outputs = {\"y\": x + 1}"))));
    // Interval 0: due at every check, so a check comes while the run still goes.
    write_schedules({due_interval(name, QStringLiteral("0"))});

    window = std::make_unique<EnhancedMainWindow>();
    WorkflowScheduler *tab = scheduler();
    QVERIFY(tab); // built at start, no click
    QStringList messages;
    // The status bar also emits an empty text when a message is cleared; leaving those out keeps
    // first() and the filters on real messages.
    connect(window->status_bar, &QStatusBar::messageChanged, window.get(), [&messages](const QString &text) {
        if (!text.isEmpty())
            messages << text;
    });
    // The spies are set before the timer is shortened, so the first run can't be missed.
    QSignalSpy metrics(get_performance_bus(), &PerformanceEventBus::metrics_signal);
    QSignalSpy finished_runs(window->scheduled_runs, &ScheduledRuns::run_finished);
    // The user-interface thread keeps turning while a node sleeps.
    int ticks = 0;
    // Fires on the user-interface thread, so its count grows only while that thread's event loop
    // turns. A run that blocked the thread would stop it.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(20);

    // At 100 ms some twenty checks fall within the node's two seconds of sleep, so a skip is bound
    // to come up while the run lasts.
    tab->timer->setInterval(100);
    QTRY_VERIFY_WITH_TIMEOUT(window->scheduled_runs->is_running(name), 30000);
    // Ticks from before the run are taken off later, so that only those during the run count.
    const int ticks_at_start = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(!messages.filter(QStringLiteral("Skipped: ")).isEmpty(), 30000);
    // The run must still be going after the skip: a skip doesn't disturb the run that caused it.
    QVERIFY(window->scheduled_runs->is_running(name));
    // Waits for either outcome, so a failing run shows its own message in the check below instead
    // of using up the whole timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!messages.filter(QStringLiteral("Finished: ")).isEmpty()
                                 || !messages.filter(QStringLiteral("Failed: ")).isEmpty(),
                             90000);
    // With interval 0 the schedule is due again at every check, so without this new runs would go
    // on starting. One may have started already.
    tab->timer->stop();
    const int ticks_during_run = ticks - ticks_at_start;

    // The earliest result is taken, as a later run may have added its own by now.
    const QString finished = messages.filter(QRegularExpression(QStringLiteral("^(Finished|Failed): "))).first();
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^Finished: Two step: 2 nodes, 0 errors, \d+\.\d s$)"))
                 .match(finished)
                 .hasMatch(),
             qPrintable(finished));
    QCOMPARE(messages.first(), QStringLiteral("Running: Two step"));
    QCOMPARE(messages.filter(QStringLiteral("Skipped: Two step: its previous run is still going")).isEmpty(), false);
    // A node slept for two seconds; the window's own timer kept firing meanwhile.
    QVERIFY2(ticks_during_run >= 10, qPrintable(QString::number(ticks_during_run)));

    // The file holds both results: Sleeper gave x = 1, and Adder got it and gave y = 1 + 1 = 2.
    QCOMPARE(outputs_of(name, 0), JsonValue(JsonObject{{"x", 1}}));
    QCOMPARE(outputs_of(name, 1), JsonValue(JsonObject{{"y", 2}}));
    QVERIFY(metrics.size() >= 1);
    // The first record belongs to the first run. It counts no workflow as running, so the run must
    // have been taken off before its record was sent.
    const QVariantMap record = metrics.first().first().toMap();
    QCOMPARE(record.value("total_nodes").toInt(), 2);
    QCOMPARE(record.value("error_count").toInt(), 0);
    QCOMPARE(record.value("workflows_running").toInt(), 0);

    // The schedule counted the runs that started (each ends once), not the
    // firings skipped while one still went.
    QTRY_COMPARE_WITH_TIMEOUT(window->scheduled_runs->running_count(), 0, 90000);
    // Compared only once nothing runs, when each started run has also finished. If a second run
    // began just before the timer stopped, both sides are 2; the skipped checks add to neither.
    QCOMPARE(tab->schedules.front().run_count, std::int64_t(finished_runs.size()));
}

void TestScheduledRuns::missing_automation_reported_as_failed()
{
    window = std::make_unique<EnhancedMainWindow>();
    QStringList messages;
    connect(window->status_bar, &QStatusBar::messageChanged, window.get(), [&messages](const QString &text) {
        if (!text.isEmpty())
            messages << text;
    });
    // Known at once: there is no file to run, so no run starts.
    QCOMPARE(window->run_scheduled_automation(QStringLiteral("Nowhere to be found")), false);
    // Compared without letting the event loop turn, so both messages must be sent within the call
    // itself, and in this order.
    QCOMPARE(messages, (QStringList{"Running: Nowhere to be found", "Failed: Nowhere to be found: no such automation"}));
    QCOMPARE(window->scheduled_runs->running_count(), 0);
    // The failed attempt must not leave an empty automation behind under that name.
    QVERIFY(!QFileInfo::exists(automation_file_path(QStringLiteral("Nowhere to be found"))));
}

void TestScheduledRuns::finished_outputs_reach_open_editor()
{
    const QString name = QStringLiteral("Open one");
    QVERIFY(write_file_atomic(automation_file_path(name), two_nodes(QStringLiteral("outputs = {\"x\": 20}"),
                                                                    QStringLiteral("outputs = {\"y\": x + 1}"))));
    window = std::make_unique<EnhancedMainWindow>();
    auto *editor = new NodeEditorWindow(name);
    window->editor_window = editor;
    // Finds the document the editor has open by its path. Holding a share of it here lets the test
    // look at the very object that the run's results must reach.
    const std::shared_ptr<AutomationDocument> document = AutomationDocument::find_open(automation_file_path(name));
    QVERIFY(document);
    // Taken before the run, so the check below doesn't depend on what opening the editor put on
    // the stack.
    const int steps = document->undo_stack()->count();

    window->run_scheduled_automation(name);
    QTRY_VERIFY_WITH_TIMEOUT(window->status_bar->currentMessage().startsWith(QStringLiteral("Finished: Open one")),
                             60000);
    // The open editor's document took the outputs as one step of its history.
    QCOMPARE(document->node(QStringLiteral("b"))->outputs, JsonValue(JsonObject{{"y", 21}}));
    QCOMPARE(document->undo_stack()->count(), steps + 1);

    // The editor's next save keeps the run's outputs.
    QVERIFY(document->save());
    QCOMPARE(outputs_of(name, 1), JsonValue(JsonObject{{"y", 21}}));
}

void TestScheduledRuns::results_reach_every_window_data()
{
    QTest::addColumn<bool>("editor_open");
    QTest::newRow("main window shown") << false;
    QTest::newRow("an editor open, the main window hidden") << true;
}

void TestScheduledRuns::results_reach_every_window()
{
    QFETCH(bool, editor_open);
    for (const char *name : {"First", "Second"})
        QVERIFY(write_file_atomic(automation_file_path(QString::fromLatin1(name)),
                                  two_nodes(QStringLiteral("outputs = {\"x\": 1}"),
                                            QStringLiteral("outputs = {\"y\": x + 1}"))));
    // The list is shared by the whole process; without this, entries from earlier tests would
    // spoil the count of 3 below.
    notifications()->clear();
    window = std::make_unique<EnhancedMainWindow>();
    window->show();
    QStatusBar *bar = window->status_bar;
    if (editor_open) {
        // Opening an automation hides the main window, so from here on the messages and the bell
        // to look at are those of the editor's status bar.
        window->open_automation(QStringLiteral("First"));
        QVERIFY(window->editor_window);
        QVERIFY(!window->isVisible());
        bar = window->editor_window->statusBar();
    }
    auto *bell = bar->findChild<NotificationBell *>();
    QVERIFY(bell);

    // Two runs ending close together: each keeps its own entry.
    window->run_scheduled_automation(QStringLiteral("First"));
    window->run_scheduled_automation(QStringLiteral("Second"));
    window->run_scheduled_automation(QStringLiteral("../nowhere"));
    // Two finished runs and one refused name make three. The order in which they arrive isn't
    // fixed, so the texts are filtered rather than compared by position.
    QTRY_COMPARE_WITH_TIMEOUT(notifications()->notifications().size(), 3, 60000);
    QStringList texts;
    for (const Notification &n : notifications()->notifications())
        texts << n.text;
    QCOMPARE(texts.filter(QRegularExpression(QStringLiteral("^Finished: (First|Second): 2 nodes"))).size(), 2);
    QCOMPARE(texts.filter(QStringLiteral("Failed: ../nowhere: not a usable automation name")).size(), 1);
    // The window in front shows the latest as its message, and the count of unread results.
    QCOMPARE(bar->currentMessage(), texts.first());
    QCOMPARE(bell->text(), QStringLiteral("3"));

    // The list shows each with its time; opening one shows its automation.
    bell->show_list();
    QListWidget *list = bell->list_view();
    QVERIFY(list);
    QCOMPARE(list->count(), 3);
    // The time is written as hours, minutes and seconds, followed by three spaces and the text.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d   ")).match(list->item(0)->text()).hasMatch());
    QCOMPARE(bell->text(), QString()); // seen
    // Looked up by its text because the two runs may end in either order. It is a copy, so its id
    // stays usable whatever opening does to the list.
    const Notification second = *std::find_if(notifications()->notifications().cbegin(),
                                              notifications()->notifications().cend(), [](const Notification &n) {
                                                  return n.text.startsWith(QStringLiteral("Finished: Second"));
                                              });
    notifications()->open(second.id);
    QVERIFY(window->editor_window);
    QCOMPARE(window->editor_window->automation_name, QStringLiteral("Second"));
    // The scheduler, when built, keeps the last result of each automation.
    window->switch_to_tab(QStringLiteral(" Scheduler"));
    QTRY_COMPARE_WITH_TIMEOUT(window->scheduled_runs->running_count(), 0, 30000);
    // Editors are windows of their own; closing them here keeps them from staying open into the
    // next test.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<NodeEditorWindow *>(top))
            top->close();
}

void TestScheduledRuns::runs_count_only_started_data()
{
    QTest::addColumn<QString>("automation");
    // The type matches run_count exactly, as Qt's comparison needs the same type on both sides.
    QTest::addColumn<std::int64_t>("runs");
    QTest::newRow("an automation that runs") << "Counted" << std::int64_t(1);
    QTest::newRow("not a usable name") << "../Counted" << std::int64_t(0);
    QTest::newRow("no such automation") << "Missing one" << std::int64_t(0);
}

void TestScheduledRuns::runs_count_only_started()
{
    QFETCH(QString, automation);
    QVERIFY(write_file_atomic(automation_file_path(QStringLiteral("Counted")),
                              two_nodes(QStringLiteral("outputs = {}"), QStringLiteral("outputs = {}"))));
    // Disabled, so the scheduler's timer can't start it and only the manual run below can raise
    // the count. It also leaves the tab lazy, hence the visit to it.
    write_schedules({ScheduleItem(QStringLiteral("s"), automation, QStringLiteral("daily"), {}, false)});
    window = std::make_unique<EnhancedMainWindow>();
    window->switch_to_tab(QStringLiteral(" Scheduler"));
    WorkflowScheduler *tab = scheduler();
    QVERIFY(tab);
    // run_selected_now() works on the table's current row, so one has to be chosen first.
    tab->schedules_table->setCurrentCell(0, 0);
    tab->run_selected_now();
    // Checked before any waiting: the count goes up when a run starts, not when it ends, and stays
    // 0 for a name that can't start.
    QTEST(tab->schedules.front().run_count, "runs");
    // "Last Run" notes the attempt either way; "Last Result" says how it went.
    QVERIFY(tab->schedules.front().last_run.isValid());
    // Waits for both the result and the end of the run, so nothing is still running when the
    // window is destroyed.
    QTRY_VERIFY_WITH_TIMEOUT(!tab->last_result(automation).isEmpty() && window->scheduled_runs->running_count() == 0,
                             60000);
    // Column 7 shows the last result. It must match what the scheduler keeps, for refused names as
    // well.
    QCOMPARE(tab->schedules_table->item(0, 7)->text(), tab->last_result(automation));
}

QTEST_MAIN(TestScheduledRuns)
#include "tst_scheduled_runs.moc"
