// Running every node of the canvas: adapts the canvas to the workflow
// executor, stores the outputs on the nodes, saves the automation and
// publishes the run's metrics.
#include "canvasmanager/canvas_widget.h"

#include "automation_manager/connection.h"
#include "automation_manager/node.h"
#include "automation_manager/ports.h"
#include "core/console_output.h"
#include "core/performance_bus.h"
#include "core/workflow_executor.h"

#include <vector>

void CanvasWidget::run_all_nodes()
{
    console_print(QStringLiteral("Running all nodes..."));
    PerformanceEventBus *bus = get_performance_bus();

    const QList<NodeWidget *> canvas_nodes = nodes.values();
    std::vector<WorkflowNode> graph_nodes;
    graph_nodes.reserve(size_t(canvas_nodes.size()));
    for (const NodeWidget *node : canvas_nodes)
        graph_nodes.push_back(WorkflowNode{node->id, node->title, node->code, node->outputs, node->logical_pos});

    // The node of the port where a connection starts is upstream, whatever the port types.
    std::vector<WorkflowConnection> graph_connections;
    graph_connections.reserve(size_t(connections.size()));
    for (const BezierConnection *connection : std::as_const(connections)) {
        const PortWidget *start = connection->start_port;
        const PortWidget *end = connection->end_port;
        if (!start || !end || !start->node || !end->node)
            continue;
        graph_connections.push_back(WorkflowConnection{start->node->id, end->node->id, start->type, end->type});
    }

    QVariantMap node_exec_times;
    const RunSummary summary = execute_all_nodes(
        graph_nodes, graph_connections, [](WorkflowNode &, const QString &) {},
        [&node_exec_times](WorkflowNode &node, double duration_s) { node_exec_times.insert(node.title, duration_s); });

    for (const NodeOutputs &ran : summary.node_outputs)
        canvas_nodes[ran.node_index]->outputs = ran.outputs;

    console_print(format_run_summary(summary));
    save_canvas_state();
    emit bus->metrics_signal(make_run_metrics_record(int(nodes.size()), summary, node_exec_times));
}
