#pragma once
// The machine's figures that the performance monitor samples: processor load,
// memory in use, disk use of the root file system and network byte totals.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct DiskUsage {
    std::uint64_t used_bytes = 0;
    std::uint64_t total_bytes = 0;
};

struct NetworkTotals {
    std::uint64_t sent_bytes = 0;     // over all interfaces
    std::uint64_t received_bytes = 0;
};

// A source of system figures. Each query returns nothing when the figure
// cannot be read.
class SystemMetricsSource {
public:
    virtual ~SystemMetricsSource() = default;
    // System-wide processor load, in percent, since the previous call (the
    // first call: since the source was made). Never waits.
    virtual std::optional<double> cpu_percent() = 0;
    // Share of physical memory not available to new processes, in percent.
    virtual std::optional<double> memory_percent() = 0;
    // The file system that holds "/".
    virtual std::optional<DiskUsage> root_disk_usage() = 0;
    virtual std::optional<NetworkTotals> network_totals() = 0;
};

// The source backed by libstatgrab.
std::unique_ptr<SystemMetricsSource> make_statgrab_metrics_source();

using SystemMetricsFactory = std::function<std::unique_ptr<SystemMetricsSource>()>;

// The source for a new monitor: libstatgrab's, unless a factory was set
// (tests set one to choose the figures). An empty factory restores the default.
std::unique_ptr<SystemMetricsSource> make_system_metrics_source();
void set_system_metrics_factory(SystemMetricsFactory factory);
