#pragma once
// The " Performance" tab: the machine's processor, memory and disk use as
// coloured bars, the figures of the last automation run, and a short history.

#include "core/metrics/performance_metrics.h"
#include "core/metrics/system_metrics.h"

#include <QColor>
#include <QVariantMap>
#include <QWidget>
#include <deque>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

// A small line chart of processor and memory use over the history's samples,
// so the trend shows at a glance.
class PerformanceHistoryChart final : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceHistoryChart(QWidget *parent = nullptr);

    // The points to draw, oldest first, in percent.
    void set_samples(std::vector<double> cpu, std::vector<double> memory);
    const std::vector<double> &cpu_samples() const { return cpu_; }
    const std::vector<double> &memory_samples() const { return memory_; }

    QSize sizeHint() const override;

    static inline const QColor cpu_color{0x4f, 0xc3, 0xf7};
    static inline const QColor memory_color{0xff, 0xb7, 0x4d};

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<double> cpu_;
    std::vector<double> memory_;
};

// Samples the system every 2 s while monitoring; shows the records that
// finished runs publish on the performance bus, whether monitoring or not.
class PerformanceMonitor final : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceMonitor(QWidget *parent = nullptr);
    ~PerformanceMonitor() override;

    static constexpr int HISTORY_LIMIT = 50;

    PerformanceMetrics metrics;
    std::deque<PerformanceHistoryEntry> history; // oldest first, at most HISTORY_LIMIT
    bool monitoring = true;
    int _update_interval = 2000;
    NetworkTotals network_baseline;
    QTimer *timer = nullptr;
    int _disk_update_counter = 0;
    int _history_update_counter = 0;

    QPushButton *start_button = nullptr;
    QPushButton *stop_button = nullptr;
    QPushButton *reset_button = nullptr;
    QLabel *cpu_label = nullptr;
    QProgressBar *cpu_progress = nullptr;
    QLabel *memory_label = nullptr;
    QProgressBar *memory_progress = nullptr;
    QLabel *disk_label = nullptr;
    QProgressBar *disk_progress = nullptr;
    QLabel *active_nodes_label = nullptr;
    QLabel *total_nodes_label = nullptr;
    QLabel *workflows_label = nullptr;
    QLabel *execution_time_label = nullptr;
    QLabel *error_count_label = nullptr;
    PerformanceHistoryChart *history_chart = nullptr;
    QTableWidget *history_table = nullptr;

    bool is_monitoring() const { return monitoring; }

    // Writes the current figures and the history to file_name (default
    // "quorvel_metrics_{timestamp}.json" in the working directory) and returns
    // the name; on a failed write returns an empty text and fills error.
    QString export_metrics(const QString &file_name = {}, QString *error = nullptr);

    void update_quorvel_metrics(std::int64_t active_nodes, std::int64_t total_nodes, std::int64_t workflows_running,
                                double execution_time, std::int64_t error_count);
    void update_ui();
    void update_progress_colors();
    void add_to_history();
    void update_history_table();

public slots:
    void start_monitoring();
    void stop_monitoring();
    void reset_metrics();
    void update_metrics();
    void _on_app_metrics(const QVariantMap &record);

signals:
    void metrics_updated(const PerformanceMetrics &metrics);

private:
    void setup_ui();
    void _subscribe_bus();
    void take_network_baseline();
    void refresh_chart();
    void show_runs_in_progress();

    // The runs whose records arrived since the last reset, and their total time.
    std::int64_t runs_seen_ = 0;
    double run_time_total_ = 0.0;

    std::unique_ptr<SystemMetricsSource> source_;
};
