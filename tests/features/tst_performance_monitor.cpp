// The " Performance" tab with a system source whose figures the test
// chooses: the bars and labels, the history and its table, the run records
// from the bus, Start / Stop / Reset and the export.
#include "core/base/file_io.h"
#include "core/base/performance_bus.h"
#include "core/metrics/system_metrics.h"
#include "features/performance_monitor.h"
#include "support/test_env.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// The figures the fake source hands out; a figure left empty fails its query.
struct FakeFigures {
    // Several tests expect these defaults without setting them: 10.0 shows as "10.0%", 20.0 as
    // "20.0%", and 30 used of 100 as "30.0%" of the disk.
    std::optional<double> cpu = 10.0;
    std::optional<double> memory = 20.0;
    std::optional<DiskUsage> disk = DiskUsage{30, 100};
    // Sent comes first, received second. These are running totals, and the monitor shows only how
    // far they have moved.
    std::optional<NetworkTotals> network = NetworkTotals{1000, 5000};
    // Counts the queries and not their success, so a test can tell a fresh reading from one that
    // was kept. It goes back to zero with the other figures in init().
    int disk_reads = 0;
};
// The monitor gets its source from the factory and the test never holds it, so both meet in this
// variable. A change takes effect at the next query.
FakeFigures figures;

class FakeSource final : public SystemMetricsSource {
public:
    std::optional<double> cpu_percent() override { return figures.cpu; }
    std::optional<double> memory_percent() override { return figures.memory; }
    std::optional<DiskUsage> root_disk_usage() override
    {
        ++figures.disk_reads;
        return figures.disk;
    }
    std::optional<NetworkTotals> network_totals() override { return figures.network; }
};

// A cell without an item becomes an empty string, so the list has one entry for each column and a
// missing cell shows up as a difference instead of a crash.
QStringList row_texts(const QTableWidget *table, int row)
{
    QStringList out;
    for (int column = 0; column < table->columnCount(); ++column)
        out << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return out;
}

// The bar's colour is read from a dynamic property; if it was never set, the result is an empty
// string.
QString chunk(const QProgressBar *bar) { return bar->property("chunk_color").toString(); }

// The error label stays last, as one test picks it out with last().
QStringList run_labels(const PerformanceMonitor &m)
{
    return {m.active_nodes_label->text(), m.total_nodes_label->text(), m.workflows_label->text(),
            m.execution_time_label->text(), m.error_count_label->text()};
}

} // namespace

