#pragma once
// Runs every node of an automation graph once, in dependency order, passing
// the outputs of upstream nodes to their downstream nodes as inputs.

#include "core/automation/workflow_model.h"
#include "core/base/json_value.h"
#include "core/run/node_runner.h"

#include <QPointF>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <vector>

using NodeErrorCallback = std::function<void(WorkflowNode &node, const QString &error)>;
using NodeExecutedCallback = std::function<void(WorkflowNode &node, double duration_s)>;
// Runs one node's code with its inputs; defaults to _run_node_code_subprocess
// with NODE_TIMEOUT_SECONDS. Tests may put a stand-in here.
using NodeRunFunction = std::function<NodeRunResult(const QString &code, const JsonObject &inputs)>;

// Told true when a run starts and false when it ends (also when it ends by an
// exception). The core knows no cursor: the widget layer sets this to show the
// busy cursor; the headless runner leaves it empty. Set it on the thread that runs.
using RunBusyHook = std::function<void(bool busy)>;
void set_run_busy_hook(RunBusyHook hook);

using NodeStartedCallback = std::function<void(WorkflowNode &node)>;
// The runner's whole result for a node and its duration so far; also for a
// node ended by a stop (result.stopped).
using NodeResultCallback = std::function<void(WorkflowNode &node, const NodeRunResult &result, double duration_s)>;

// What lets a run be watched and stopped from outside; a blocking run needs none of it.
struct RunControl {
    // Looked at before each node and while a node runs: once cancelled, the
    // running node is ended with its whole process group (it does not count
    // as run: no outputs stored, not counted) and no further node starts.
    const RunCancellation *cancellation = nullptr;
    NodeStartedCallback on_node_started; // just before a node's code runs
    NodeResultCallback on_node_result;   // once the node's result is in (the run history keeps it)
    bool show_busy = true;               // tell the run busy hook; false for a run off the user-interface thread
    // Empty: every node runs. Otherwise only the nodes with these ids run, in
    // dependency order among themselves; every other node counts as already
    // run, and the outputs it holds are the inputs it gives to the nodes that run.
    QSet<QString> only_ids;
};

// The node with this id and every node downstream of it (through any number of
// connections); empty when no node has the id.
QSet<QString> node_and_downstream(const QString &node_id, const std::vector<WorkflowNode> &nodes,
                                  const std::vector<WorkflowConnection> &connections);

// Runs the graph: nodes in canvas order, connections in list order. Nodes on
// or below a cycle never run (with control.only_ids, a cycle among the nodes
// that run). A node fails when its exit code is not 0 or it
// wrote anything to standard error; its outputs are still stored and passed
// on. Exceptions thrown by the callbacks are ignored. Calls the run busy hook
// before the first node and after the last.
RunSummary execute_all_nodes(std::vector<WorkflowNode> &nodes, const std::vector<WorkflowConnection> &connections,
                             const NodeErrorCallback &on_error = {},
                             const NodeExecutedCallback &on_node_executed = {},
                             const NodeRunFunction &run_node = {}, const RunControl &control = {});

// The error text of a failed node: stderr, else error, else "Unknown error";
// empty when the result does not count as a failure.
QString node_failure_text(const NodeRunResult &result);

// Several lines describing the run, for the console; a stopped run says so.
QString format_run_summary(const RunSummary &summary);

// The record that a canvas run publishes on the performance bus.
// node_exec_times maps node titles to their durations in seconds. A stopped
// run's record also holds "stopped": true.
QVariantMap make_run_metrics_record(int active_nodes, const RunSummary &summary, const QVariantMap &node_exec_times);
