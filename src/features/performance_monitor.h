#pragma once
// The performance monitor tab (a simple stand-in until the monitor lands).

#include <QWidget>

class PerformanceMonitor : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceMonitor(QWidget *parent = nullptr);
    // Stops the periodic sampling; the main window calls it when it closes.
    void stop_monitoring();
    bool is_monitoring() const { return monitoring_; }

private:
    bool monitoring_ = true;
};
