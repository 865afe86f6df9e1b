// Runs from the editor and from the scheduler reach the debug console (also
// one opened only after the run) and the performance monitor's run labels.
#include "canvas_test_util.h"
#include "support/test_env.h"

#include "canvasmanager/connection.h"
#include "core/run/run_log.h"
#include "core/run/scheduled_run.h"
#include "features/debug_console.h"
#include "features/performance_monitor.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using namespace canvas_test;

namespace {

// Returns the entries in display order, so comparing the result checks their order as well as
// their text.
QStringList combo_items(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

} // namespace

// Editor runs and scheduled runs use the same two-node automation and are checked by the same
// verify_run_lines, so both paths have to produce identical log entries. The console is opened
// before the run in some cases and after it in others.
class TestCanvasRunLog : public QObject {
    Q_OBJECT

    // A two-node automation whose second node fails.
    static void write_two_nodes_second_failing()
    {
        // The connection makes Fetch run before Parse, which fixes the order of the log lines. The
        // ids differ from the names so that a mix-up of node_id and node_name would be noticed.
        write_automation(QStringLiteral("Report"),
                         automation({node_entry("id-fetch", "Fetch", 0, 0, "outputs = {'n': 1}"),
                                     node_entry("id-parse", "Parse", 300, 0, "raise ValueError('bad row')")},
                                    {connection_entry("id-fetch", "output", "id-parse", "input")}));
    }

    // Writes it and runs it once from the editor.
    void run_two_nodes_second_failing()
    {
        write_two_nodes_second_failing();
        // The canvas is destroyed when this function returns, so a console created afterwards
        // cannot be getting its lines from it.
        auto canvas = make_canvas(QStringLiteral("Report"), read_automation(QStringLiteral("Report")));
        StdoutCapture quiet;
        canvas->run_all_nodes();
    }

    // The console holds exactly the run's lines, in order.
    static void verify_run_lines(const DebugConsole &console)
    {
        // Expected are the start, Fetch's success, Parse's failure and the end of the run. A
        // failing check returns from this helper at once, so a wrong size never leads to an index
        // past the end.
        const std::vector<LogEntry> logs = console.logs();
        QCOMPARE(int(logs.size()), 4);
        QCOMPARE(logs[0].level, QString("INFO"));
        QCOMPARE(logs[0].message, QString("Starting workflow: Report"));
        QCOMPARE(logs[1].level, QString("INFO"));
        // The duration varies, so the pattern fixes only its form: digits, a point and exactly
        // three decimals.
        QVERIFY2(QRegularExpression("^Node 'Fetch' executed successfully in \\d+\\.\\d{3}s$")
                     .match(logs[1].message)
                     .hasMatch(),
                 qPrintable(logs[1].message));
        // value_or turns a missing name into an empty string, which then simply fails the
        // comparison.
        QCOMPARE(logs[1].node_name.value_or(QString()), QString("Fetch"));
        QCOMPARE(logs[1].node_id.value_or(QString()), QString("id-fetch"));
        QCOMPARE(logs[2].level, QString("ERROR"));
        // The message carries the whole Python traceback, so only its beginning and the exception
        // line are checked.
        QVERIFY(logs[2].message.startsWith("Node 'Parse' failed: Traceback"));
        QVERIFY(logs[2].message.contains("ValueError: bad row"));
        QCOMPARE(logs[2].node_name.value_or(QString()), QString("Parse"));
        QCOMPARE(logs[3].level, QString("ERROR"));
        // One failing node makes the whole workflow count as failed, although Fetch succeeded.
        QVERIFY2(QRegularExpression("^Workflow 'Report' failed after \\d+\\.\\d{3}s$").match(logs[3].message).hasMatch(),
                 qPrintable(logs[3].message));
        // Entries about the workflow as a whole carry no node name, which is why their lines in
        // the view have no bracketed name after the level.
        QVERIFY(!logs[3].node_name);

        // The same entries as displayed text. The "\n[" in the first check shows that the next
        // entry starts on a line of its own.
        const QString view = console.log_display->toPlainText();
        QVERIFY(view.contains("] INFO: Starting workflow: Report\n["));
        QVERIFY(view.contains("] INFO [Fetch]: Node 'Fetch' executed successfully in "));
        QVERIFY(view.contains("] ERROR [Parse]: Node 'Parse' failed: Traceback"));
        QVERIFY(view.contains("] ERROR: Workflow 'Report' failed after "));
        // The filter offers "All" and then the nodes that appear in the log.
        QCOMPARE(combo_items(console.node_combo), (QStringList{"All", "Fetch", "Parse"}));
    }

private slots:
    void initTestCase() { use_home_temp_dir(); }

