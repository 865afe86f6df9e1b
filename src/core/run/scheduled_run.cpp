#include "core/run/scheduled_run.h"

#include "core/automation/automation_file.h"
#include "core/automation/automation_graph.h"
#include "core/base/console_output.h"
#include "core/base/performance_bus.h"
#include "core/run/run_log.h"
#include "core/automation/run_outputs.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

QString counted(qint64 n, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// "3 nodes, 0 errors, 1.2 s", or "2 of 3 nodes, ..." when a cycle kept some from running.
QString run_figures(const AutomationRunOutcome &o)
{
    const RunSummary &s = o.summary;
    QString nodes = s.executed_count == s.total_nodes
                        ? counted(s.executed_count, QStringLiteral("node"), QStringLiteral("nodes"))
                        : QStringLiteral("%1 of %2").arg(s.executed_count).arg(
                              counted(s.total_nodes, QStringLiteral("node"), QStringLiteral("nodes")));
    QString errors = counted(s.error_count, QStringLiteral("error"), QStringLiteral("errors"));
    if (!o.failed_nodes.isEmpty()) {
        constexpr int shown = 3;
        QStringList names = o.failed_nodes.mid(0, shown);
        if (o.failed_nodes.size() > shown)
            names << QStringLiteral("\u2026");
        errors += QStringLiteral(" (%1)").arg(names.join(QStringLiteral(", ")));
    }
    return QStringLiteral("%1, %2, %3 s").arg(nodes, errors, QString::number(s.total_duration_s, 'f', 1));
}

} // namespace

AutomationRunOutcome run_automation_file(const QString &automation_name, const QString &path,
                                         const NodeRunFunction &run_node)
{
    AutomationRunOutcome outcome;
    outcome.automation_name = automation_name;
    outcome.path = path;
    // A run that never started still shows in the debug console, with why.
    const auto not_run = [&outcome, &automation_name](const QString &reason) {
        outcome.failure = reason;
        log_run_not_started(automation_name, reason);
        return outcome;
    };
    if (path.isEmpty())
        return not_run(QStringLiteral("not a usable automation name"));
    if (!QFileInfo::exists(path))
        return not_run(QStringLiteral("no such automation"));
    AutomationGraphLoad load = load_automation_graph(path);
    if (!load.ok)
        return not_run(load.error);
    for (const QString &note : std::as_const(load.notes))
        console_print(note);
    outcome.loaded = true;

    console_print(QStringLiteral("Running all nodes..."));
    AutomationGraph &graph = load.graph;
    QVariantMap node_exec_times;
    // The debug console follows the run as it goes: start line now, each node's line as it ends.
    NodeOutcomeCollector node_outcomes(true);
    log_run_started(automation_name);
    outcome.summary = execute_all_nodes(
        graph.nodes, graph.connections,
        [&outcome, &node_outcomes](WorkflowNode &node, const QString &error) {
            outcome.failed_nodes << node.title;
            node_outcomes.node_failed(node, error);
        },
        [&node_exec_times, &node_outcomes](WorkflowNode &node, double duration_s) {
            node_exec_times.insert(node.title, duration_s);
            node_outcomes.node_executed(node, duration_s);
        },
        run_node);
    console_print(format_run_summary(outcome.summary));
    node_outcomes.end_run(automation_name, outcome.summary);

    std::vector<RunNodeOutputs> stored = stored_run_outputs(outcome.summary);
    for (const RunNodeOutputs &ran : stored)
        outcome.outputs_by_id.emplace_back(ran.node_id, ran.outputs);
    outcome.metrics = make_run_metrics_record(int(graph.nodes.size()), outcome.summary, node_exec_times);

    // The whole graph while the file is still as it was read, else the
    // outputs into its current content, as quorvel-run saves.
    QString error;
    outcome.saved = save_run_outputs(path, std::move(load.file_bytes), graph, stored, &error);
    if (!outcome.saved) {
        outcome.failure = QStringLiteral("outputs not saved: %1").arg(error);
        get_run_log()->add_log(QStringLiteral("ERROR"),
                               QStringLiteral("Workflow '%1': %2").arg(automation_name, outcome.failure));
    }
    return outcome;
}

