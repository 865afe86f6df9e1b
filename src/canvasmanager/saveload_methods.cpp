// Writing the canvas's graph to the automation file and building it back.
#include "canvasmanager/canvas_widget.h"

#include "automation_manager/connection.h"
#include "automation_manager/node.h"
#include "automation_manager/ports.h"
#include "core/app_paths.h"
#include "core/automation_file.h"
#include "core/console_output.h"
#include "core/file_io.h"

#include <QDir>
#include <algorithm>
#include <cmath>

namespace {
// Whole number toward zero; what cannot be a position (NaN, infinities) counts as 0.
std::int64_t truncated(double v)
{
    if (!std::isfinite(v))
        return 0;
    constexpr double limit = 9.0e18;
    return std::int64_t(std::trunc(std::clamp(v, -limit, limit)));
}

JsonValue outputs_for_file(const JsonValue &outputs)
{
    if (!outputs.is_array())
        return outputs;
    JsonObject names;
    for (const JsonValue &name : outputs.as_array())
        if (name.is_string())
            names.set(name.to_string(), JsonValue());
    return JsonValue(std::move(names));
}

double coordinate(const JsonValue &v)
{
    const double d = v.to_double();
    return std::isfinite(d) ? d : 0.0;
}
} // namespace

QString CanvasWidget::automation_file() const { return automation_file_path(automation_name); }

JsonObject CanvasWidget::canvas_state() const
{
    // Members are set one by one and moved in: this runs at every step of a drag.
    static const QString ID = QStringLiteral("id"), NAME = QStringLiteral("name"),
                         POSITION = QStringLiteral("position"), CODE = QStringLiteral("code"),
                         OUTPUTS = QStringLiteral("outputs"), FROM_NODE = QStringLiteral("from_node_id"),
                         FROM_TYPE = QStringLiteral("from_port_type"), TO_NODE = QStringLiteral("to_node_id"),
                         TO_TYPE = QStringLiteral("to_port_type");
    JsonArray node_list;
    node_list.reserve(size_t(nodes.size()));
    for (const NodeWidget *node : nodes) {
        JsonObject entry;
        entry.set(ID, node->id);
        entry.set(NAME, node->title);
        JsonArray position;
        position.reserve(2);
        position.emplace_back(truncated(node->logical_pos.x()));
        position.emplace_back(truncated(node->logical_pos.y()));
        entry.set(POSITION, std::move(position));
        entry.set(CODE, node->code);
        entry.set(OUTPUTS, outputs_for_file(node->outputs));
        node_list.emplace_back(std::move(entry));
    }
    JsonArray connection_list;
    connection_list.reserve(size_t(connections.size()));
    for (const BezierConnection *connection : connections) {
        if (!connection->start_port || !connection->end_port)
            continue;
        JsonObject entry;
        entry.set(FROM_NODE, connection->start_port->node->id);
        entry.set(FROM_TYPE, connection->start_port->type);
        entry.set(TO_NODE, connection->end_port->node->id);
        entry.set(TO_TYPE, connection->end_port->type);
        connection_list.emplace_back(std::move(entry));
    }
    JsonObject state;
    state.set(QStringLiteral("nodes"), std::move(node_list));
    state.set(QStringLiteral("connections"), std::move(connection_list));
    return state;
}

void CanvasWidget::save_canvas_state()
{
    QString error;
    const QString path = automation_file();
    if (path.isEmpty())
        error = QStringLiteral("the name cannot serve as a file name");
    else if (!QDir().mkpath(AUTOMATIONS_DIR()))
        error = QStringLiteral("cannot create the directory %1").arg(AUTOMATIONS_DIR());
    else if (write_json_file(path, JsonValue(canvas_state()), 4, &error))
        error.clear();
    else if (error.isEmpty())
        error = QStringLiteral("unknown error");
    if (!error.isEmpty() && error != last_save_error) {
        // Reported once per kind of failure, not at every step of a drag.
        console_print(QStringLiteral("Failed to save automation '%1': %2").arg(automation_name, error));
    }
    last_save_error = error;
}

void CanvasWidget::load_canvas_state()
{
    for (const JsonValue &entry : automation_data.value(QStringLiteral("nodes")).as_array()) {
        if (!entry.is_object())
            continue;
        const JsonObject &data = entry.as_object();
        QPointF position;
        const JsonArray &xy = data.value(QStringLiteral("position")).as_array();
        if (xy.size() >= 2)
            position = QPointF(coordinate(xy[0]), coordinate(xy[1]));
        const JsonValue *outputs = data.find(QStringLiteral("outputs"));
        auto *node = new NodeWidget(data.value(QStringLiteral("name")).to_string(), this, position);
        // Kept as stored: a list of names becomes a map, any other kind is carried along.
        if (outputs)
            node->outputs = outputs->is_array() ? *NodeWidget::normalize_outputs(*outputs) : *outputs;
        node->code = data.value(QStringLiteral("code")).to_string();
        // A node without a usable id, or with one already taken, keeps its fresh random id.
        const QString id = data.value(QStringLiteral("id")).to_string();
        if (!id.isEmpty() && !nodes.contains(id))
            node->id = id;
        nodes.insert(node->id, node);
        node->update_position();
        node->show();
    }

    auto port_of = [](NodeWidget *node, const QString &type) -> PortWidget * {
        if (type == QLatin1String("input"))
            return node->input_port;
        if (type == QLatin1String("output"))
            return node->output_port;
        return nullptr;
    };
    for (const JsonValue &entry : automation_data.value(QStringLiteral("connections")).as_array()) {
        const JsonObject &data = entry.as_object();
        NodeWidget *from = nodes.value(data.value(QStringLiteral("from_node_id")).to_string());
        NodeWidget *to = nodes.value(data.value(QStringLiteral("to_node_id")).to_string());
        if (!from || !to)
            continue;
        PortWidget *start = port_of(from, data.value(QStringLiteral("from_port_type")).to_string());
        PortWidget *end = port_of(to, data.value(QStringLiteral("to_port_type")).to_string());
        if (!start || !end)
            continue;
        auto connection = std::make_unique<BezierConnection>(start, this);
        connection->end_port = end;
        connection->finalize();
        connections.append(connection.release());
    }
    update();
}
