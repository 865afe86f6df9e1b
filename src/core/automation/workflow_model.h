#pragma once
// The automation graph's plain structs, shared by the file, the editor and the
// runs: nodes, connections and what a run stored on them.

#include "core/base/json_value.h"

#include <QPointF>
#include <QString>
#include <cstddef>
#include <vector>

// Deepest nesting of a node's outputs: an automation file keeps them three
// levels down (top-level object, `nodes` array, node object), and the file
// must stay within what the JSON reader accepts, so that every saved run can
// be opened again.
inline constexpr std::size_t NODE_OUTPUTS_MAX_DEPTH = JSON_MAX_DEPTH - 3;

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
