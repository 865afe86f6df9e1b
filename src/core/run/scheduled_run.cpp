/*
 * Carries one automation from its file to a reported outcome, and spreads many such runs over a
 * limited number of threads. A start request ends in a refusal, a skip, a place in the queue or a
 * worker; the worker loads and executes without saving, and its outcome returns through a queued
 * signal to the scheduling object's thread. There the outputs are saved, the status line is built
 * from the result of that save, and waiting runs are launched. The running map and the queue have
 * no lock, so calls to the scheduling object belong on its own thread.
 */
#include "core/run/scheduled_run.h"
#include "core/run/run_record.h"

#include "core/automation/automation_file.h"
#include "core/automation/automation_graph.h"
#include "core/base/console_output.h"
#include "core/base/performance_bus.h"
#include "core/run/run_log.h"
#include "core/automation/run_outputs.h"

#include <QDateTime>
#include <algorithm>
#include <QFileInfo>
#include <utility>

namespace {

QString counted(qint64 n, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// "3 nodes, 0 errors, 1.2 s", or "2 of 3 nodes, ..." when a cycle kept some from running.
QString run_figures(const AutomationRunOutcome &o)
{
    const RunSummary &s = o.summary;
    // The noun follows the total, not the executed count: 0 of 1 reads "0 of 1 node", 1 of 3 reads
    // "1 of 3 nodes".
    QString nodes = s.executed_count == s.total_nodes
                        ? counted(s.executed_count, QStringLiteral("node"), QStringLiteral("nodes"))
                        : QStringLiteral("%1 of %2").arg(s.executed_count).arg(
                              counted(s.total_nodes, QStringLiteral("node"), QStringLiteral("nodes")));
    QString errors = counted(s.error_count, QStringLiteral("error"), QStringLiteral("errors"));
    // At most three titles are named, which keeps the status line short: four failures A, B, C and
    // D with error_count 4 give "4 errors (A, B, C, …)".
    if (!o.failed_nodes.isEmpty()) {
        constexpr int shown = 3;
        QStringList names = o.failed_nodes.mid(0, shown);
        if (o.failed_nodes.size() > shown)
            names << QStringLiteral("\u2026");
        errors += QStringLiteral(" (%1)").arg(names.join(QStringLiteral(", ")));
    }
    // The three-argument arg() fills all places in one pass; chained calls would also replace a
    // "%2" that happens to stand in a node's title.
    return QStringLiteral("%1, %2, %3 s").arg(nodes, errors, QString::number(s.total_duration_s, 'f', 1));
}

} // namespace

// Checks come first and return through not_run with loaded still false; then the nodes run, with
// callbacks feeding the collectors, and the results are packed into the outcome. Callers tell a
// run that never began by loaded, not by failure, since a failed save fills failure too.
AutomationRunOutcome run_automation_file(const QString &automation_name, const QString &path,
                                         const NodeRunFunction &run_node, const RunCancellation *cancellation,
                                         bool save)
{
    AutomationRunOutcome outcome;
    outcome.automation_name = automation_name;
    outcome.path = path;
    // A run that never started still shows in the debug console, with why.
    const auto not_run = [&outcome, &automation_name](const QString &reason) {
        outcome.failure = reason;
        outcome.record = could_not_start_record(reason);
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
    RunRecordCollector record(graph.nodes);
    RunControl control;
    control.cancellation = cancellation;
    control.show_busy = false; // off the user-interface thread
    control.on_node_started = [&record](WorkflowNode &node) { record.node_started(node); };
    control.on_node_result = [&record](WorkflowNode &node, const NodeRunResult &result, double duration_s) {
        record.node_result(node, result, duration_s);
    };
    outcome.summary = execute_all_nodes(
        graph.nodes, graph.connections,
        [&outcome, &node_outcomes, &record](WorkflowNode &node, const QString &error) {
            outcome.failed_nodes << node.title;
            node_outcomes.node_failed(node, error);
            record.node_failed(node, error);
        },
        [&node_exec_times, &node_outcomes](WorkflowNode &node, double duration_s) {
            node_exec_times.insert(node.title, duration_s);
            node_outcomes.node_executed(node, duration_s);
        },
        run_node, control);
    console_print(format_run_summary(outcome.summary));
    outcome.record = record.finish(outcome.summary);
    node_outcomes.end_run(automation_name, outcome.summary);

    // Outputs are taken out by node id, so that a save can place them in a file or an open
    // document that has changed since the graph was read.
    std::vector<RunNodeOutputs> stored = stored_run_outputs(outcome.summary);
    for (const RunNodeOutputs &ran : stored)
        outcome.outputs_by_id.emplace_back(ran.node_id, ran.outputs);
    outcome.metrics = make_run_metrics_record(int(graph.nodes.size()), outcome.summary, node_exec_times);

    // The graph is moved out last, because the metrics above still count its nodes. The bytes go
    // along with it: the save needs them to tell whether the file is still as it was read.
    outcome.file_bytes = std::move(load.file_bytes);
    outcome.graph = std::move(graph);
    if (save)
        save_run_outcome(outcome);
    return outcome;
}

// Uses up what the run left behind: the bytes are moved out and the graph is emptied whether or
// not the save succeeds, so an outcome can be saved this way once. outputs_by_id stays for
// receivers of run_finished. A failed save fills failure and marks the record unsaved, while
// loaded and the summary still tell what ran.
void save_run_outcome(AutomationRunOutcome &outcome)
{
    // The whole graph while the file is still as it was read, else the
    // outputs into its current content, as quorvel-run saves.
    std::vector<RunNodeOutputs> stored;
    stored.reserve(outcome.outputs_by_id.size());
    for (const auto &[id, outputs] : outcome.outputs_by_id)
        stored.push_back({id, outputs});
    QString error;
    outcome.saved = save_run_outputs(outcome.path, std::exchange(outcome.file_bytes, {}), outcome.graph, stored, &error);
    outcome.graph = AutomationGraph();
    if (!outcome.saved) {
        outcome.failure = QStringLiteral("outputs not saved: %1").arg(error);
        outcome.record.saved = false;
        outcome.record.message = outcome.failure;
        get_run_log()->add_log(QStringLiteral("ERROR"),
                               QStringLiteral("Workflow '%1': %2").arg(outcome.automation_name, outcome.failure));
    }
}

QString scheduled_run_status(const AutomationRunOutcome &o)
{
    if (!o.loaded)
        return QStringLiteral("Failed: %1: %2").arg(o.automation_name, o.failure);
    if (!o.saved)
        return QStringLiteral("Failed: %1: %2; %3").arg(o.automation_name, o.failure, run_figures(o));
    // Stopped is tested before the errors, so a stopped run reads "Stopped" even when a node had
    // failed by then.
    const QString how = o.summary.stopped            ? QStringLiteral("Stopped")
                        : o.summary.error_count == 0 ? QStringLiteral("Finished")
                                                     : QStringLiteral("Failed");
    return QStringLiteral("%1: %2: %3").arg(how, o.automation_name, run_figures(o));
}

// ---- ScheduledRunWorker ----

ScheduledRunWorker::ScheduledRunWorker(const QString &automation_name, const QString &path, NodeRunFunction run_node,
                                       QObject *parent)
    : QThread(parent), automation_name_(automation_name), path_(path), run_node_(std::move(run_node))
{
}

// outcome_ is filled before the signal goes out, because the destructor of ScheduledRuns reads it
// directly once wait() returns, when the queued report will no longer be delivered.
void ScheduledRunWorker::run()
{
    // Saved by ScheduledRuns on its own thread: through an open document when there is one.
    outcome_ = run_automation_file(automation_name_, path_, run_node_, &cancellation_, false);
    emit run_finished(outcome_);
}

// ---- ScheduledRuns ----

int ScheduledRuns::default_max_parallel() { return std::max(1, QThread::idealThreadCount()); }

void ScheduledRuns::save_outputs(AutomationRunOutcome &outcome)
{
    // One writer per file in this process: an open document takes the
    // outputs in (and merges and saves them); else the file gets them here.
    if (outputs_taker_ && outputs_taker_(outcome)) {
        outcome.saved = true;
        outcome.file_bytes.clear();
        outcome.graph = AutomationGraph();
    } else {
        save_run_outcome(outcome);
    }
}

ScheduledRuns::ScheduledRuns(QObject *parent, NodeRunFunction run_node, int max_parallel)
    : QObject(parent), run_node_(std::move(run_node)),
      max_parallel_(max_parallel > 0 ? max_parallel : default_max_parallel())
{
}

// Nothing is cancelled here: each wait() lasts until that worker's run has ended, by itself or
// through an earlier stop_all(). The workers are children of this object and are deleted by
// QObject's destructor afterwards, which Qt allows only for a thread that has finished.
ScheduledRuns::~ScheduledRuns()
{
    queue_.clear();
    for (ScheduledRunWorker *worker : std::as_const(running_)) {
        worker->wait();
        // Its report is still queued and will not be taken: its outputs are saved here.
        AutomationRunOutcome outcome = worker->outcome();
        if (outcome.loaded)
            save_outputs(outcome);
    }
}

bool ScheduledRuns::is_running(const QString &automation_name) const
{
    const QString path = automation_file_path(automation_name.trimmed());
    return !path.isEmpty() && running_.contains(path);
}

// loaded stays false in this outcome, so scheduled_run_status takes its first branch and gives
// "Failed: NAME: no such automation". The path may be empty here.
ScheduledRuns::Start ScheduledRuns::refuse(const QString &automation_name, const QString &path, const QString &reason)
{
    AutomationRunOutcome outcome;
    outcome.automation_name = automation_name;
    outcome.path = path;
    outcome.failure = reason;
    outcome.record = could_not_start_record(reason);
    log_run_not_started(automation_name, reason);
    const QString status = scheduled_run_status(outcome);
    console_print(status);
    emit status_message(status);
    emit run_reported(automation_name, status);
    emit run_not_started(outcome);
    return Start::Failed;
}

ScheduledRuns::Start ScheduledRuns::start(const QString &automation_name)
{
    const QString path = automation_file_path(automation_name.trimmed());
    if (path.isEmpty())
        return refuse(automation_name, path, QStringLiteral("not a usable automation name"));
    // Never started: it is neither counted as a run nor sent to a worker.
    if (!QFileInfo::exists(path))
        return refuse(automation_name, path, QStringLiteral("no such automation"));
    // The file path identifies an automation, and both places are searched: a second request while
    // the first still waits would otherwise run it twice in a row.
    const bool waiting = std::any_of(queue_.cbegin(), queue_.cend(), [&path](const Waiting &w) { return w.path == path; });
    if (running_.contains(path) || waiting) {
        const QString status = QStringLiteral("Skipped: %1: its previous run is still going").arg(automation_name);
        log_run_skipped(automation_name, QStringLiteral("its previous run is still going"));
        console_print(status);
        emit status_message(status);
        emit run_reported(automation_name, status);
        return Start::Skipped;
    }
    if (running_.size() >= max_parallel_) {
        // Every core is busy with a run already: more at once would only make each slower.
        queue_.append({automation_name, path});
        const QString status = QStringLiteral("Queued: %1").arg(automation_name);
        console_print(status);
        emit status_message(status);
        emit run_reported(automation_name, status);
        return Start::Queued;
    }
    launch(automation_name, path);
    return Start::Started;
}

// The connection and the entry in running_ come before the thread starts, so even a run that ends
// at once finds its receiver and its place. The signal is emitted on the worker's thread; the
// queued connection makes finish() run on this object's thread, and with this as context the call
// is dropped once the object is gone.
void ScheduledRuns::launch(const QString &automation_name, const QString &path)
{
    auto *worker = new ScheduledRunWorker(automation_name, path, run_node_, this);
    connect(worker, &ScheduledRunWorker::run_finished, this,
            [this, worker](const AutomationRunOutcome &outcome) { finish(worker, outcome); }, Qt::QueuedConnection);
    running_.insert(path, worker);
    worker->start();
}

// The queue is emptied first, else the first stopped run to report would have finish() launch a
// waiting one. Stopped workers stay in running_ until their reports arrive, so running_count()
// does not fall at once.
void ScheduledRuns::stop_all()
{
    queue_.clear();
    for (ScheduledRunWorker *worker : std::as_const(running_))
        worker->stop();
}

// The run leaves running_ before anything is reported, so a receiver that asks is_running() is not
// told that it still runs. The status line is made after the save, since a failed save turns it
// into "Failed".
void ScheduledRuns::finish(ScheduledRunWorker *worker, const AutomationRunOutcome &finished)
{
    running_.remove(finished.path);
    worker->wait(); // the run has reported; only the thread's end is left
    worker->deleteLater();
    AutomationRunOutcome outcome = finished;
    if (outcome.loaded)
        save_outputs(outcome);
    if (outcome.loaded)
        emit get_performance_bus()->metrics_signal(outcome.metrics);
    const QString status = scheduled_run_status(outcome);
    console_print(status);
    emit status_message(status);
    // The next waiting run takes the freed place, before anyone hears of this one's end.
    while (!queue_.isEmpty() && running_.size() < max_parallel_) {
        // launch() adds to running_, which ends the loop at the limit: with a limit of 2, one run
        // still going and three waiting, one is launched and two stay queued.
        const Waiting next = queue_.takeFirst();
        console_print(QStringLiteral("Running scheduled automation: %1").arg(next.automation_name));
        emit status_message(QStringLiteral("Running: %1").arg(next.automation_name));
        launch(next.automation_name, next.path);
    }
    emit run_reported(outcome.automation_name, status);
    emit run_finished(outcome);
}
