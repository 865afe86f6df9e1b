/*
 * Runs saved automations in the background, one thread per run, and puts the node outputs back
 * into the automation's file. ScheduledRuns::start turns a name into a path, refuses a path that
 * is already running, and starts a worker that does the loading, running and saving on its own
 * thread. The outcome comes back through a queued signal to finish, which frees the path and then
 * publishes metrics and status. The map running_, keyed by path, ties start, is_running and finish
 * together.
 */
#include "core/scheduled_run.h"

#include "core/automation_file.h"
#include "core/automation_graph.h"
#include "core/console_output.h"
#include "core/file_io.h"
#include "core/performance_bus.h"

#include <QFileInfo>
#include <QHash>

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
    // Five failed nodes A to E give "5 errors (A, B, C, …)": the count stays whole while the
    // titles are cut to three.
    if (!o.failed_nodes.isEmpty()) {
        constexpr int shown = 3;
        QStringList names = o.failed_nodes.mid(0, shown);
        if (o.failed_nodes.size() > shown)
            names << QStringLiteral("\u2026");
        errors += QStringLiteral(" (%1)").arg(names.join(QStringLiteral(", ")));
    }
    // One arg call takes all three texts, so a node title containing "%3" is not mistaken for a
    // placeholder.
    return QStringLiteral("%1, %2, %3 s").arg(nodes, errors, QString::number(s.total_duration_s, 'f', 1));
}

} // namespace

// Merges the outputs into the file as it is now, so edits saved during the run survive: only the
// "outputs" member of matching nodes is replaced. A file that vanished or no longer parses to an
// object is left alone and reported through error, which may be null.
bool save_run_outputs_into_current_file(const QString &path,
                                        const std::vector<std::pair<QString, JsonValue>> &outputs_by_id,
                                        QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QString read_error;
    const std::optional<QByteArray> bytes = read_file(path, &read_error);
    if (!bytes) {
        return fail(QFileInfo::exists(path) ? QStringLiteral("cannot read %1: %2").arg(path, read_error)
                                            : QStringLiteral("the file was removed during the run"));
    }
    std::optional<JsonValue> parsed = json_parse(*bytes, &read_error);
    if (!parsed || !parsed->is_object())
        return fail(QStringLiteral("the file changed during the run and is no longer an automation"));
    JsonObject &data = parsed->as_object();
    JsonValue *nodes = data.find(QStringLiteral("nodes"));
    if (nodes && !nodes->is_array())
        return fail(QStringLiteral("the file changed during the run and is no longer an automation"));
    if (nodes) {
        // The first node of an id is the one the run knew under it.
        QHash<QString, JsonObject *> by_id;
        // The map points into the parsed tree, so the array must not grow or shrink until the
        // outputs are set.
        for (JsonValue &node : nodes->as_array()) {
            if (!node.is_object())
                continue;
            const JsonValue &id = node.as_object().value(QStringLiteral("id"));
            if (id.is_string() && !by_id.contains(id.to_string()))
                by_id.insert(id.to_string(), &node.as_object());
        }
        for (const auto &[id, outputs] : outputs_by_id) {
            // A node deleted from the file during the run is not brought back; its outputs are
            // dropped.
            if (JsonObject *node = by_id.value(id, nullptr))
                node->set(QStringLiteral("outputs"), saved_node_outputs(outputs));
        }
    }
    return write_json_file(path, *parsed, 4, error);
}

