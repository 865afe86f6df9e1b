#pragma once
// The scheduler tab (a simple stand-in until schedules land).

#include <QWidget>

class WorkflowScheduler : public QWidget {
    Q_OBJECT
public:
    explicit WorkflowScheduler(QWidget *parent = nullptr);
signals:
    // A schedule came due; carries the automation's name.
    void schedule_triggered(const QString &automation_name);
};
