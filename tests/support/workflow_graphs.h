#pragma once
// Small graphs for the executor's tests, written as lists of titles and
// "A>B" pairs instead of whole node and connection records.

#include "core/base/json_value.h"
#include "core/run/workflow_executor.h"

#include <QLatin1Char>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace workflow_graphs {

// Nodes use their titles as ids, with codes.value(i) as code. Each starts with
// the outputs outputs_of(i) gives, or with none when it is not given.
inline std::vector<WorkflowNode> make_nodes(const QStringList &titles, const QStringList &codes,
                                            const std::function<JsonValue(int)> &outputs_of = {})
{
    std::vector<WorkflowNode> nodes;
    for (int i = 0; i < titles.size(); ++i) {
        JsonValue outputs = outputs_of ? outputs_of(i) : JsonValue(JsonObject{});
        nodes.push_back(WorkflowNode{titles[i], titles[i], codes.value(i), std::move(outputs), {}});
    }
    return nodes;
}

// "A>B" is a connection from A to B (A upstream).
inline std::vector<WorkflowConnection> make_connections(const QStringList &pairs)
{
    std::vector<WorkflowConnection> connections;
    for (const QString &pair : pairs) {
        const QStringList ends = pair.split(QLatin1Char('>'));
        connections.push_back(WorkflowConnection{ends[0], ends[1]});
    }
    return connections;
}

} // namespace workflow_graphs
