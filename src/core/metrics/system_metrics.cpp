/*
 * Reads processor, memory, disk and network figures through libstatgrab and hands them out behind
 * the SystemMetricsSource interface. Each query first checks that the library was set up, takes a
 * fresh buffer that is freed on scope exit, and returns nothing when the read fails. Processor
 * load is the one figure with memory: it is the difference between two tick readings, so every
 * call moves the starting point of the next. New sources come from a replaceable factory guarded
 * by a mutex.
 */
#include "core/metrics/system_metrics.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstring>
#include <algorithm>
#include <statgrab.h>

namespace {

// libstatgrab keeps process-wide state that it sets up once.
bool statgrab_ready()
{
    // The static is set once, even with several threads calling. A failed setup is not tried
    // again, so every query then returns nothing for the rest of the process.
    static const bool ready = [] { return sg_init(1) == SG_ERROR_NONE; }();
    return ready;
}

// Frees a buffer that a reentrant libstatgrab call returned.
template <typename T> struct StatsBuffer {
    T *data = nullptr;
    size_t count = 0;
    StatsBuffer() = default;
    // A copy would free the same buffer twice.
    StatsBuffer(const StatsBuffer &) = delete;
    StatsBuffer &operator=(const StatsBuffer &) = delete;
    ~StatsBuffer()
    {
        if (data)
            sg_free_stats_buf(data);
    }
};

struct CpuTicks {
    unsigned long long total = 0;
    unsigned long long idle = 0; // idle and waiting for I/O: not busy
};

std::optional<CpuTicks> read_cpu_ticks()
{
    StatsBuffer<sg_cpu_stats> stats;
    stats.data = sg_get_cpu_stats_r(&stats.count);
    if (!stats.data || stats.count == 0)
        return std::nullopt;
    return CpuTicks{stats.data->total, stats.data->idle + stats.data->iowait};
}

class StatgrabMetricsSource final : public SystemMetricsSource {
public:
    StatgrabMetricsSource()
    {
        if (statgrab_ready())
            previous_cpu_ = read_cpu_ticks();
    }

    std::optional<double> cpu_percent() override
    {
        if (!statgrab_ready())
            return std::nullopt;
        const std::optional<CpuTicks> now = read_cpu_ticks();
        if (!now)
            return std::nullopt;
        // When the constructor got no reading, the first call measures from zero, which is the
        // average over the counters' whole life.
        const CpuTicks before = previous_cpu_.value_or(CpuTicks{});
        previous_cpu_ = now;
        // The ticks are unsigned: equal totals would divide by zero and a smaller total would wrap
        // to a huge difference.
        if (now->total <= before.total)
            return 0.0;
        const double total = double(now->total - before.total);
        const double idle = now->idle >= before.idle ? double(now->idle - before.idle) : 0.0;
        // For example, total 1000 to 1200 and idle 700 to 850 give 200 ticks, 150 of them idle: 25
        // percent.
        return std::clamp((total - idle) / total * 100.0, 0.0, 100.0);
    }

    std::optional<double> memory_percent() override
    {
        if (!statgrab_ready())
            return std::nullopt;
        StatsBuffer<sg_mem_stats> mem;
        mem.data = sg_get_mem_stats_r(&mem.count);
        if (!mem.data || mem.count == 0 || mem.data->total == 0)
            return std::nullopt;
        // libstatgrab counts the page cache as free (it is available to a new
        // process), so its used memory is the share that is not available.
        const unsigned long long used = std::min(mem.data->used, mem.data->total);
        return double(used) / double(mem.data->total) * 100.0;
    }

    std::optional<DiskUsage> root_disk_usage() override
    {
        if (!statgrab_ready())
            return std::nullopt;
        StatsBuffer<sg_fs_stats> fs;
        fs.data = sg_get_fs_stats_r(&fs.count);
        if (!fs.data)
            return std::nullopt;
        for (size_t i = 0; i < fs.count; ++i) {
            const sg_fs_stats &one = fs.data[i];
            // Requiring a size above zero lets the caller divide by total_bytes.
            if (one.mnt_point && std::strcmp(one.mnt_point, "/") == 0 && one.size > 0)
                return DiskUsage{one.used, one.size};
        }
        return std::nullopt;
    }

    std::optional<NetworkTotals> network_totals() override
    {
        if (!statgrab_ready())
            return std::nullopt;
        StatsBuffer<sg_network_io_stats> net;
        net.data = sg_get_network_io_stats_r(&net.count);
        if (!net.data)
            return std::nullopt;
        // These are running totals, not rates; a caller wanting traffic per sample must subtract
        // its previous reading.
        NetworkTotals totals;
        for (size_t i = 0; i < net.count; ++i) {
            totals.sent_bytes += net.data[i].tx;
            totals.received_bytes += net.data[i].rx;
        }
        return totals;
    }

private:
    std::optional<CpuTicks> previous_cpu_;
};

QMutex factory_mutex;
SystemMetricsFactory &factory()
{
    static SystemMetricsFactory f;
    return f;
}

} // namespace

std::unique_ptr<SystemMetricsSource> make_statgrab_metrics_source()
{
    return std::make_unique<StatgrabMetricsSource>();
}

std::unique_ptr<SystemMetricsSource> make_system_metrics_source()
{
    // The lock is held while the factory runs and is not recursive, so a factory must not call
    // this function or set_system_metrics_factory.
    QMutexLocker lock(&factory_mutex);
    if (factory())
        return factory()();
    return make_statgrab_metrics_source();
}

void set_system_metrics_factory(SystemMetricsFactory f)
{
    QMutexLocker lock(&factory_mutex);
    factory() = std::move(f);
}
