#pragma once
// Runs an automation graph off the user-interface thread, so that the window
// keeps answering while nodes run: takes a snapshot of the graph at
// construction, runs the workflow executor on a thread of its own, and
// reports each node's state and the run's end through queued signals.

#include "core/run/node_runner.h"
#include "core/run/run_log.h"
#include "core/run/run_record.h"
#include "core/run/workflow_executor.h"

#include <QDateTime>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <vector>

// What a worker's run gave: the executor's summary, for the metrics record
// each node that ran's duration by title, and for the run log (record_run_in_log)
// when it started and what became of each node.
struct WorkerRunResult {
    RunSummary summary;
    QVariantMap node_exec_times;
    QDateTime started_at;
    std::vector<NodeRunOutcome> node_outcomes;
    RunRecord record; // each node's detail, for the run history
};
Q_DECLARE_METATYPE(WorkerRunResult)

// A run of one snapshot of a graph on its own thread. Start it with start();
// stop() may be called from any thread at any time. Destroying it stops the
// run and waits for its thread.
class RunWorker final : public QThread {
    Q_OBJECT

public:
    // What the editor shows on a node during and after a run.
    enum class NodeState {
        Waiting, // not run yet
        Running, // its interpreter runs
        Done,    // ran and succeeded (duration)
        Failed,  // ran and counted as failed (duration, error text as detail)
        Skipped, // never ran: on or below a cycle, or the run was stopped first (detail says which)
        Stopped, // was running when the run was stopped
    };
    Q_ENUM(NodeState)

    RunWorker(std::vector<WorkflowNode> nodes, std::vector<WorkflowConnection> connections,
              QObject *parent = nullptr);
    // Also writes the run into the process-wide log as it goes, under
    // automation_name: the start line at once, each node's line as it ends,
    // the end line last (the result's node_outcomes are then already logged).
    RunWorker(const QString &automation_name, std::vector<WorkflowNode> nodes,
              std::vector<WorkflowConnection> connections, QObject *parent = nullptr);
    // Runs only the nodes named in only_ids (every node when empty); the
    // others give the outputs they hold to those that run, get no state, and
    // are left out of the result's record.
    RunWorker(const QString &automation_name, std::vector<WorkflowNode> nodes,
              std::vector<WorkflowConnection> connections, QSet<QString> only_ids, QObject *parent = nullptr);
    ~RunWorker() override;

    // Asks the run to stop: the running node's whole process group is ended,
    // no further node starts, and run_finished still comes, with a summary
    // that says stopped. Thread-safe; does not wait.
    void stop();
    bool stop_requested() const { return cancellation_.is_cancelled(); }

    // The nodes as given, in their order; node indices in the signals refer to it.
    const std::vector<WorkflowNode> &snapshot_nodes() const { return initial_nodes_; }

signals:
    // First Waiting for every node that may run (in node order), then per node Running and
    // Done or Failed, and at the end Skipped or Stopped for those that did not finish.
    void node_state_changed(int node_index, const QString &node_id, RunWorker::NodeState state, double duration_s,
                            const QString &detail);
    // Once, after the last node state; the worker's thread ends right after.
    void run_finished(const WorkerRunResult &result);

protected:
    void run() override;

private:
    const std::vector<WorkflowNode> initial_nodes_;
    const std::vector<WorkflowConnection> connections_;
    const QString log_name_; // empty: the caller logs the run
    const QSet<QString> only_ids_;
    RunCancellation cancellation_;
};
