/*
 * Runs a graph of nodes on a thread of its own and reports progress through signals. The
 * constructors only store the snapshot; run() copies it, hands the copy to execute_all_nodes and
 * feeds the callbacks to two collectors, one for the log and one for the detailed record. Node
 * states are tracked by place in the copied vector, which must therefore not be resized during the
 * run. After the executor returns, nodes still waiting or running get a final state, and
 * run_finished is emitted last.
 */
#include "core/run/run_worker.h"

#include <QHash>

RunWorker::RunWorker(std::vector<WorkflowNode> nodes, std::vector<WorkflowConnection> connections, QObject *parent)
    : RunWorker(QString(), std::move(nodes), std::move(connections), parent)
{
}

RunWorker::RunWorker(const QString &automation_name, std::vector<WorkflowNode> nodes,
                     std::vector<WorkflowConnection> connections, QObject *parent)
    : RunWorker(automation_name, std::move(nodes), std::move(connections), {}, parent)
{
}

RunWorker::RunWorker(const QString &automation_name, std::vector<WorkflowNode> nodes,
                     std::vector<WorkflowConnection> connections, QSet<QString> only_ids, QObject *parent)
    : QThread(parent), initial_nodes_(std::move(nodes)), connections_(std::move(connections)),
      log_name_(automation_name), only_ids_(std::move(only_ids))
{
    // Signals that cross threads are queued, and Qt can only queue argument types it knows by
    // name.
    qRegisterMetaType<WorkerRunResult>();
    qRegisterMetaType<RunWorker::NodeState>();
}

RunWorker::~RunWorker()
{
    // The thread uses this object's members, so it has to be told to stop and then waited for
    // before they are destroyed. The destructor blocks until run() has returned.
    stop();
    wait();
}

void RunWorker::stop() { cancellation_.cancel(); }

void RunWorker::run()
{
    // The executor works on a copy, so the snapshot stays as it was given.
    std::vector<WorkflowNode> nodes = initial_nodes_;
    std::vector<NodeState> states(nodes.size(), NodeState::Waiting);
    std::vector<QString> errors(nodes.size());
    // Nodes are told apart by their place: the executor hands out references into nodes.
    const auto index_of = [&nodes](const WorkflowNode &node) { return int(&node - nodes.data()); };
    const auto report = [this, &nodes, &states](int index, NodeState state, double duration_s, const QString &detail) {
        states[size_t(index)] = state;
        emit node_state_changed(index, nodes[size_t(index)].id, state, duration_s, detail);
    };

    // Nodes that do not run keep whatever they show.
    std::vector<char> in_scope(nodes.size(), 1);
    // An empty set means the whole graph; otherwise nodes outside it get no state signal at all.
    if (!only_ids_.isEmpty()) {
        for (size_t i = 0; i < nodes.size(); ++i)
            in_scope[i] = only_ids_.contains(nodes[i].id);
    }
    for (int i = 0; i < int(nodes.size()); ++i) {
        if (in_scope[size_t(i)])
            report(i, NodeState::Waiting, 0.0, {});
    }

    WorkerRunResult result;
    RunControl control;
    // The same object that stop() cancels, which is how a stop reaches the executor.
    control.cancellation = &cancellation_;
    control.show_busy = false;
    control.only_ids = only_ids_;
    RunRecordCollector record(nodes);
    control.on_node_started = [&](WorkflowNode &node) {
        record.node_started(node);
        report(index_of(node), NodeState::Running, 0.0, {});
    };
    control.on_node_result = [&record](WorkflowNode &node, const NodeRunResult &run_result, double duration_s) {
        record.node_result(node, run_result, duration_s);
    };
    // Without a name nothing goes to the process-wide log, but the outcomes are still gathered for
    // the result.
    const bool live = !log_name_.isEmpty();
    NodeOutcomeCollector outcomes(live);
    result.started_at = QDateTime::currentDateTime();
    if (live)
        log_run_started(log_name_, result.started_at);
    result.summary = execute_all_nodes(
        nodes, connections_,
        [&](WorkflowNode &node, const QString &error) {
            // Remembered by place, because the callback below learns only the duration and decides
            // between done and failed by whether a text is stored here.
            errors[size_t(index_of(node))] = error;
            outcomes.node_failed(node, error);
            record.node_failed(node, error);
        },
        [&](WorkflowNode &node, double duration_s) {
            result.node_exec_times.insert(node.title, duration_s);
            outcomes.node_executed(node, duration_s);
            const int index = index_of(node);
            const QString &error = errors[size_t(index)];
            report(index, error.isEmpty() ? NodeState::Done : NodeState::Failed, duration_s, error);
        },
        {}, control);
    // Comes before the outcomes are copied and lets a live collector write a failure still waiting
    // for its duration.
    outcomes.end_run(log_name_, result.summary);
    result.node_outcomes = outcomes.outcomes();
    result.record = record.finish(result.summary);
    // The collector made entries for the whole graph. In a partial run only the chosen nodes are
    // kept, still in graph order, and the total is taken from the summary so that the two agree.
    if (!only_ids_.isEmpty()) {
        std::vector<NodeRunRecord> kept;
        for (NodeRunRecord &entry : result.record.nodes) {
            if (only_ids_.contains(entry.node_id))
                kept.push_back(std::move(entry));
        }
        result.record.nodes = std::move(kept);
        result.record.total_nodes = result.summary.total_nodes;
    }

    for (int i = 0; i < int(nodes.size()); ++i) {
        if (!in_scope[size_t(i)])
            continue;
        const NodeState state = states[size_t(i)];
        // Still running here means that the executor never reported a duration for the node, so
        // neither done nor failed was sent for it. A stored error tells the two causes apart.
        if (state == NodeState::Running) {
            // Ended by the stop, or (a guard of the executor) its runner failed outright.
            if (errors[size_t(i)].isEmpty())
                report(i, NodeState::Stopped, 0.0, QStringLiteral("Stopped while it ran"));
            else
                report(i, NodeState::Failed, 0.0, errors[size_t(i)]);
        } else if (state == NodeState::Waiting) {
            report(i, NodeState::Skipped, 0.0,
                   result.summary.stopped ? QStringLiteral("Not run: the run was stopped")
                                          : QStringLiteral("Not run: on or below a cycle of connections"));
        }
    }
    // Sent after the last node state, so a receiver of both signals has each node's final state
    // before the result arrives.
    emit run_finished(result);
}
