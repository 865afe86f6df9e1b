// Making connections: a click on one port, then on another.
#include "canvasmanager/canvas_widget.h"

#include "canvasmanager/connection.h"
#include "canvasmanager/node.h"
#include "canvasmanager/ports.h"
#include "core/base/console_output.h"

// A set pending_connection means a first port is chosen; handle_port_click reads it to tell the
// second click from the first.
void CanvasWidget::start_connection(PortWidget *port)
{
    connection_start_port = port;
    pending_connection = std::make_unique<BezierConnection>(port, this);
    update();
}

void CanvasWidget::complete_connection(PortWidget *target_port)
{
    if (!pending_connection || !connection_start_port || !target_port) {
        cancel_connection();
        return;
    }
    // Clicking the start port again simply drops the pending curve, without the console message
    // that the two refusals below print.
    if (target_port == connection_start_port) {
        cancel_connection();
        return;
    }
    if (target_port->node == connection_start_port->node) {
        console_print(QStringLiteral("Invalid connection: Cannot connect ports on the same node."));
        cancel_connection();
        return;
    }
    if (target_port->type == connection_start_port->type) {
        console_print(QStringLiteral("Invalid connection: Cannot connect ports of same type."));
        cancel_connection();
        return;
    }
    // Built while connection_start_port is still set, with the first-clicked port's id and type
    // ahead of the target's, whichever of the two is the input. The pending state is then cleared
    // before the document is told, so handlers of its signal find no half-made connection.
    const WorkflowConnection connection{connection_start_port->node->id, target_port->node->id,
                                        connection_start_port->type, target_port->type};
    pending_connection.reset();
    connection_start_port = nullptr;
    // The document appends it and saves; the view of it comes with its signal.
    document_->connect_nodes(connection);
    update();
}

void CanvasWidget::cancel_connection()
{
    pending_connection.reset();
    connection_start_port = nullptr;
    update();
}

void CanvasWidget::handle_port_click(PortWidget *port)
{
    if (!port)
        return;
    if (pending_connection)
        complete_connection(port);
    else
        start_connection(port);
}

// Ports are children of the canvas, so their geometry compares directly with pos. The test uses
// the bounding square, not the dot: for a 20 x 20 port at (100, 100), the point (118, 118) hits
// although it lies outside the circle.
PortWidget *CanvasWidget::get_port_at(const QPointF &pos) const
{
    for (const NodeWidget *node : nodes_) {
        for (PortWidget *port : {node->input_port, node->output_port})
            if (port && QRectF(port->geometry()).contains(pos))
                return port;
    }
    return nullptr;
}
