// The performance monitor's rules that need no widgets: bar colours, the
// reading of run-metrics records and the metrics export's exact bytes.
#include "core/metrics/performance_metrics.h"
#include "core/metrics/system_metrics.h"

#include <QtTest>
#include <limits>

// Checks the pure functions by table, then asks the machine's own metrics source and the factory
// that hands sources out. Qt Test runs the private slots in the order they are declared; a slot
// whose name ends in _data fills a table, and the slot it is named after runs once for each row.
// The factory is set through a free function and so outlives a single slot, which is why the last
// test puts the default back.
class TestPerformanceMetrics : public QObject {
    Q_OBJECT

private slots:
    // The rows stand just on and just past each limit, because a limit belongs to the calmer
    // colour: for the CPU 60.0 is still green and 60.1 orange, 80.0 still orange and 80.1 red. The
    // disk changes later, so 80.0 is green there, 90.0 orange and 90.1 red.
    void bar_colours_data()
    {
        // The enum travels as a plain int, which QTest can store and print without help;
        // bar_colours() casts it back.
        QTest::addColumn<int>("bar");
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("color");
        const QString green = "#44ff44", orange = "#ffaa44", red = "#ff4444";
        QTest::newRow("cpu 0") << int(UsageBar::Cpu) << 0.0 << green;
        QTest::newRow("cpu 60.0") << int(UsageBar::Cpu) << 60.0 << green;
        QTest::newRow("cpu 60.1") << int(UsageBar::Cpu) << 60.1 << orange;
        QTest::newRow("cpu 80.0") << int(UsageBar::Cpu) << 80.0 << orange;
        QTest::newRow("cpu 80.1") << int(UsageBar::Cpu) << 80.1 << red;
        QTest::newRow("memory 80.1") << int(UsageBar::Memory) << 80.1 << red;
        QTest::newRow("memory 61") << int(UsageBar::Memory) << 61.0 << orange;
        QTest::newRow("disk 80.0") << int(UsageBar::Disk) << 80.0 << green;
        QTest::newRow("disk 85") << int(UsageBar::Disk) << 85.0 << orange;
        QTest::newRow("disk 90.0") << int(UsageBar::Disk) << 90.0 << orange;
        QTest::newRow("disk 90.1") << int(UsageBar::Disk) << 90.1 << red;
    }
    void bar_colours()
    {
        QFETCH(int, bar);
        QFETCH(double, percent);
        QFETCH(QString, color);
        QCOMPARE(usage_bar_color(UsageBar(bar), percent), color);
    }

