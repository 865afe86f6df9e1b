#pragma once
// The process-wide channel on which finished runs publish their metrics, and
// the count of runs in progress.

#include <QObject>
#include <QVariantMap>
#include <atomic>

// Carries run-metrics records from the canvas to whoever listens (the
// performance monitor). Delivered directly when sender and receiver share a thread.
class PerformanceEventBus final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Runs of automations going on now, whoever started them (an editor, a
    // schedule, the headless runner). Safe from any thread; each change is
    // announced on the changing thread, so receivers elsewhere get it queued.
    void run_started();
    void run_ended();
    int runs_in_progress() const { return running_.load(); }

signals:
    void metrics_signal(const QVariantMap &metrics);
    void runs_in_progress_changed(int count);

private:
    std::atomic<int> running_{0};
};

// The one bus of the process, made on first use and kept until the process ends.
PerformanceEventBus *get_performance_bus();

// Counts one run in progress for as long as it lives.
class RunInProgress final {
public:
    RunInProgress() { get_performance_bus()->run_started(); }
    ~RunInProgress() { get_performance_bus()->run_ended(); }
    RunInProgress(const RunInProgress &) = delete;
    RunInProgress &operator=(const RunInProgress &) = delete;
};
