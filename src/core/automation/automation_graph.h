#pragma once
// An automation file as a plain graph: reading it the way the editor's canvas
// loads it, and writing it back the way the canvas saves it.

#include "core/base/json_value.h"
#include "core/automation/workflow_model.h"

#include <QPointF>
#include <QString>
#include <QStringList>
#include <vector>

// The nodes (in file order, each with its own id) and the connections that could be restored.
struct AutomationGraph {
    std::vector<WorkflowNode> nodes;
    std::vector<WorkflowConnection> connections;
};

struct AutomationGraphLoad {
    bool ok = false;
    AutomationGraph graph;
    QString error;      // why the file cannot be used, when !ok
    QStringList notes;  // entries that were passed over
    QByteArray file_bytes; // what was read, to tell later whether the file changed meanwhile
};

// Builds the graph from an automation object as the canvas does: a node whose
// id is missing or already taken gets a fresh random id; connections naming an
// unknown node or a port type other than "input"/"output" are passed over.
// `outputs` absent gives {}, an array of names gives {name: null, ...} (text
// names only), any other value is carried along unchanged.
AutomationGraph automation_graph_from_data(const JsonObject &data, QStringList *notes = nullptr);

// Reads and builds the graph of the file at path. Fails (and touches nothing)
// when the file cannot be read, is not JSON, is not an object, or has `nodes`
// or `connections` that are not arrays.
AutomationGraphLoad load_automation_graph(const QString &path);

// The saved form of a node's outputs: a list of names becomes {name: null, ...};
// anything else is kept.
JsonValue saved_node_outputs(const JsonValue &outputs);

// One node object of the file: id, name, position (truncated toward zero), code, outputs.
JsonObject automation_node_entry(const QString &id, const QString &title, const QPointF &position,
                                 const QString &code, const JsonValue &outputs);
// One connection object: from_node_id, from_port_type, to_node_id, to_port_type.
JsonObject automation_connection_entry(const QString &from_node_id, const QString &from_port_type,
                                       const QString &to_node_id, const QString &to_port_type);

// {"nodes": [...], "connections": [...]} exactly as the canvas writes it.
JsonObject automation_data_from_graph(const AutomationGraph &graph);

// Writes the graph to path whole (indent 4), or leaves the file as it was.
// size_hint: as for json_dump.
bool save_automation_graph(const QString &path, const AutomationGraph &graph, QString *error = nullptr,
                           qsizetype size_hint = 0);
