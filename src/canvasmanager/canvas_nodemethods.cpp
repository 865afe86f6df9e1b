// Opening a node's code dialog, deleting a node, and copying and pasting nodes.
#include "canvasmanager/canvas_widget.h"

#include "canvasmanager/connection.h"
#include "canvasmanager/node.h"
#include "canvasmanager/nodeeditor_dialog.h"
#include "canvasmanager/ports.h"
#include "document/graph_clipboard.h"
#include "utils/dialog_provider.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>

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

bool CanvasWidget::copy_selection()
{
    const QStringList ids = selected_node_ids();
    if (ids.isEmpty())
        return false;
    // Plain text, so that it pastes into a text editor as much as into an automation.
    QGuiApplication::clipboard()->setText(
        QString::fromLatin1(graph_piece_text(graph_piece(document_->graph(), ids))));
    return true;
}

bool CanvasWidget::cut_selection()
{
    if (graph_locked)
        return false;
    return copy_selection() && delete_selection();
}

QStringList CanvasWidget::paste_text(const QByteArray &text, std::optional<QPointF> at)
{
    if (graph_locked)
        return {};
    std::optional<AutomationGraph> piece = graph_piece_from_text(text);
    if (!piece)
        return {};
    shift_graph_piece(*piece, at ? *at - graph_piece_origin(*piece) : QPointF(PASTE_OFFSET, PASTE_OFFSET));
    const QStringList ids = document_->add_nodes(*piece, QStringLiteral("Paste nodes"));
    set_selection(ids);
    return ids;
}

QStringList CanvasWidget::paste_from_clipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (text.trimmed().isEmpty())
        return {};
    // At the mouse when it is over the canvas, else beside where the nodes were.
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    std::optional<QPointF> at;
    if (rect().contains(mouse))
        at = to_logical(QPointF(mouse));
    return paste_text(text.toUtf8(), at);
}

QStringList CanvasWidget::duplicate_selection()
{
    const QStringList selected = selected_node_ids();
    if (selected.isEmpty() || graph_locked)
        return {};
    AutomationGraph piece = graph_piece(document_->graph(), selected);
    shift_graph_piece(piece, QPointF(PASTE_OFFSET, PASTE_OFFSET));
    const QStringList ids = document_->add_nodes(piece, QStringLiteral("Duplicate nodes"));
    set_selection(ids);
    return ids;
}
