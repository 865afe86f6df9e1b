#pragma once
// The process-wide channel on which finished runs publish their metrics.

#include <QObject>
#include <QVariantMap>

// Carries run-metrics records from the canvas to whoever listens (the
// performance monitor). Delivered directly when sender and receiver share a thread.
class PerformanceEventBus final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void metrics_signal(const QVariantMap &metrics);
};

// The one bus of the process, made on first use and kept until the process ends.
PerformanceEventBus *get_performance_bus();