// Most tests call update_metrics() themselves instead of waiting for the timer. The timer of a new
// monitor is already running, but it can fire only while events are processed, so a test that
// never enters the event loop sees exactly the samples it asked for.
class TestPerformanceMonitor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Each call makes a new FakeSource, but all of them read the one set of figures, so it
        // does not matter which monitor owns which.
        set_system_metrics_factory([] { return std::make_unique<FakeSource>(); });
    }
    // An empty function takes the fake factory out again.
    void cleanupTestCase() { set_system_metrics_factory({}); }
    // Tests change the figures freely; this brings back the defaults and a disk count of zero
    // before each test and data row.
    void init() { figures = FakeFigures{}; }

    void starts_sampling_with_its_initial_texts()
    {
        PerformanceMonitor monitor;
        QVERIFY(monitor.is_monitoring());
        QVERIFY(monitor.timer && monitor.timer->isActive());
        QCOMPARE(monitor.timer->interval(), 2000);
        // Monitoring starts in the constructor, so Stop is the button on offer from the beginning.
        // The two buttons are enabled in turn.
        QVERIFY(!monitor.start_button->isEnabled());
        QVERIFY(monitor.stop_button->isEnabled());
        QCOMPARE(monitor.start_button->text(), QString("  Start Monitoring"));
        QCOMPARE(monitor.stop_button->text(), QString("  Stop Monitoring"));
        QCOMPARE(monitor.reset_button->text(), QString("  Reset Data"));
        // The time starts as "0.0s", with one decimal; once a record or a reset has rewritten the
        // label it has three.
        QCOMPARE(run_labels(monitor), (QStringList{"Active Nodes: 0", "Total Nodes: 0", "Running Workflows: 0",
                                                   "Avg Execution Time: 0.0s", "Errors: 0"}));
        // No percentage follows the caption until the first sample has been shown.
        QCOMPARE(monitor.cpu_label->text(), QString("CPU Usage:"));
        QCOMPARE(monitor.history_table->columnCount(), 6);
        QCOMPARE(monitor.history_table->horizontalHeaderItem(5)->text(), QString("Errors"));
        QCOMPARE(monitor.history_table->rowCount(), 0);
        QCOMPARE(chunk(monitor.cpu_progress), QString("#44ff44"));
    }

    // The first sample arrives from the timer, about 2 s after construction.
    void the_timer_samples()
    {
        PerformanceMonitor monitor;
        QSignalSpy spy(&monitor, &PerformanceMonitor::metrics_updated);
        // wait() returns at the first signal, so the 30 seconds are only the limit for a slow
        // machine.
        QVERIFY(spy.wait(30000));
        QCOMPARE(monitor.cpu_label->text(), QString("CPU Usage: 10.0%"));
        QCOMPARE(spy.at(0).at(0).value<PerformanceMetrics>().memory_usage, 20.0);
    }

    void display_rules_data()
    {
        QTest::addColumn<double>("cpu");
        QTest::addColumn<double>("memory");
        QTest::addColumn<qulonglong>("disk_used"); // of 1000
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QStringList>("colors");
        // The label rounds to one decimal while the bar drops the fraction: 59.9 gives "59.9%" and
        // 59, 12.34 gives "12.3%" and 12. The disk share is 100 of 1000, so 10.0%.
        QTest::newRow("59.9 cuts to 59") << 59.9 << 12.34 << 100ULL
                                         << QStringList{"CPU Usage: 59.9%", "Memory Usage: 12.3%", "Disk Usage: 10.0%"}
                                         << QList<int>{59, 12, 10} << QStringList{"#44ff44", "#44ff44", "#44ff44"};
        // The limits themselves still belong to the lower colour: 80.0 is orange and 80.1 red. The
        // disk turns red later than the other two, as 900 of 1000 is 90.0% and still orange.
        QTest::newRow("80.0 orange, 80.1 red, disk 90.0 orange")
            << 80.0 << 80.1 << 900ULL << QStringList{"CPU Usage: 80.0%", "Memory Usage: 80.1%", "Disk Usage: 90.0%"}
            << QList<int>{80, 80, 90} << QStringList{"#ffaa44", "#ff4444", "#ffaa44"};
        // The colour follows the exact figure, not the bar's whole number: 901 of 1000 is 90.1%
        // and red, though the bar stands at 90 just as in the row before.
        QTest::newRow("disk 90.1 red") << 100.0 << 0.0 << 901ULL
                                       << QStringList{"CPU Usage: 100.0%", "Memory Usage: 0.0%", "Disk Usage: 90.1%"}
                                       << QList<int>{100, 0, 90} << QStringList{"#ff4444", "#44ff44", "#ff4444"};
    }
    void display_rules()
    {
        QFETCH(double, cpu);
        QFETCH(double, memory);
        QFETCH(qulonglong, disk_used);
        QFETCH(QStringList, labels);
        QFETCH(QList<int>, values);
        QFETCH(QStringList, colors);
        figures.cpu = cpu;
        figures.memory = memory;
        figures.disk = DiskUsage{disk_used, 1000};
        PerformanceMonitor monitor;
        monitor.update_metrics();
        QCOMPARE((QStringList{monitor.cpu_label->text(), monitor.memory_label->text(), monitor.disk_label->text()}),
                 labels);
        QCOMPARE((QList<int>{monitor.cpu_progress->value(), monitor.memory_progress->value(),
                             monitor.disk_progress->value()}),
                 values);
        QCOMPARE((QStringList{chunk(monitor.cpu_progress), chunk(monitor.memory_progress), chunk(monitor.disk_progress)}),
                 colors);
        // The property only records the colour; the style sheet is what paints it, so both have to
        // agree.
        QVERIFY(monitor.cpu_progress->styleSheet().contains(colors[0]));
    }

    // The disk is read on the 1st, 6th, 11th sample; the network figures are
    // the change since the previous sample.
    void disk_every_fifth_sample_and_network_deltas()
    {
        PerformanceMonitor monitor;
        // The monitor has already taken 1000 and 5000 as its starting point when it was built. The
        // first sample therefore gives 1500 - 1000 = 500 sent and 5200 - 5000 = 200 received.
        figures.network = NetworkTotals{1500, 5200};
        monitor.update_metrics();
        // One read after one sample also shows that the constructor does not query the disk.
        QCOMPARE(figures.disk_reads, 1);
        QCOMPARE(monitor.metrics.network_sent, std::int64_t(500));
        QCOMPARE(monitor.metrics.network_recv, std::int64_t(200));
        // Changed while the old reading is still in use: samples 2 to 5 have to go on showing
        // 30.0%.
        figures.disk = DiskUsage{50, 100};
        for (int i = 2; i <= 5; ++i)
            monitor.update_metrics();
        QCOMPARE(figures.disk_reads, 1);
        QCOMPARE(monitor.disk_label->text(), QString("Disk Usage: 30.0%"));
        // The totals have not moved since the first sample, and each sample becomes the base of
        // the next. Measured from the start, this would still be 500.
        QCOMPARE(monitor.metrics.network_sent, std::int64_t(0));
        monitor.update_metrics();
        QCOMPARE(figures.disk_reads, 2);
        QCOMPARE(monitor.disk_label->text(), QString("Disk Usage: 50.0%"));
    }

    // A figure that cannot be read skips the rest of the sample quietly.
    void a_failing_sample_is_skipped()
    {
        PerformanceMonitor monitor;
        QSignalSpy spy(&monitor, &PerformanceMonitor::metrics_updated);
        figures.memory.reset();
        figures.cpu = 42.0;
        monitor.update_metrics();
        QCOMPARE(spy.count(), 0);
        // The processor figure is stored before the memory query fails, so the metrics are partly
        // new while the label, the history and the signal stay untouched.
        QCOMPARE(monitor.metrics.cpu_usage, 42.0);
        QCOMPARE(monitor.cpu_label->text(), QString("CPU Usage:"));
        QVERIFY(monitor.history.empty());
        figures.memory = 5.0;
        monitor.update_metrics();
        QCOMPARE(spy.count(), 1);
        // One read over both samples: the skipped one neither costs an extra read nor makes the
        // good one miss the disk.
        QCOMPARE(figures.disk_reads, 1);
        QCOMPARE(monitor.history.size(), size_t(1));
    }

    // Samples 2 to 5 wait unseen until the 6th; the 51st drops the oldest.
    void history_table_rebuilds_every_fifth_entry()
    {
        PerformanceMonitor monitor;
        monitor.update_metrics();
        QCOMPARE(monitor.history_table->rowCount(), 1);
        // mid(1) leaves out the time column, whose text differs from run to run.
        QCOMPARE(row_texts(monitor.history_table, 0).mid(1),
                 (QStringList{"10.0%", "20.0%", "30.0%", "0", "0"}));
        for (int i = 2; i <= 5; ++i) {
            // From here the processor figure equals the number of the sample, so a row can be
            // traced back to the sample it came from.
            figures.cpu = double(i);
            monitor.update_metrics();
            QCOMPARE(monitor.history_table->rowCount(), 1);
        }
        monitor.update_metrics();
        QCOMPARE(monitor.history_table->rowCount(), 6);
        // The oldest entry is on top, so row 4 is the fifth sample. The sixth was taken with the
        // same 5.0, as the figure was not changed in between.
        QCOMPARE(monitor.history_table->item(4, 1)->text(), QString("5.0%"));
        for (int column = 0; column < 6; ++column)
            QVERIFY(monitor.history_table->columnWidth(column) >= 80);
        for (int i = 7; i <= 51; ++i) {
            figures.cpu = double(i);
            monitor.update_metrics();
        }
        QCOMPARE(monitor.history.size(), size_t(50));
        // The first sample, with 10.0, has been dropped, so the second one with its 2.0 now leads.
        QCOMPARE(monitor.history.front().cpu, 2.0);
        QCOMPARE(monitor.history_table->rowCount(), 50);
        // Sample 51 is also one that rebuilds the table (1, 6, 11 and so on to 51), so the newest
        // entry is already in the last row.
        QCOMPARE(monitor.history_table->item(49, 1)->text(), QString("51.0%"));
        QCOMPARE(monitor.history_chart->cpu_samples().size(), size_t(50));
        QCOMPARE(monitor.history_chart->cpu_samples().back(), 51.0);
        QCOMPARE(monitor.history_chart->memory_samples().front(), 20.0);
    }

    // The chart above the table draws both series, the newest at the right.
    void chart_draws_processor_and_memory()
    {
        PerformanceMonitor monitor;
        monitor.resize(900, 1100);
        for (int i = 0; i < 10; ++i) {
            // The processor climbs from 10 to 82 while memory stays at 50. The lines meet only at
            // i = 5, so neither hides the other.
            figures.cpu = 10.0 + i * 8;
            figures.memory = 50.0;
            monitor.update_metrics();
        }
        const QImage image = monitor.history_chart->grab().toImage();
        QVERIFY(!image.isNull());
        // Only pixels of exactly the series colour count; edge pixels blended with the background
        // do not.
        const auto count = [&image](const QColor &color) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    n += image.pixelColor(x, y) == color;
            return n;
        };
        QVERIFY(count(PerformanceHistoryChart::cpu_color) > 20);
        QVERIFY(count(PerformanceHistoryChart::memory_color) > 20);
        // geometry() is relative to the parent, so this comparison relies on chart and table
        // having the same one.
        QVERIFY(monitor.history_chart->geometry().bottom() < monitor.history_table->geometry().top());
    }

    // Records arrive whether sampling is on or not; one that does not
    // convert changes nothing.
    void run_records_from_the_bus()
    {
        PerformanceMonitor monitor;
        monitor.update_metrics();
        // Kept because a record from the bus makes a history entry of its own, which repeats the
        // time and system figures of the latest sample instead of taking new ones.
        const QDateTime sampled = monitor.metrics.timestamp;
        monitor.stop_button->click();
        QVERIFY(!monitor.is_monitoring());
        QVERIFY(!monitor.timer->isActive());
        QVERIFY(monitor.start_button->isEnabled());
        QVERIFY(!monitor.stop_button->isEnabled());

        emit get_performance_bus()->metrics_signal(QVariantMap{{"active_nodes", 2}, {"total_nodes", 2},
                                                               {"execution_time", 1.23456}, {"error_count", 1},
                                                               {"node_exec_times", QVariantMap{{"A", 1.0}}}});
        // The time is rounded to three decimals, 1.23456 to 1.235. The record says nothing of
        // running workflows, and that label stays at 0.
        QCOMPARE(run_labels(monitor), (QStringList{"Active Nodes: 2", "Total Nodes: 2", "Running Workflows: 0",
                                                   "Avg Execution Time: 1.235s", "Errors: 1"}));
        // One entry comes from the sample and one from the record.
        QCOMPARE(monitor.history.size(), size_t(2));
        QCOMPARE(monitor.history.back().timestamp, sampled);
        QCOMPARE(monitor.history.back().cpu, 10.0);
        QCOMPARE(monitor.history.back().errors, std::int64_t(1));

        // "lots" is not a number, and that rejects the whole record: the valid error count of 9 is
        // not taken over either.
        emit get_performance_bus()->metrics_signal(QVariantMap{{"active_nodes", "lots"}, {"error_count", 9}});
        QCOMPARE(run_labels(monitor).last(), QString("Errors: 1"));
        QCOMPARE(monitor.history.size(), size_t(2));

        monitor.start_button->click();
        QVERIFY(monitor.is_monitoring() && monitor.timer->isActive());
        QVERIFY(!monitor.start_button->isEnabled());
    }

    // "Avg Execution Time" is the mean of every run since the last reset, not the last run's time.
    void average_over_every_run_data()
    {
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QString>("label");
        QTest::newRow("one run") << QList<double>{1.5} << "Avg Execution Time: 1.500s";
        // The mean is (1 + 2 + 6) / 3 = 3, while the last run alone would show 6.000s.
        QTest::newRow("three runs") << QList<double>{1.0, 2.0, 6.0} << "Avg Execution Time: 3.000s";
        // The loop below sends the -1.0 as the text "slow". The mean is (2 + 4) / 2 = 3; counting
        // the bad record as a run of zero seconds would give 2.000s.
        QTest::newRow("a record that does not convert is not counted")
            << QList<double>{2.0, -1.0, 4.0} << "Avg Execution Time: 3.000s";
    }

    void average_over_every_run()
    {
        QFETCH(QList<double>, times);
        PerformanceMonitor monitor;
        for (double t : times) {
            if (t < 0)
                emit get_performance_bus()->metrics_signal(QVariantMap{{"execution_time", "slow"}});
            else
                emit get_performance_bus()->metrics_signal(QVariantMap{{"total_nodes", 1}, {"execution_time", t}});
        }
        QTEST(monitor.execution_time_label->text(), "label");
        // A reset starts the mean over.
        monitor.reset_button->click();
        // A sum or count left from before the reset would show here: after the row with one run,
        // (1.5 + 0.25) / 2 would give 0.875s.
        emit get_performance_bus()->metrics_signal(QVariantMap{{"execution_time", 0.25}});
        QCOMPARE(monitor.execution_time_label->text(), QString("Avg Execution Time: 0.250s"));
    }

    // "Running Workflows" counts the runs going on now, wherever they run.
    void running_workflows_follow_runs_in_progress()
    {
        PerformanceMonitor monitor;
        QCOMPARE(monitor.workflows_label->text(), QString("Running Workflows: 0"));
        // The object counts as a run for as long as it lives. It is held by a pointer so that the
        // test can end it before the monitor goes. The label may follow a little later, hence the
        // repeated comparisons.
        auto first = std::make_unique<RunInProgress>();
        QTRY_COMPARE(monitor.workflows_label->text(), QString("Running Workflows: 1"));
        {
            const RunInProgress second;
            QTRY_COMPARE(monitor.workflows_label->text(), QString("Running Workflows: 2"));
        }
        QTRY_COMPARE(monitor.workflows_label->text(), QString("Running Workflows: 1"));
        // A record of a run that ended meanwhile does not hide the one still going.
        emit get_performance_bus()->metrics_signal(QVariantMap{{"workflows_running", 0}, {"execution_time", 1.0}});
        // The record claims 0 running workflows, but the label goes by the living objects, and the
        // first is still there.
        QCOMPARE(monitor.workflows_label->text(), QString("Running Workflows: 1"));
        // Nor does a reset.
        monitor.reset_button->click();
        QCOMPARE(monitor.workflows_label->text(), QString("Running Workflows: 1"));
        first.reset();
        QTRY_COMPARE(monitor.workflows_label->text(), QString("Running Workflows: 0"));
        QCOMPARE(monitor.metrics.workflows_running, std::int64_t(0));
    }

    void reset_shows_zeros_and_reads_the_disk_again()
    {
        PerformanceMonitor monitor;
        figures.cpu = 95.0;
        monitor.update_metrics();
        // With two samples taken, the next disk reading would normally be due at the sixth. That
        // makes the read after the reset below a proof that the count started over.
        monitor.update_metrics();
        emit get_performance_bus()->metrics_signal(QVariantMap{{"active_nodes", 4}, {"execution_time", 2.0}});
        monitor.reset_button->click();
        QVERIFY(monitor.history.empty());
        QCOMPARE(monitor.history_table->rowCount(), 0);
        QCOMPARE((QStringList{monitor.cpu_label->text(), monitor.memory_label->text(), monitor.disk_label->text()}),
                 (QStringList{"CPU Usage: 0.0%", "Memory Usage: 0.0%", "Disk Usage: 0.0%"}));
        QCOMPARE(monitor.cpu_progress->value(), 0);
        QCOMPARE(chunk(monitor.cpu_progress), QString("#44ff44"));
        // Unlike in a new monitor, the time now has three decimals.
        QCOMPARE(run_labels(monitor), (QStringList{"Active Nodes: 0", "Total Nodes: 0", "Running Workflows: 0",
                                                   "Avg Execution Time: 0.000s", "Errors: 0"}));
        QVERIFY(monitor.history_chart->cpu_samples().empty());
        // Reset clears the figures but does not stop the sampling.
        QVERIFY(monitor.is_monitoring());
        const int reads = figures.disk_reads;
        monitor.update_metrics();
        QCOMPARE(figures.disk_reads, reads + 1);
        // The table's rebuild rhythm starts over as well, so the first new entry is shown at once.
        QCOMPARE(monitor.history_table->rowCount(), 1);
    }

    void export_writes_the_figures()
    {
        // QTemporaryDir replaces the trailing XXXXXX with characters that make the name unique.
        QTemporaryDir dir(test_home() + QStringLiteral("/metrics-XXXXXX"));
        QVERIFY(dir.isValid());
        // Without a path the export goes under a name of its own into the current directory, so
        // that has to be the temporary one first.
        QVERIFY(QDir::setCurrent(dir.path()));
        PerformanceMonitor monitor;
        const QString named = monitor.export_metrics();
        QVERIFY2(named.startsWith("quorvel_metrics_") && named.endsWith(".json"), qPrintable(named));
        const QByteArray empty = read_file(named).value_or(QByteArray());
        // An empty history is written as [] on one line, and no line break follows the closing
        // brace.
        QVERIFY(empty.endsWith("\"history\": []\n}"));

        monitor.update_metrics();
        const QString path = dir.filePath("m.json");
        QCOMPARE(monitor.export_metrics(path), path);
        const QByteArray bytes = read_file(path).value_or(QByteArray());
        // The searched text, from the quote before export_time to the one that opens its value, is
        // 16 characters long; the next 19 are taken as the time.
        const QByteArray export_time = bytes.mid(bytes.indexOf("\"export_time\": \"") + 16, 19);
        QVERIFY(bytes.contains("\"cpu\": 10.0"));
        QVERIFY(bytes.startsWith("{\n  \"export_time\": \"" + export_time));

        QString error;
        // The folder "missing" is not created for the export. A failure returns an empty path and
        // puts the reason into error.
        QCOMPARE(monitor.export_metrics(dir.filePath("missing/m.json"), &error), QString());
        QVERIFY(!error.isEmpty());
    }
};

QTEST_MAIN(TestPerformanceMonitor)
#include "tst_performance_monitor.moc"
