#pragma once
// Running an automation because a schedule came due: the same loading,
// executor, node runner and saving as `quorvel-run NAME`, on a worker thread,
// one run per automation at a time.

#include "core/base/json_value.h"
#include "core/run/workflow_executor.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <utility>
#include <vector>

// What one scheduled run came to.
struct AutomationRunOutcome {
    QString automation_name;
    QString path;
    bool loaded = false;   // false: nothing ran (see failure)
    bool saved = false;    // the outputs reached the file
    QString failure;       // why it did not load or save; empty otherwise
    RunSummary summary;
    QStringList failed_nodes;  // titles of the nodes counted as failed, in run order
    QVariantMap metrics;       // the run-metrics record (when loaded)
    // The outputs stored on the nodes that ran, by node id, in run order
    // (outputs the runner refused are left out: the node keeps its earlier ones).
    std::vector<std::pair<QString, JsonValue>> outputs_by_id;

    bool succeeded() const { return loaded && saved && summary.error_count == 0; }
};
Q_DECLARE_METATYPE(AutomationRunOutcome)

// Runs the automation at path (the file of automation_name) once, the way
// `quorvel-run` does: loads it, runs every node with the executor, prints the
// same lines, and saves the outputs as it does (save_run_outputs: the whole
// graph when the file is still as it was read, else only the outputs into the
// file's current content). The run, or why it could not start or save, goes
// into the process-wide run log, so the debug console shows it.
// Blocks until the last node has ended; meant for a worker thread.
AutomationRunOutcome run_automation_file(const QString &automation_name, const QString &path,
                                         const NodeRunFunction &run_node = {});

// The status-bar line of a finished run: "Finished: {name}: 3 nodes, 0 errors, 1.2 s"
// or "Failed: {name}: ..." naming the reason.
QString scheduled_run_status(const AutomationRunOutcome &outcome);

// The worker thread of one scheduled run; takes its input at construction and
// reports once through run_finished (queued to its receivers).
class ScheduledRunWorker final : public QThread {
    Q_OBJECT
public:
    ScheduledRunWorker(const QString &automation_name, const QString &path, NodeRunFunction run_node = {},
                       QObject *parent = nullptr);

signals:
    void run_finished(const AutomationRunOutcome &outcome);

protected:
    void run() override;

private:
    const QString automation_name_;
    const QString path_;
    const NodeRunFunction run_node_;
};

// Starts scheduled runs, at most one per automation file at a time, publishes
// each finished run's metrics on the performance bus, and says how it went.
class ScheduledRuns final : public QObject {
    Q_OBJECT
public:
    explicit ScheduledRuns(QObject *parent = nullptr, NodeRunFunction run_node = {});
    // Waits for runs still going: a node is never cut off mid-way, and its
    // outputs are saved.
    ~ScheduledRuns() override;

    enum class Start { Started, Skipped, Failed };
    // Starts a run of automation_name. Skipped when that automation still
    // runs; Failed when the name cannot name a file or there is no such file.
    // Either is said through status_message (and run_reported) at once, and
    // written into the run log.
    Start start(const QString &automation_name);
    bool is_running(const QString &automation_name) const;
    int running_count() const { return int(running_.size()); }

signals:
    void status_message(const QString &text);
    // The same line, with the automation it is about (emitted right after status_message).
    void run_reported(const QString &automation_name, const QString &text);
    // After the status and the metrics: the seam through which the finished
    // outputs reach an editor that has the automation open, and the run log.
    void run_finished(const AutomationRunOutcome &outcome);

private:
    void finish(ScheduledRunWorker *worker, const AutomationRunOutcome &outcome);

    NodeRunFunction run_node_;
    QHash<QString, ScheduledRunWorker *> running_; // by automation file path
};
