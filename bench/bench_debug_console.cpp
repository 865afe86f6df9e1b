// The debug console and the performance monitor under load.
//
// Usage: bench_debug_console [rounds]   (default 5; medians are reported)
//
// Figures per round, with a full ring of 500 entries in the process-wide log:
//   append    microseconds per entry added while the console shows it (one line
//             appended to the view, no rebuild), over 2000 entries
//   rebuild   milliseconds for one filter change (the view rebuilt from the ring)
//   metrics   microseconds for one metrics refresh over the 500 entries
//   sample    microseconds per monitor sample (figures from a fixed source,
//             labels, bars, history, chart), over 50 samples

#include "core/run/run_log.h"
#include "core/metrics/system_metrics.h"
#include "features/debug_console.h"
#include "features/performance_monitor.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

class FixedSource final : public SystemMetricsSource {
public:
    std::optional<double> cpu_percent() override { return cpu_ = cpu_ > 90 ? 5.0 : cpu_ + 7.0; }
    std::optional<double> memory_percent() override { return 42.0; }
    std::optional<DiskUsage> root_disk_usage() override { return DiskUsage{40, 100}; }
    std::optional<NetworkTotals> network_totals() override { return NetworkTotals{1000, 2000}; }

private:
    double cpu_ = 0.0;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    set_system_metrics_factory([] { return std::make_unique<FixedSource>(); });

    std::vector<double> append_us, rebuild_ms, metrics_us, sample_us;
    for (int round = 0; round < rounds; ++round) {
        RunLog *log = get_run_log();
        log->clear();
        for (int i = 0; i < RUN_LOG_CAPACITY; ++i)
            log->log_node_execution(QStringLiteral("Node %1").arg(i % 20), i % 7 != 0, 0.125 * i,
                                    QStringLiteral("Traceback: error %1").arg(i));
        DebugConsole console;
        console.resize(1200, 800);

        QElapsedTimer clock;
        clock.start();
        constexpr int APPENDS = 2000;
        for (int i = 0; i < APPENDS; ++i)
            log->log_node_execution(QStringLiteral("Node %1").arg(i % 20), true, 0.5);
        append_us.push_back(double(clock.nsecsElapsed()) / 1000.0 / APPENDS);

        clock.restart();
        console.level_combo->setCurrentText(QStringLiteral("INFO"));
        rebuild_ms.push_back(double(clock.nsecsElapsed()) / 1e6);

        clock.restart();
        console.update_metrics();
        metrics_us.push_back(double(clock.nsecsElapsed()) / 1000.0);

        PerformanceMonitor monitor;
        monitor.resize(900, 1100);
        monitor.stop_monitoring();
        monitor.monitoring = true; // sample by hand, without the timer
        clock.restart();
        for (int i = 0; i < PerformanceMonitor::HISTORY_LIMIT; ++i)
            monitor.update_metrics();
        sample_us.push_back(double(clock.nsecsElapsed()) / 1000.0 / PerformanceMonitor::HISTORY_LIMIT);
    }
    std::printf("append  %.1f us per entry\n", median(append_us));
    std::printf("rebuild %.2f ms per filter change (500 entries)\n", median(rebuild_ms));
    std::printf("metrics %.1f us per refresh (500 entries)\n", median(metrics_us));
    std::printf("sample  %.1f us per monitor sample\n", median(sample_us));
    return 0;
}
