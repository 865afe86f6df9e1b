// Opening a node's code dialog and deleting a node.
#include "canvasmanager/canvas_widget.h"

#include "canvasmanager/connection.h"
#include "canvasmanager/node.h"
#include "canvasmanager/nodeeditor_dialog.h"
#include "canvasmanager/ports.h"
#include "utils/dialog_provider.h"

#include <QDialog>
#include <QPointer>

JsonObject CanvasWidget::gather_node_inputs(NodeWidget *node) const
{
    JsonObject inputs;
    if (!node)
        return inputs;
    for (const WorkflowConnection &connection : document_->graph().connections) {
        const WorkflowNode *source = document_->node(connection.source_id);
        if (connection.destination_id != node->id || !source)
            continue;
        const JsonValue &upstream = source->outputs;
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
    // The node may go while the dialog is up (an undo from another view).
    const QPointer<NodeWidget> guard(node);
    NodeEditorDialog dialog(node, JsonValue(gather_node_inputs(node)), node->code(), this);
    const int result = DialogProvider::exec(dialog, QStringLiteral("Edit Node \u2014 %1").arg(node->title()));
    if (result != QDialog::Accepted)
        return;
    // The dialog stores the code and saves as it accepts, so the file is written
    // once; a result it has not stored (a dialog driven from outside) is stored here.
    const JsonValue &code = dialog.result_data.as_object().value(QStringLiteral("code"));
    if (guard && code.is_string() && code.to_string() != guard->code())
        document_->set_node_code(guard->id, code.to_string());
    if (guard) {
        guard->update();
        guard->update_position();
    }
}

void CanvasWidget::delete_node(NodeWidget *node)
{
    if (!node)
        return;
    auto belongs = [node](const PortWidget *port) { return port && port->node == node; };

    if (pending_connection && (belongs(pending_connection->start_port) || belongs(pending_connection->end_port)
                               || belongs(connection_start_port)))
        cancel_connection();

    // The document removes the node with its connections and saves; the views
    // (this canvas's and any other's) follow its signals.
    document_->delete_node(node->id);
    update();
}