QString scheduled_run_status(const AutomationRunOutcome &o)
{
    if (!o.loaded)
        return QStringLiteral("Failed: %1: %2").arg(o.automation_name, o.failure);
    if (!o.saved)
        return QStringLiteral("Failed: %1: %2; %3").arg(o.automation_name, o.failure, run_figures(o));
    return QStringLiteral("%1: %2: %3")
        .arg(o.summary.error_count == 0 ? QStringLiteral("Finished") : QStringLiteral("Failed"), o.automation_name,
             run_figures(o));
}

// ---- ScheduledRunWorker ----

ScheduledRunWorker::ScheduledRunWorker(const QString &automation_name, const QString &path, NodeRunFunction run_node,
                                       QObject *parent)
    : QThread(parent), automation_name_(automation_name), path_(path), run_node_(std::move(run_node))
{
}

void ScheduledRunWorker::run()
{
    emit run_finished(run_automation_file(automation_name_, path_, run_node_));
}

// ---- ScheduledRuns ----

ScheduledRuns::ScheduledRuns(QObject *parent, NodeRunFunction run_node)
    : QObject(parent), run_node_(std::move(run_node))
{
}

ScheduledRuns::~ScheduledRuns()
{
    for (ScheduledRunWorker *worker : std::as_const(running_))
        worker->wait();
}

bool ScheduledRuns::is_running(const QString &automation_name) const
{
    const QString path = automation_file_path(automation_name.trimmed());
    return !path.isEmpty() && running_.contains(path);
}

ScheduledRuns::Start ScheduledRuns::start(const QString &automation_name)
{
    const QString path = automation_file_path(automation_name.trimmed());
    if (path.isEmpty()) {
        AutomationRunOutcome outcome;
        outcome.automation_name = automation_name;
        outcome.failure = QStringLiteral("not a usable automation name");
        log_run_not_started(automation_name, outcome.failure);
        const QString status = scheduled_run_status(outcome);
        console_print(status);
        emit status_message(status);
        emit run_reported(automation_name, status);
        return Start::Failed;
    }
    if (!QFileInfo::exists(path)) {
        // Never started: it is neither counted as a run nor sent to a worker.
        AutomationRunOutcome outcome;
        outcome.automation_name = automation_name;
        outcome.path = path;
        outcome.failure = QStringLiteral("no such automation");
        log_run_not_started(automation_name, outcome.failure);
        const QString status = scheduled_run_status(outcome);
        console_print(status);
        emit status_message(status);
        emit run_reported(automation_name, status);
        return Start::Failed;
    }
    if (running_.contains(path)) {
        const QString status = QStringLiteral("Skipped: %1: its previous run is still going").arg(automation_name);
        log_run_skipped(automation_name, QStringLiteral("its previous run is still going"));
        console_print(status);
        emit status_message(status);
        emit run_reported(automation_name, status);
        return Start::Skipped;
    }
    auto *worker = new ScheduledRunWorker(automation_name, path, run_node_, this);
    connect(worker, &ScheduledRunWorker::run_finished, this,
            [this, worker](const AutomationRunOutcome &outcome) { finish(worker, outcome); }, Qt::QueuedConnection);
    running_.insert(path, worker);
    worker->start();
    return Start::Started;
}

void ScheduledRuns::finish(ScheduledRunWorker *worker, const AutomationRunOutcome &outcome)
{
    running_.remove(outcome.path);
    worker->wait(); // the run has reported; only the thread's end is left
    worker->deleteLater();
    if (outcome.loaded)
        emit get_performance_bus()->metrics_signal(outcome.metrics);
    const QString status = scheduled_run_status(outcome);
    console_print(status);
    emit status_message(status);
    emit run_reported(outcome.automation_name, status);
    emit run_finished(outcome);
}