AutomationRunOutcome run_automation_file(const QString &automation_name, const QString &path,
                                         const NodeRunFunction &run_node)
{
    AutomationRunOutcome outcome;
    outcome.automation_name = automation_name;
    outcome.path = path;
    if (path.isEmpty()) {
        outcome.failure = QStringLiteral("not a usable automation name");
        return outcome;
    }
    if (!QFileInfo::exists(path)) {
        outcome.failure = QStringLiteral("no such automation");
        return outcome;
    }
    // What the file held when the run began, to tell whether it changed meanwhile.
    const std::optional<QByteArray> as_read = read_file(path);
    // Loading comes after the bytes were read: a save landing between the two makes the comparison
    // at the end fail, so the newer file is merged into and not overwritten.
    AutomationGraphLoad load = load_automation_graph(path);
    if (!load.ok) {
        outcome.failure = load.error;
        return outcome;
    }
    for (const QString &note : std::as_const(load.notes))
        console_print(note);
    // From here on, failure can only tell of a save that went wrong.
    outcome.loaded = true;

    console_print(QStringLiteral("Running all nodes..."));
    AutomationGraph &graph = load.graph;
    QVariantMap node_exec_times;
    outcome.summary = execute_all_nodes(
        graph.nodes, graph.connections,
        [&outcome](WorkflowNode &node, const QString &) { outcome.failed_nodes << node.title; },
        [&node_exec_times](WorkflowNode &node, double duration_s) { node_exec_times.insert(node.title, duration_s); },
        run_node);
    console_print(format_run_summary(outcome.summary));

    for (const NodeOutputs &ran : outcome.summary.node_outputs)
        outcome.outputs_by_id.emplace_back(ran.node_id, ran.outputs);
    outcome.metrics = make_run_metrics_record(int(graph.nodes.size()), outcome.summary, node_exec_times);

    QString error;
    // The whole graph is written only over the very bytes read at the start. If either read failed
    // or the bytes differ, the outputs are merged instead.
    if (as_read && read_file(path) == as_read)
        outcome.saved = save_automation_graph(path, graph, &error);
    else
        outcome.saved = save_run_outputs_into_current_file(path, outcome.outputs_by_id, &error);
    if (!outcome.saved)
        outcome.failure = QStringLiteral("outputs not saved: %1").arg(error);
    return outcome;
}

// A failed save makes the whole run "Failed", even with no node errors. Nodes held back by a cycle
// do not: that reads "Finished: Daily: 2 of 3 nodes, 0 errors, 1.2 s".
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

// Blocks until each run has ended by itself, since these runs are given no cancellation. The
// workers are children of this object, and a QThread must not be destroyed while running.
ScheduledRuns::~ScheduledRuns()
{
    for (ScheduledRunWorker *worker : std::as_const(running_))
        worker->wait();
}

bool ScheduledRuns::is_running(const QString &automation_name) const
{
    // Must derive the path just as start does, or the lookup would miss.
    const QString path = automation_file_path(automation_name.trimmed());
    return !path.isEmpty() && running_.contains(path);
}

// A refused or skipped start emits only status_message; run_finished follows only after Started.
ScheduledRuns::Start ScheduledRuns::start(const QString &automation_name)
{
    const QString path = automation_file_path(automation_name.trimmed());
    if (path.isEmpty()) {
        AutomationRunOutcome outcome;
        outcome.automation_name = automation_name;
        outcome.failure = QStringLiteral("not a usable automation name");
        const QString status = scheduled_run_status(outcome);
        console_print(status);
        emit status_message(status);
        return Start::Failed;
    }
    if (running_.contains(path)) {
        const QString status = QStringLiteral("Skipped: %1: its previous run is still going").arg(automation_name);
        console_print(status);
        emit status_message(status);
        return Start::Skipped;
    }
    auto *worker = new ScheduledRunWorker(automation_name, path, run_node_, this);
    // Queued, so finish runs on this object's thread. As running_ has no lock, start belongs on
    // that thread too.
    connect(worker, &ScheduledRunWorker::run_finished, this,
            [this, worker](const AutomationRunOutcome &outcome) { finish(worker, outcome); }, Qt::QueuedConnection);
    running_.insert(path, worker);
    worker->start();
    return Start::Started;
}

void ScheduledRuns::finish(ScheduledRunWorker *worker, const AutomationRunOutcome &outcome)
{
    // Removed before any signal goes out, so a listener may start the same automation again at
    // once. The outcome carries its path even when the run failed early.
    running_.remove(outcome.path);
    worker->wait(); // the run has reported; only the thread's end is left
    worker->deleteLater();
    // A run that never loaded has no metrics to publish.
    if (outcome.loaded)
        emit get_performance_bus()->metrics_signal(outcome.metrics);
    const QString status = scheduled_run_status(outcome);
    console_print(status);
    emit status_message(status);
    emit run_finished(outcome);
}
