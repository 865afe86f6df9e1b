// Running every node of the canvas: runs the document's graph through the
// workflow executor, stores the outputs in the document (which saves) and
// publishes the run's metrics.
#include "canvasmanager/canvas_widget.h"
#include "canvasmanager/run_keys.h"
#include "canvasmanager/run_results.h"

#include "core/base/console_output.h"
#include "core/base/performance_bus.h"
#include "core/automation/automation_file.h"
#include "core/history/history_recorder.h"
#include "core/run/run_log.h"
#include "core/run/workflow_executor.h"

#include <QAction>
#include <QMenu>

#include <vector>

void CanvasWidget::run_all_nodes()
{
    console_print(QStringLiteral("Running all nodes..."));

    // The executor works on a copy of the graph; the outputs come back as one change.
    std::vector<WorkflowNode> graph_nodes = document_->graph().nodes;
    const std::vector<WorkflowConnection> graph_connections = document_->graph().connections;

    QVariantMap node_exec_times;
    // The debug console follows the run: start line now, each node's line as it ends.
    NodeOutcomeCollector outcomes(true);
    log_run_started(automation_name);
    RunRecordCollector record(graph_nodes); // for the run history
    RunControl control;
    control.on_node_started = [&record](WorkflowNode &node) { record.node_started(node); };
    control.on_node_result = [&record](WorkflowNode &node, const NodeRunResult &result, double duration_s) {
        record.node_result(node, result, duration_s);
    };
    const RunSummary summary = execute_all_nodes(
        graph_nodes, graph_connections, outcomes.on_error(),
        [&](WorkflowNode &node, double duration_s) {
            node_exec_times.insert(node.title, duration_s);
            outcomes.node_executed(node, duration_s);
        },
        {}, control);
    outcomes.end_run(automation_name, summary);
    record_run_in_history(automation_name, automation_file_path(automation_name), RunTrigger::Editor,
                          record.finish(summary));

    store_run_results(this, summary, node_exec_times);
}

void store_run_results(CanvasWidget *canvas, const RunSummary &summary, const QVariantMap &node_exec_times)
{
    std::vector<std::pair<QString, JsonValue>> outputs;
    outputs.reserve(summary.node_outputs.size());
    for (const NodeOutputs &ran : summary.node_outputs) {
        if (ran.stored) // refused outputs leave the node with its earlier ones
            outputs.emplace_back(ran.node_id, ran.outputs);
    }

    console_print(format_run_summary(summary));
    // Stored and saved as one step; a run that changed no outputs still saves.
    canvas->save_edit(canvas->document()->set_run_outputs(outputs));
    emit get_performance_bus()->metrics_signal(
        make_run_metrics_record(int(canvas->nodes().size()), summary, node_exec_times));
}

void CanvasWidget::add_node_run_actions(QMenu *menu, const QString &node_id)
{
    QAction *run_one = menu->addAction(QStringLiteral("Run this node"));
    run_one->setObjectName(QStringLiteral("run_this_node"));
    run_one->setToolTip(QStringLiteral("Runs this node alone, its inputs taken from the outputs its upstream "
                                       "nodes hold"));
    QAction *run_from = menu->addAction(QStringLiteral("Run from here"));
    run_from->setObjectName(QStringLiteral("run_from_here"));
    run_from->setToolTip(QStringLiteral("Runs this node and every node downstream of it"));
    // The keys are shown; the editor window answers them for the selected node.
    run_one->setShortcuts(run_this_node_keys());
    run_from->setShortcuts(run_from_here_keys());
    for (QAction *action : {run_one, run_from}) {
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setEnabled(!graph_locked && !document_->is_locked());
    }
    // Queued: the run starts once the menu has closed.
    connect(run_one, &QAction::triggered, this,
            [this, node_id] { emit run_node_requested(node_id, false); }, Qt::QueuedConnection);
    connect(run_from, &QAction::triggered, this,
            [this, node_id] { emit run_node_requested(node_id, true); }, Qt::QueuedConnection);
}
