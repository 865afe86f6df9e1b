#include "core/run/workflow_executor.h"

#include "core/base/console_output.h"
#include "core/base/performance_bus.h"
#include "core/run/python_text.h"
#include "core/run/warm_interpreter.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

namespace {

RunBusyHook &run_busy_hook()
{
    static RunBusyHook hook;
    return hook;
}

// Tells the busy hook that a run started, and that it ended when it goes out
// of scope, however the run leaves; nothing when not wanted (a run off the
// user-interface thread has no cursor to set).
class BusyScope final {
public:
    // Only a run on the application's main thread is the window's business:
    // a run on a worker thread leaves the cursor alone.
    explicit BusyScope(bool wanted)
        : hook_(wanted && QCoreApplication::instance()
                        && QThread::currentThread() == QCoreApplication::instance()->thread()
                    ? run_busy_hook()
                    : RunBusyHook())
    {
        if (hook_)
            hook_(true);
    }
    ~BusyScope()
    {
        if (hook_)
            hook_(false);
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    RunBusyHook hook_; // a copy: resetting the hook during a run still ends the busy state
};

const QString RULE(67, QLatin1Char('-'));

// The listing goes out in a few large writes rather than a flushed write per
// line, and is never held whole: for a large automation it would be the
// biggest thing in memory. The bytes are the same as line by line.
void print_listing(const std::vector<WorkflowNode> &nodes, const std::vector<WorkflowConnection> &connections,
                   const QHash<QString, int> &index_of)
{
    auto title_of = [&](const QString &id) {
        const int i = index_of.value(id, -1);
        return i >= 0 ? nodes[size_t(i)].title : QString();
    };
    ConsoleStream text;
    const auto port = [&text](const QString &node_id, const QString &type) {
        text << node_id;
        text << u':';
        text << type;
    };
    text << u"List of all nodes:\n\n\n";
    for (const WorkflowNode &node : nodes) {
        text << u"Node ";
        text << node.title;
        text << u'\n';
        text << RULE;
        text << u'\n';
        text << node.code;
        text << u'\n';
        text << RULE;
        text << u'\n';
    }
    text << u"\n\nList of all connections:\n\n\n";
    for (const WorkflowConnection &c : connections) {
        text << u"Connection: ";
        port(c.source_id, c.source_port_type);
        text << u" -> ";
        port(c.destination_id, c.destination_port_type);
        text << u"\nStart Port: ";
        port(c.source_id, c.source_port_type);
        text << u", PortNode: ";
        text << title_of(c.source_id);
        text << u", PortType: ";
        text << c.source_port_type;
        text << u"\nEnd Port: ";
        port(c.destination_id, c.destination_port_type);
        text << u", PortNode: ";
        text << title_of(c.destination_id);
        text << u", PortType: ";
        text << c.destination_port_type;
        text << u" \n\n";
    }
}

QString exception_text(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

template <typename Callback, typename... Args>
void call_ignoring_failures(const Callback &callback, Args &&...args)
{
    if (!callback)
        return;
    try {
        callback(std::forward<Args>(args)...);
    } catch (...) {
        // A failing callback must not stop the run.
    }
}

} // namespace

QString node_failure_text(const NodeRunResult &result)
{
    if (result.returncode == 0 && result.stderr_text.isEmpty())
        return {};
    if (!result.stderr_text.isEmpty())
        return result.stderr_text;
    if (result.error && !result.error->isEmpty())
        return *result.error;
    return QStringLiteral("Unknown error");
}

void set_run_busy_hook(RunBusyHook hook) { run_busy_hook() = std::move(hook); }

RunSummary execute_all_nodes(std::vector<WorkflowNode> &nodes, const std::vector<WorkflowConnection> &connections,
                             const NodeErrorCallback &on_error, const NodeExecutedCallback &on_node_executed,
                             const NodeRunFunction &run_node, const RunControl &control)
{
    const BusyScope busy(control.show_busy);
    const RunInProgress in_progress; // "Running Workflows" counts it until it returns
    RunSummary summary;

    // The first node of an id wins, as connections name nodes by id.
    QHash<QString, int> index_of;
    for (int i = 0; i < int(nodes.size()); ++i) {
        if (!index_of.contains(nodes[size_t(i)].id))
            index_of.insert(nodes[size_t(i)].id, i);
    }
    print_listing(nodes, connections, index_of);

    // The nodes that may run: all of them, or those named in only_ids.
    const size_t n = nodes.size();
    std::vector<char> in_scope(n, 1);
    if (!control.only_ids.isEmpty()) {
        for (size_t i = 0; i < n; ++i)
            in_scope[i] = control.only_ids.contains(nodes[i].id) && index_of.value(nodes[i].id) == int(i);
    }
    summary.total_nodes = int(std::count(in_scope.begin(), in_scope.end(), 1));

    // Dependents (with repeats for repeated connections), incoming counts, and
    // for each node the sources of its incoming connections in list order. A
    // source that does not run gives its outputs without holding its dependent back.
    std::vector<std::vector<int>> dependents(n);
    std::vector<std::vector<int>> sources(n);
    std::vector<int> incoming(n, 0);
    for (const WorkflowConnection &c : connections) {
        const int from = index_of.value(c.source_id, -1);
        const int to = index_of.value(c.destination_id, -1);
        if (from < 0 || to < 0 || !in_scope[size_t(to)])
            continue;
        sources[size_t(to)].push_back(from);
        if (!in_scope[size_t(from)])
            continue;
        dependents[size_t(from)].push_back(to);
        ++incoming[size_t(to)];
    }

    std::deque<int> queue;
    for (int i = 0; i < int(n); ++i) {
        if (in_scope[size_t(i)] && incoming[size_t(i)] == 0)
            queue.push_back(i);
    }

    // One prepared interpreter for the run's nodes, loading while the run
    // begins; each node still runs in a fresh process forked from it.
    std::unique_ptr<WarmInterpreter> warm;
    if (!run_node && !queue.empty() && WarmInterpreter::enabled())
        warm = std::make_unique<WarmInterpreter>();
    const RunCancellation *cancellation = control.cancellation;
    const NodeRunFunction run = run_node ? run_node
                                         : [cancellation, prepared = warm.get()](const QString &code, const JsonObject &inputs) {
                                               return _run_node_code_subprocess(code, inputs, NODE_TIMEOUT_SECONDS,
                                                                                cancellation, prepared);
                                           };
    const auto cancelled = [cancellation] { return cancellation && cancellation->is_cancelled(); };

    QElapsedTimer total_clock;
    total_clock.start();
    // Ran, with outputs of this run that dependents may use; a node that does
    // not run offers the outputs it holds.
    std::vector<char> has_run(n, 0);
    for (size_t i = 0; i < n; ++i)
        has_run[i] = !in_scope[i];

    while (!queue.empty()) {
        if (cancelled()) {
            summary.stopped = true;
            break;
        }
        const int index = queue.front();
        queue.pop_front();
        WorkflowNode &node = nodes[size_t(index)];

        JsonObject inputs;
        for (int source : sources[size_t(index)]) {
            if (!has_run[size_t(source)])
                continue;
            const JsonValue &upstream = nodes[size_t(source)].outputs;
            if (!upstream.is_object())
                continue;
            for (const auto &[key, value] : upstream.as_object())
                inputs.set(key, value);
        }

        call_ignoring_failures(control.on_node_started, node);
        QElapsedTimer node_clock;
        node_clock.start();
        NodeRunResult result;
        try {
            result = run(node.code, inputs);
        } catch (...) {
            // The runner reports its failures in its result; this only guards
            // against one that escaped anyway. The node's dependents stay blocked.
            const QString error_text = exception_text(std::current_exception());
            console_print(QStringLiteral("❌ Error executing node %1: %2").arg(node.title, error_text));
            ++summary.error_count;
            call_ignoring_failures(on_error, node, error_text);
            continue;
        }

        // A node ended by a stop did not finish: it keeps what it had, counts
        // neither as run nor as failed, and nothing after it starts.
        if (result.stopped) {
            call_ignoring_failures(control.on_node_result, node, result, double(node_clock.nsecsElapsed()) / 1e9);
            summary.stopped = true;
            break;
        }

        const QString error_text = node_failure_text(result);
        if (!error_text.isEmpty()) {
            console_print(QStringLiteral("❌ Error executing node %1: %2").arg(node.title, error_text));
            ++summary.error_count;
            call_ignoring_failures(on_error, node, error_text);
        }

        // Outputs the runner refused leave the node with the ones it had, and
        // give its dependents nothing, as the node has no outputs of this run.
        if (!result.outputs_rejected) {
            node.outputs = result.outputs;
            has_run[size_t(index)] = 1;
        }
        summary.node_outputs.push_back({index, node.id, result.outputs, !result.outputs_rejected});
        ++summary.executed_count;
        const double duration_s = double(node_clock.nsecsElapsed()) / 1e9;
        call_ignoring_failures(control.on_node_result, node, result, duration_s);

        console_print(QString());
        console_print(QStringLiteral("✅ Executed node: %1").arg(node.title));
        console_print(QStringLiteral("Outputs: %1").arg(python_repr(result.outputs)));

        call_ignoring_failures(on_node_executed, node, duration_s);

        for (int dependent : dependents[size_t(index)]) {
            if (--incoming[size_t(dependent)] == 0)
                queue.push_back(dependent);
        }
    }

    summary.total_duration_s = double(total_clock.nsecsElapsed()) / 1e9;
    return summary;
}

QSet<QString> node_and_downstream(const QString &node_id, const std::vector<WorkflowNode> &nodes,
                                  const std::vector<WorkflowConnection> &connections)
{
    QSet<QString> found;
    QSet<QString> ids;
    for (const WorkflowNode &node : nodes)
        ids.insert(node.id);
    if (!ids.contains(node_id))
        return found;
    QHash<QString, QStringList> downstream;
    for (const WorkflowConnection &c : connections) {
        if (ids.contains(c.destination_id))
            downstream[c.source_id].append(c.destination_id);
    }
    QStringList pending{node_id};
    found.insert(node_id);
    while (!pending.isEmpty()) {
        const QString id = pending.takeLast();
        for (const QString &next : downstream.value(id)) {
            if (!found.contains(next)) {
                found.insert(next);
                pending.append(next);
            }
        }
    }
    return found;
}

QString format_run_summary(const RunSummary &summary)
{
    QString text = QStringLiteral("Run summary:\n"
                                  "  Nodes: %1\n"
                                  "  Executed: %2\n"
                                  "  Errors: %3\n"
                                  "  Total duration: %4 s")
                       .arg(summary.total_nodes)
                       .arg(summary.executed_count)
                       .arg(summary.error_count)
                       .arg(summary.total_duration_s, 0, 'f', 3);
    const int skipped = summary.total_nodes - summary.executed_count;
    if (summary.stopped)
        text += QStringLiteral("\n  Stopped: the run was stopped; %1 node(s) not run").arg(skipped);
    else if (skipped > 0)
        text += QStringLiteral("\n  Not run (on or below a cycle, or blocked): %1").arg(skipped);
    return text;
}

QVariantMap make_run_metrics_record(int active_nodes, const RunSummary &summary, const QVariantMap &node_exec_times)
{
    QVariantMap record{
        {QStringLiteral("active_nodes"), active_nodes},
        {QStringLiteral("total_nodes"), summary.total_nodes},
        // The runs still going once this one has ended (editors and schedules run side by side).
        {QStringLiteral("workflows_running"), get_performance_bus()->runs_in_progress()},
        {QStringLiteral("execution_time"), summary.total_duration_s},
        {QStringLiteral("error_count"), summary.error_count},
        {QStringLiteral("node_exec_times"), node_exec_times},
    };
    if (summary.stopped)
        record.insert(QStringLiteral("stopped"), true);
    return record;
}