    // A key that is absent counts as zero, but a key that is present with a value that cannot be
    // converted makes the whole record fail. Rows with false leave the figures empty, since there
    // is nothing to compare.
    void run_records_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("converts");
        QTest::addColumn<QString>("figures"); // active total running time errors
        // The nested node_exec_times map is an extra key: it must neither stop the conversion nor
        // change the five figures.
        QTest::newRow("full") << QVariantMap{{"active_nodes", 3}, {"total_nodes", 3}, {"workflows_running", 0},
                                             {"execution_time", 1.5}, {"error_count", 1},
                                             {"node_exec_times", QVariantMap{{"A", 0.5}}}}
                              << true << "3 3 0 1.5 1";
        QTest::newRow("empty: zeros") << QVariantMap{} << true << "0 0 0 0 0";
        QTest::newRow("without workflows_running") << QVariantMap{{"active_nodes", 2}, {"error_count", 0}} << true
                                                   << "2 0 0 0 0";
        // Blanks around a number in text are accepted, so " 7 " counts as 7.
        QTest::newRow("numbers as text") << QVariantMap{{"active_nodes", " 7 "}, {"execution_time", "2.25"}} << true
                                         << "7 0 0 2.25 0";
        // A real count loses its fraction and is not rounded: 4.9 gives 4, not 5. The same kind of
        // value as text, "3.5", is refused further down.
        QTest::newRow("real count cut to whole") << QVariantMap{{"total_nodes", 4.9}} << true << "0 4 0 0 0";
        QTest::newRow("boolean count") << QVariantMap{{"error_count", true}} << true << "0 0 0 0 1";
        QTest::newRow("integer time") << QVariantMap{{"execution_time", 3}} << true << "0 0 0 3 0";
        QTest::newRow("non-numeric count") << QVariantMap{{"active_nodes", "many"}} << false << "";
        QTest::newRow("non-numeric time") << QVariantMap{{"execution_time", "soon"}} << false << "";
        QTest::newRow("real text count") << QVariantMap{{"total_nodes", "3.5"}} << false << "";
        // A null value is not the same as a missing key: the empty record converts to zeros, this
        // one is refused.
        QTest::newRow("null count") << QVariantMap{{"error_count", QVariant()}} << false << "";
        QTest::newRow("list count") << QVariantMap{{"error_count", QVariantList{1}}} << false << "";
        // Infinity has no whole part to cut to, so it must be refused before any cast to an
        // integer, which C++ leaves undefined.
        QTest::newRow("infinite count")
            << QVariantMap{{"error_count", std::numeric_limits<double>::infinity()}} << false << "";
    }
    void run_records()
    {
        QFETCH(QVariantMap, record);
        QFETCH(bool, converts);
        QFETCH(QString, figures);
        const std::optional<RunFigures> got = run_figures_from_record(record);
        // QCOMPARE leaves the slot when it fails, so below this line a missing result can only be
        // an expected one.
        QCOMPARE(got.has_value(), converts);
        // The five figures are joined into one string to keep the table short. arg() prints a
        // double without trailing zeros, so a time of 3 reads "3" and 2.25 reads "2.25".
        if (got)
            QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(got->active_nodes)
                         .arg(got->total_nodes)
                         .arg(got->workflows_running)
                         .arg(got->execution_time)
                         .arg(got->error_count),
                     figures);
    }

    // The text is compared byte for byte, so key order, the indent of two spaces and the lack of a
    // final newline are all part of the format. Real figures keep a decimal (0.0, 90.0) while
    // counts have none.
    void export_bytes_data()
    {
        QTest::addColumn<bool>("with_history");
        QTest::addColumn<QByteArray>("bytes");
        // These zeros are the defaults of a freshly made PerformanceMetrics. An empty history
        // stays on one line as [].
        QTest::newRow("empty history") << false
                                       << QByteArray("{\n"
                                                     "  \"export_time\": \"2026-12-15T09:05:07.123000\",\n"
                                                     "  \"current_metrics\": {\n"
                                                     "    \"cpu_usage\": 0.0,\n"
                                                     "    \"memory_usage\": 0.0,\n"
                                                     "    \"disk_usage\": 0.0,\n"
                                                     "    \"active_nodes\": 0,\n"
                                                     "    \"total_nodes\": 0,\n"
                                                     "    \"workflows_running\": 0,\n"
                                                     "    \"execution_time\": 0.0,\n"
                                                     "    \"error_count\": 0\n"
                                                     "  },\n"
                                                     "  \"history\": []\n"
                                                     "}");
        // History entries use shorter keys than current_metrics (cpu, errors) and carry no
        // total_nodes, workflows_running or execution_time. A time on the full second has no
        // fraction; any other gets six digits, so 500 ms is written .500000.
        QTest::newRow("history") << true
                                 << QByteArray("{\n"
                                               "  \"export_time\": \"2026-12-15T09:05:07.123000\",\n"
                                               "  \"current_metrics\": {\n"
                                               "    \"cpu_usage\": 59.9,\n"
                                               "    \"memory_usage\": 41.25,\n"
                                               "    \"disk_usage\": 90.0,\n"
                                               "    \"active_nodes\": 2,\n"
                                               "    \"total_nodes\": 2,\n"
                                               "    \"workflows_running\": 0,\n"
                                               "    \"execution_time\": 1.5,\n"
                                               "    \"error_count\": 1\n"
                                               "  },\n"
                                               "  \"history\": [\n"
                                               "    {\n"
                                               "      \"timestamp\": \"2026-12-15T09:05:00\",\n"
                                               "      \"cpu\": 59.9,\n"
                                               "      \"memory\": 41.25,\n"
                                               "      \"disk\": 90.0,\n"
                                               "      \"active_nodes\": 2,\n"
                                               "      \"errors\": 1\n"
                                               "    },\n"
                                               "    {\n"
                                               "      \"timestamp\": \"2026-12-15T09:05:02.500000\",\n"
                                               "      \"cpu\": 3.0,\n"
                                               "      \"memory\": 40.0,\n"
                                               "      \"disk\": 90.0,\n"
                                               "      \"active_nodes\": 0,\n"
                                               "      \"errors\": 0\n"
                                               "    }\n"
                                               "  ]\n"
                                               "}");
    }
    // The export time is passed in rather than read from the clock, which is what makes exact
    // bytes possible.
    void export_bytes()
    {
        QFETCH(bool, with_history);
        QFETCH(QByteArray, bytes);
        const QDate day(2026, 12, 15);
        PerformanceMetrics metrics;
        std::vector<PerformanceHistoryEntry> history;
        if (with_history) {
            metrics.cpu_usage = 59.9;
            metrics.memory_usage = 41.25;
            metrics.disk_usage = 90.0;
            // Set to a value that would stand out: the expected bytes have no network key, so this
            // figure must not reach the export.
            metrics.network_sent = 99;
            // This time shows up only in the history entry, as current_metrics has no timestamp
            // key.
            metrics.timestamp = QDateTime(day, QTime(9, 5, 0));
            metrics.active_nodes = metrics.total_nodes = 2;
            metrics.execution_time = 1.5;
            metrics.error_count = 1;
            // Must follow the assignments above, as the entry takes its figures from metrics as
            // they are at this point: 59.9, 41.25, 90.0, two nodes and one error.
            history.push_back(history_entry_from(metrics));
            // Built by hand in field order: time, CPU, memory, disk, active nodes, errors. It
            // differs from the first entry, so a swapped order would show in the bytes.
            history.push_back({QDateTime(day, QTime(9, 5, 2, 500)), 3.0, 40.0, 90.0, 0, 0});
        }
        QCOMPARE(metrics_export_bytes(metrics, history, QDateTime(day, QTime(9, 5, 7, 123))), bytes);
        // The name is padded to fixed widths, so 9:05:07 becomes 090507.
        QCOMPARE(metrics_export_file_name(QDateTime(day, QTime(9, 5, 7))),
                 QString("quorvel_metrics_20261215_090507.json"));
    }

    // The real facility answers on this machine with figures in range.
    void statgrab_source_reads_the_machine()
    {
        auto source = make_statgrab_metrics_source();
        const auto cpu = source->cpu_percent();
        // The optional is tested first, so an empty answer fails the check instead of being
        // dereferenced. Zero is allowed here because a CPU can be idle, while memory in use below
        // must be above zero.
        QVERIFY(cpu && *cpu >= 0.0 && *cpu <= 100.0);
        const auto memory = source->memory_percent();
        QVERIFY(memory && *memory > 0.0 && *memory <= 100.0);
        const auto disk = source->root_disk_usage();
        // A total above zero is also what makes it possible to divide by it for a percentage.
        QVERIFY(disk && disk->total_bytes > 0 && disk->used_bytes <= disk->total_bytes);
        QVERIFY(source->network_totals().has_value());
    }

    // Installs a source with known answers, reads it back through make_system_metrics_source() and
    // then restores the default.
    void factory_is_replaceable()
    {
        struct Fixed final : SystemMetricsSource {
            std::optional<double> cpu_percent() override { return 12.5; }
            std::optional<double> memory_percent() override { return std::nullopt; }
            std::optional<DiskUsage> root_disk_usage() override { return std::nullopt; }
            std::optional<NetworkTotals> network_totals() override { return std::nullopt; }
        };
        set_system_metrics_factory([] { return std::make_unique<Fixed>(); });
        // A missing answer turns into -1, which can never equal 12.5.
        QCOMPARE(make_system_metrics_source()->cpu_percent().value_or(-1), 12.5);
        // An empty function brings the default source back. The memory figure proves it, since
        // Fixed has none to give.
        set_system_metrics_factory({});
        QVERIFY(make_system_metrics_source()->memory_percent().has_value());
    }
};

// Makes a main() with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPerformanceMetrics)
#include "tst_performance_metrics.moc"
