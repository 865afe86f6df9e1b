#pragma once
// The performance monitor's figures: the current record, its history
// entries, the bars' colours, the reading of run-metrics records and the
// metrics export.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <vector>

// The last system sample and the figures of the last run.
struct PerformanceMetrics {
    double cpu_usage = 0.0;    // percent
    double memory_usage = 0.0; // percent
    double disk_usage = 0.0;   // percent of the root file system
    std::int64_t network_sent = 0; // bytes since the previous sample
    std::int64_t network_recv = 0;
    QDateTime timestamp = QDateTime::currentDateTime(); // of the last system sample
    std::int64_t active_nodes = 0;
    std::int64_t total_nodes = 0;
    std::int64_t workflows_running = 0;
    double execution_time = 0.0; // seconds
    std::int64_t error_count = 0;
};

// One row of the history, copied from the record when it is made.
struct PerformanceHistoryEntry {
    QDateTime timestamp;
    double cpu = 0.0;
    double memory = 0.0;
    double disk = 0.0;
    std::int64_t active_nodes = 0;
    std::int64_t errors = 0;
};

PerformanceHistoryEntry history_entry_from(const PerformanceMetrics &metrics);

enum class UsageBar { Cpu, Memory, Disk };

// The colour of a bar's filled part: red above 80 (disk 90), orange above 60
// (disk 80), green otherwise; compared strictly.
QString usage_bar_color(UsageBar bar, double percent);

// The five run figures of a run-metrics record.
struct RunFigures {
    std::int64_t active_nodes = 0;
    std::int64_t total_nodes = 0;
    std::int64_t workflows_running = 0;
    double execution_time = 0.0;
    std::int64_t error_count = 0;
};

// Reads active_nodes, total_nodes, workflows_running and error_count as
// integers and execution_time as a number, each 0 when absent; nothing when
// any present value does not convert (text that is not a number, null, a
// list, a non-finite number where an integer is wanted).
std::optional<RunFigures> run_figures_from_record(const QVariantMap &record);

// The metrics export: an object indented by 2, ASCII-only, no final newline.
QByteArray metrics_export_bytes(const PerformanceMetrics &metrics, const std::vector<PerformanceHistoryEntry> &history,
                                const QDateTime &export_time);

// "quorvel_metrics_{YYYYmmdd_HHMMSS}.json".
QString metrics_export_file_name(const QDateTime &now);