    void init()
    {
        start_clean();
        // The run log belongs to the process and feeds consoles opened later, so entries left by
        // an earlier case would break the exact count of four.
        get_run_log()->clear();
    }

    void console_opened_after_the_run_shows_it()
    {
        run_two_nodes_second_failing();
        DebugConsole console;
        verify_run_lines(console);
        // Choosing a node refilters the entries already shown; no further run is needed.
        console.node_combo->setCurrentText("Parse");
        QVERIFY(console.log_display->toPlainText().startsWith(QStringLiteral("[")));
        QVERIFY(console.log_display->toPlainText().contains("ERROR [Parse]"));
        QVERIFY(!console.log_display->toPlainText().contains("Fetch"));
    }

    void console_open_during_the_run_follows_it()
    {
        DebugConsole console;
        run_two_nodes_second_failing();
        verify_run_lines(console);
    }

    void monitor_shows_the_run()
    {
        PerformanceMonitor monitor;
        // Monitoring is stopped before the run, so the single history entry expected below is the
        // one the run brings.
        monitor.stop_monitoring();
        run_two_nodes_second_failing();
        QCOMPARE(monitor.active_nodes_label->text(), QString("Active Nodes: 2"));
        QCOMPARE(monitor.total_nodes_label->text(), QString("Total Nodes: 2"));
        QCOMPARE(monitor.error_count_label->text(), QString("Errors: 1"));
        // The exact time is not predictable; it only has to have moved away from zero at three
        // decimals.
        QVERIFY(monitor.execution_time_label->text() != QString("Avg Execution Time: 0.000s"));
        QCOMPARE(monitor.history.size(), size_t(1));
    }

    void scheduled_run_reaches_the_console_data()
    {
        QTest::addColumn<bool>("console_before_run");
        QTest::newRow("console opened after the run") << false;
        QTest::newRow("console open during the run") << true;
    }

    void scheduled_run_reaches_the_console()
    {
        QFETCH(bool, console_before_run);
        write_two_nodes_second_failing();
        // Held by pointer so that construction can wait until after the run in the first data row.
        std::unique_ptr<DebugConsole> console;
        if (console_before_run)
            console = std::make_unique<DebugConsole>();
        PerformanceMonitor monitor;
        monitor.stop_monitoring();

        ScheduledRuns runs;
        // Connected before start() so that the end of the run cannot be missed.
        QSignalSpy finished(&runs, &ScheduledRuns::run_finished);
        StdoutCapture quiet;
        QCOMPARE(runs.start(QStringLiteral("Report")), ScheduledRuns::Start::Started);
        // start() only begins the run. wait() turns the event loop until the signal arrives and
        // gives up after 60 seconds.
        QVERIFY(finished.wait(60000));
        const auto outcome = finished.at(0).at(0).value<AutomationRunOutcome>();
        // A failing node does not make the outcome a failure: Parse raises, yet the automation
        // counts as loaded and saved.
        QVERIFY2(outcome.loaded && outcome.saved, qPrintable(outcome.failure));

        if (!console)
            console = std::make_unique<DebugConsole>();
        verify_run_lines(*console);
        // The metrics reach the monitor's run labels as an editor run's do.
        QCOMPARE(monitor.total_nodes_label->text(), QString("Total Nodes: 2"));
        QCOMPARE(monitor.error_count_label->text(), QString("Errors: 1"));
        QCOMPARE(monitor.history.size(), size_t(1));
    }

    // A scheduled run that cannot start says why in the console.
    void scheduled_run_that_cannot_load_reaches_the_console()
    {
        // The array and the object are never closed, so the file exists but cannot be parsed.
        QVERIFY(write_file_atomic(automation_path(QStringLiteral("Broken")), "{\"nodes\": ["));
        ScheduledRuns runs;
        QSignalSpy finished(&runs, &ScheduledRuns::run_finished);
        StdoutCapture quiet;
        // The start is still reported as Started; the load error shows up only later, in the log.
        QCOMPARE(runs.start(QStringLiteral("Broken")), ScheduledRuns::Start::Started);
        QVERIFY(finished.wait(60000));
        DebugConsole console;
        const std::vector<LogEntry> logs = console.logs();
        // The load error is the only entry: no "Starting workflow" line comes before it.
        QCOMPARE(int(logs.size()), 1);
        QCOMPARE(logs[0].level, QString("ERROR"));
        QVERIFY2(logs[0].message.startsWith("Workflow 'Broken' could not run: "), qPrintable(logs[0].message));
    }
};

QTEST_MAIN(TestCanvasRunLog)
#include "tst_canvas_run_log.moc"
