/*
 * Cuts a selection out of a graph, writes it as JSON text, and reads such text back as a graph
 * that can be moved. A copy goes through graph_piece and graph_piece_text; a paste goes through
 * graph_piece_from_text, with graph_piece_origin and shift_graph_piece to place the result. The
 * functions share no state: what they need comes in as arguments.
 */
#include "document/graph_clipboard.h"

#include <algorithm>
#include <cmath>

AutomationGraph graph_piece(const AutomationGraph &graph, const QStringList &ids)
{
    AutomationGraph piece;
    for (const WorkflowNode &node : graph.nodes)
        if (ids.contains(node.id))
            piece.nodes.push_back(node);
    // With connections A to B and B to C and ids A and B, only A to B stays: the piece must not
    // refer to a node it lacks.
    for (const WorkflowConnection &connection : graph.connections)
        if (ids.contains(connection.source_id) && ids.contains(connection.destination_id))
            piece.connections.push_back(connection);
    return piece;
}

QByteArray graph_piece_text(const AutomationGraph &piece)
{
    return json_dump(JsonValue(automation_data_from_graph(piece)), 4);
}

std::optional<AutomationGraph> graph_piece_from_text(const QByteArray &text, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<AutomationGraph> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QString parse_error;
    const std::optional<JsonValue> value = json_parse(text.trimmed(), &parse_error);
    if (!value)
        return fail(QStringLiteral("The clipboard holds no nodes (not JSON: %1)").arg(parse_error));
    if (!value->is_object())
        return fail(QStringLiteral("The clipboard holds no nodes"));
    // A copy, since the steps below rewrite it before it is converted.
    JsonObject data = value->as_object();
    // One node object on its own (as copied out of a file by hand).
    if (!data.contains(QStringLiteral("nodes")) && data.contains(QStringLiteral("id"))
        && data.contains(QStringLiteral("position")))
        data = JsonObject{{QStringLiteral("nodes"), JsonArray{JsonValue(data)}}};
    const JsonValue &nodes = data.value(QStringLiteral("nodes"));
    if (!nodes.is_array())
        return fail(QStringLiteral("The clipboard holds no nodes"));
    // Missing or null connections pass as they are. Another value that is not an array becomes an
    // empty one, so it costs the connections but not the nodes.
    const JsonValue &connections = data.value(QStringLiteral("connections"));
    if (!connections.is_null() && !connections.is_array())
        data.set(QStringLiteral("connections"), JsonArray{});
    // Entries without a usable position would land nowhere in particular:
    // they are left out rather than guessed.
    JsonArray usable;
    for (const JsonValue &entry : nodes.as_array()) {
        if (!entry.is_object())
            continue;
        // Exactly two numbers are required: [10, 20] stays, while [10] and [10, "20"] drop the
        // entry.
        const JsonValue &position = entry.as_object().value(QStringLiteral("position"));
        if (!position.is_array() || position.as_array().size() != 2 || !position.as_array()[0].is_number()
            || !position.as_array()[1].is_number())
            continue;
        usable.push_back(entry);
    }
    data.set(QStringLiteral("nodes"), std::move(usable));
    AutomationGraph piece = automation_graph_from_data(data);
    // Tested after the conversion, so it also covers an empty array and one whose entries were all
    // left out.
    if (piece.nodes.empty())
        return fail(QStringLiteral("The clipboard holds no nodes"));
    return piece;
}

// Left and top are found separately: nodes at (10, 50) and (40, 5) give (10, 5), where no node
// sits. Positions that are not finite are skipped; if none remain the result is (0, 0).
QPointF graph_piece_origin(const AutomationGraph &piece)
{
    double left = 0, top = 0;
    bool first = true;
    for (const WorkflowNode &node : piece.nodes) {
        const QPointF p = node.position;
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            continue;
        // The first usable node sets both values; comparing with the initial 0 would pin a piece
        // at (10, 5) to (0, 0).
        left = first ? p.x() : std::min(left, p.x());
        top = first ? p.y() : std::min(top, p.y());
        first = false;
    }
    return QPointF(left, top);
}

// One shift for all nodes keeps their layout. To bring an origin of (10, 5) to (100, 100), pass
// (90, 95).
void shift_graph_piece(AutomationGraph &piece, const QPointF &shift)
{
    for (WorkflowNode &node : piece.nodes)
        node.position += shift;
}
