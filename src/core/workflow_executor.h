#pragma once
// Runs every node of an automation graph once, in dependency order, passing
// the outputs of upstream nodes to their downstream nodes as inputs.

#include "core/json_value.h"
#include "core/node_runner.h"

#include <QPointF>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <vector>

// One node as the executor sees it; the canvas and the headless runner both
// adapt their nodes to this.
struct WorkflowNode {
    QString id;
    QString title;
    QString code;
    JsonValue outputs = JsonObject{}; // written by each run
    QPointF position;                 // logical top-left corner; only saving uses it
};

// One connection, already oriented: the node of the port where it starts is
// the source (upstream), whatever the port types are. The port types only
// appear in the debug listing.
struct WorkflowConnection {
    QString source_id;
    QString destination_id;
    QString source_port_type = QStringLiteral("output");
    QString destination_port_type = QStringLiteral("input");
};

struct NodeOutputs {
    int node_index = -1; // index into the nodes given to the executor
    QString node_id;
    JsonValue outputs;
    bool stored = true; // false when the runner refused the outputs and the node kept its earlier ones
};

// What one run did.
struct RunSummary {
    std::vector<NodeOutputs> node_outputs; // every node that ran, in the order they ran
    int executed_count = 0;                // nodes that ran, failed ones included
    int error_count = 0;                   // nodes counted as failed
    double total_duration_s = 0.0;         // the loop over the nodes, first to last
    int total_nodes = 0;                   // nodes given to the executor
    bool stopped = false;                  // cancelled before every node that could run had run
};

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

// What lets a run be watched and stopped from outside; a blocking run needs none of it.
struct RunControl {
    // Looked at before each node and while a node runs: once cancelled, the
    // running node is ended with its whole process group (it does not count
    // as run: no outputs stored, not counted) and no further node starts.
    const RunCancellation *cancellation = nullptr;
    NodeStartedCallback on_node_started; // just before a node's code runs
    bool show_busy = true;               // tell the run busy hook; false for a run off the user-interface thread
};

// Runs the graph: nodes in canvas order, connections in list order. Nodes on
// or below a cycle never run. A node fails when its exit code is not 0 or it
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
