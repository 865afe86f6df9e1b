// The canvas and its automation file: saving goes through the document (and so
// through the core serializer the headless runner uses), and the views are
// built from the document and follow its signals.
#include "canvasmanager/canvas_widget.h"

#include "canvasmanager/connection.h"
#include "canvasmanager/node.h"
#include "canvasmanager/ports.h"
#include "core/automation/automation_graph.h"

#include <algorithm>

QString CanvasWidget::automation_file() const { return document_->path(); }

JsonObject CanvasWidget::canvas_state() const { return automation_data_from_graph(document_->graph()); }

void CanvasWidget::save_canvas_state()
{
    document_->save();
    // The end of a drag saves: its curves go back into the layer, where they
    // are drawn in their order among the others again.
    refresh_live_curves();
}

void CanvasWidget::save_edit(bool changed)
{
    if (!changed)
        save_canvas_state();
}

void CanvasWidget::load_canvas_state()
{
    const AutomationGraph &graph = document_->graph();
    for (size_t i = 0; i < graph.nodes.size(); ++i)
        on_node_added(graph.nodes[i].id, int(i));
    for (size_t i = 0; i < graph.connections.size(); ++i)
        on_connection_added(int(i));
    update();
}

void CanvasWidget::follow_document()
{
    AutomationDocument *doc = document_.get();
    connect(doc, &AutomationDocument::node_added, this, &CanvasWidget::on_node_added);
    connect(doc, &AutomationDocument::node_removed, this, [this](const QString &id, int) { on_node_removed(id); });
    connect(doc, &AutomationDocument::node_moved, this, [this](const QString &id, const QPointF &) { on_node_moved(id); });
    connect(doc, &AutomationDocument::node_renamed, this, [this](const QString &id, const QString &) { on_node_changed(id); });
    connect(doc, &AutomationDocument::node_code_changed, this,
            [this](const QString &id, const QString &) { on_node_changed(id); });
    connect(doc, &AutomationDocument::node_outputs_changed, this, &CanvasWidget::on_node_changed);
    connect(doc, &AutomationDocument::connection_added, this, &CanvasWidget::on_connection_added);
    connect(doc, &AutomationDocument::connection_removed, this, &CanvasWidget::on_connection_removed);
}

void CanvasWidget::on_node_added(const QString &id, int index)
{
    if (nodes_.contains(id))
        return;
    auto *node = new NodeWidget(this, id);
    nodes_.insert_at(index, id, node);
    node->update_position();
    show_node_widget_as_needed(node);
}

void CanvasWidget::on_node_removed(const QString &id)
{
    NodeWidget *node = nodes_.value(id);
    if (!node)
        return;
    auto belongs = [node](const PortWidget *port) { return port && port->node == node; };
    if (pending_connection && (belongs(pending_connection->start_port) || belongs(connection_start_port)))
        cancel_connection();

    // The ports are children of the canvas, not of the node.
    for (PortWidget *port : {node->input_port, node->output_port}) {
        if (port) {
            port->hide();
            port->deleteLater();
        }
    }
    nodes_.remove(id);
    if (selected_node == node)
        selected_node = nullptr;
    node->hide();
    ++layer_generation_;
    // Deferred: the node may be inside one of its own events (its delete button).
    node->deleteLater();
    update();
}

void CanvasWidget::on_node_moved(const QString &id)
{
    if (NodeWidget *node = nodes_.value(id)) {
        // The layer holds the node's curves unless it was drawn while they were live.
        if (!layer_valid_ || std::find(layer_key_.live.cbegin(), layer_key_.live.cend(), node) == layer_key_.live.cend())
            ++layer_generation_;
        node->update_position();
    }
}

void CanvasWidget::on_node_changed(const QString &id)
{
    if (NodeWidget *node = nodes_.value(id)) {
        node->update();
        if (node->isHidden() && drawing_node_looks_) {
            // drawn by the canvas
            ++layer_generation_;
            update(node->geometry());
        }
    }
}

void CanvasWidget::on_connection_added(int index)
{
    const WorkflowConnection &c = document_->graph().connections[size_t(index)];
    auto port_of = [this](const QString &node_id, const QString &type) -> PortWidget * {
        NodeWidget *node = nodes_.value(node_id);
        if (!node)
            return nullptr;
        if (type == QLatin1String("input"))
            return node->input_port;
        if (type == QLatin1String("output"))
            return node->output_port;
        return nullptr;
    };
    // One view per connection of the document, so that indices agree.
    auto *connection = new BezierConnection(port_of(c.source_id, c.source_port_type), this);
    connection->end_port = port_of(c.destination_id, c.destination_port_type);
    connection->finalize();
    connections_.insert(index, connection);
    ++layer_generation_;
    update(connection->drawn_rect());
}

void CanvasWidget::on_connection_removed(int index)
{
    BezierConnection *connection = connections_.takeAt(index);
    if (connection == selected_connection_)
        selected_connection_ = nullptr;
    if (connection == menu_connection_)
        menu_connection_ = nullptr;
    const QRect where = connection->drawn_rect();
    delete connection;
    ++layer_generation_;
    update(where);
}
