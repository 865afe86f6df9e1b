// Opening a node's code dialog and deleting a node.
#include "canvasmanager/canvas_widget.h"

#include "automation_manager/connection.h"
#include "automation_manager/node.h"
#include "automation_manager/nodeeditor_dialog.h"
#include "automation_manager/ports.h"
#include "utils/dialog_provider.h"

#include <QDialog>

JsonObject CanvasWidget::gather_node_inputs(NodeWidget *node) const
{
    JsonObject inputs;
    for (const BezierConnection *connection : connections) {
        if (!connection->start_port || !connection->end_port || connection->end_port->node != node)
            continue;
        const JsonValue &upstream = connection->start_port->node->outputs;
        if (upstream.is_object()) {
            // A later connection wins for a name that two upstream nodes share.
            for (const auto &[key, value] : upstream.as_object())
                inputs.set(key, value);
        } else if (upstream.is_array()) {
            for (const JsonValue &name : upstream.as_array())
                if (name.is_string())
                    inputs.set(name.to_string(), JsonValue());
        }
    }
    return inputs;
}

void CanvasWidget::open_node(NodeWidget *node)
{
    if (!node)
        return;
    NodeEditorDialog dialog(node, JsonValue(gather_node_inputs(node)), node->code, this);
    const int result = DialogProvider::exec(dialog, QStringLiteral("Edit Node \u2014 %1").arg(node->title));
    if (result != QDialog::Accepted)
        return;
    // The dialog has stored the code and saved once already; the canvas settles it again.
    const JsonValue &code = dialog.result_data.as_object().value(QStringLiteral("code"));
    if (code.is_string())
        node->code = code.to_string();
    node->update();
    node->update_position();
    save_canvas_state();
}

void CanvasWidget::delete_node(NodeWidget *node)
{
    if (!node)
        return;
    auto belongs = [node](const PortWidget *port) { return port && port->node == node; };

    if (pending_connection && (belongs(pending_connection->start_port) || belongs(pending_connection->end_port)
                               || belongs(connection_start_port)))
        cancel_connection();

    for (qsizetype i = connections.size() - 1; i >= 0; --i) {
        BezierConnection *connection = connections.at(i);
        if (belongs(connection->start_port) || belongs(connection->end_port)) {
            connections.removeAt(i);
            delete connection;
        }
    }

    // The ports are children of the canvas, not of the node.
    for (PortWidget *port : {node->input_port, node->output_port}) {
        if (port) {
            port->hide();
            port->deleteLater();
        }
    }

    nodes.remove(node->id);
    if (selected_node == node)
        selected_node = nullptr;
    node->hide();
    node->deleteLater();

    save_canvas_state();
    update();
}
