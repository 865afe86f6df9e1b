/*
 * Keeps the newest log entries in a bounded ring and turns run events into its lines. The wording
 * helpers all end in add_log, which stores the entry under the mutex and then emits it.
 * NodeOutcomeCollector sits between the executor's callbacks and the log: it pairs a node's
 * failure with the duration that may follow, and when live writes one line per node as it ends.
 * The free functions write to the single log from get_run_log, either step by step around a run
 * or, with record_run_in_log, all at once afterwards.
 */
#include "core/run/run_log.h"

#include "core/run/node_runner.h"

#include <QMutexLocker>

namespace {

// Fixed notation with three decimals, so 1.23456 reads 1.235.
QString seconds_text(double seconds) { return QString::number(seconds, 'f', 3); }

} // namespace

LogEntry RunLog::add_log(const QString &level, const QString &message, const std::optional<QString> &node_id,
                         const std::optional<QString> &node_name, const QDateTime &when)
{
    LogEntry entry{when.isValid() ? when : QDateTime::currentDateTime(), level.toUpper(), message, node_id,
                   node_name};
    {
        QMutexLocker lock(&mutex_);
        entries_.push_back(entry);
        // Trimmed after the push, so the ring briefly holds 501 entries and then drops the oldest.
        while (entries_.size() > size_t(RUN_LOG_CAPACITY))
            entries_.pop_front();
        // Names are kept apart from the ring and are not trimmed with it; the list grows with each
        // new name until clear().
        if (node_name && !node_name->isEmpty() && !node_names_.contains(*node_name))
            node_names_.append(*node_name);
    }
    // Emitted outside the lock: a receiver on this thread may read the log.
    emit entry_added(entry);
    // The caller gets the local copy, since another thread may already have pushed the stored one
    // out of the ring.
    return entry;
}

LogEntry RunLog::log_node_execution(const QString &node_name, bool success, double execution_time_s,
                                    const std::optional<QString> &error, const std::optional<QString> &node_id,
                                    const QDateTime &when)
{
    // The two-argument arg() fills both places in one pass, so a node name that itself contains %2
    // is left as it is.
    if (success)
        return add_log(QStringLiteral("INFO"),
                       QStringLiteral("Node '%1' executed successfully in %2s").arg(node_name, seconds_text(execution_time_s)),
                       node_id, node_name, when);
    // A missing error reads as Python's None would.
    return add_log(QStringLiteral("ERROR"),
                   QStringLiteral("Node '%1' failed: %2").arg(node_name, error.value_or(QStringLiteral("None"))),
                   node_id, node_name, when);
}

LogEntry RunLog::log_workflow_start(const QString &workflow_name, const QDateTime &when)
{
    return add_log(QStringLiteral("INFO"), QStringLiteral("Starting workflow: %1").arg(workflow_name), {}, {}, when);
}

LogEntry RunLog::log_workflow_end(const QString &workflow_name, bool success, double total_time_s,
                                  const QDateTime &when)
{
    if (success)
        return add_log(QStringLiteral("INFO"),
                       QStringLiteral("Workflow '%1' completed successfully in %2s")
                           .arg(workflow_name, seconds_text(total_time_s)),
                       {}, {}, when);
    return add_log(QStringLiteral("ERROR"),
                   QStringLiteral("Workflow '%1' failed after %2s").arg(workflow_name, seconds_text(total_time_s)), {},
                   {}, when);
}

std::vector<LogEntry> RunLog::entries() const
{
    // The copy is made while the lock is held, so the caller can walk it freely while other
    // threads go on writing.
    QMutexLocker lock(&mutex_);
    return {entries_.begin(), entries_.end()};
}

int RunLog::size() const
{
    QMutexLocker lock(&mutex_);
    return int(entries_.size());
}

QStringList RunLog::node_names() const
{
    QMutexLocker lock(&mutex_);
    return node_names_;
}

void RunLog::clear()
{
    {
        QMutexLocker lock(&mutex_);
        entries_.clear();
        node_names_.clear();
    }
    // Emitted after the lock is released, because the mutex is not recursive: a directly connected
    // receiver that calls entries() would otherwise wait for itself.
    emit cleared();
}

RunLog *get_run_log()
{
    // C++ makes the initialisation of a local static thread-safe, so two threads that ask first at
    // the same moment get the same log.
    static RunLog log;
    return &log;
}

NodeErrorCallback NodeOutcomeCollector::on_error()
{
    // The callback holds a plain pointer to this collector, which must stay alive and in place
    // until the run is over.
    return [this](WorkflowNode &node, const QString &error) { node_failed(node, error); };
}

void NodeOutcomeCollector::node_failed(const WorkflowNode &node, const QString &error)
{
    // An earlier failure may still be waiting for a duration that never came. It is written now,
    // because log_pending_failure looks at the last outcome, which the push below replaces.
    log_pending_failure();
    // The executor reports a failure before the node's duration; a node whose
    // run gave no result at all gets only the failure. The error's places are
    // told in the node's own lines: the generated script is gone by now.
    outcomes_.push_back(
        NodeRunOutcome{node.id, node.title, 0.0, node_error_in_code_terms(error), QDateTime::currentDateTime()});
    last_open_failure_ = true;
}

void NodeOutcomeCollector::node_executed(const WorkflowNode &node, double duration_s)
{
    // Completes the open failure instead of adding a second outcome: when A fails and then reports
    // 1.5 s, its one entry gets 1.5 and keeps its error. If B reports instead, A is first logged
    // with 0.0 s and B gets an entry of its own.
    if (last_open_failure_ && !outcomes_.empty() && outcomes_.back().node_id == node.id) {
        outcomes_.back().duration_s = duration_s;
        outcomes_.back().finished_at = QDateTime::currentDateTime();
    } else {
        log_pending_failure();
        outcomes_.push_back(NodeRunOutcome{node.id, node.title, duration_s, std::nullopt, QDateTime::currentDateTime()});
    }
    // Cleared before the line is written, so that neither the next node nor end_run logs this
    // failure again.
    last_open_failure_ = false;
    if (live_) {
        const NodeRunOutcome &ended = outcomes_.back();
        get_run_log()->log_node_execution(ended.node_name, !ended.error.has_value(), ended.duration_s, ended.error,
                                          ended.node_id, ended.finished_at);
    }
}

void NodeOutcomeCollector::log_pending_failure()
{
    if (!last_open_failure_ || outcomes_.empty())
        return;
    // The flag is cleared for a collector that is not live too; its outcomes stay in the list for
    // record_run_in_log.
    last_open_failure_ = false;
    if (live_) {
        const NodeRunOutcome &failed = outcomes_.back();
        get_run_log()->log_node_execution(failed.node_name, false, failed.duration_s, failed.error, failed.node_id,
                                          failed.finished_at);
    }
}

void NodeOutcomeCollector::end_run(const QString &automation_name, const RunSummary &summary)
{
    // A failure of the run's last node may still be open; its line has to come before the run's
    // end line.
    log_pending_failure();
    if (live_)
        log_run_ended(automation_name, summary);
}

void log_run_started(const QString &automation_name, const QDateTime &when)
{
    get_run_log()->log_workflow_start(automation_name, when);
}

void log_run_ended(const QString &automation_name, const RunSummary &summary)
{
    RunLog *log = get_run_log();
    // With 5 nodes and 3 executed, 2 did not run. A stop is tested first, so its leftover nodes
    // are not put down to a cycle.
    const int not_run = summary.total_nodes - summary.executed_count;
    if (summary.stopped)
        log->add_log(QStringLiteral("WARNING"), QStringLiteral("Workflow '%1' was stopped: %2 node(s) did not run")
                                                    .arg(automation_name)
                                                    .arg(not_run));
    else if (not_run > 0)
        log->add_log(QStringLiteral("WARNING"),
                     QStringLiteral("Workflow '%1': %2 node(s) did not run (on or below a cycle of connections)")
                         .arg(automation_name)
                         .arg(not_run));
    // A stopped run did not complete, even when none of its nodes failed.
    log->log_workflow_end(automation_name, summary.error_count == 0 && !summary.stopped, summary.total_duration_s);
}

void log_run_not_started(const QString &automation_name, const QString &reason)
{
    get_run_log()->add_log(QStringLiteral("ERROR"),
                           QStringLiteral("Workflow '%1' could not run: %2").arg(automation_name, reason));
}

void log_run_skipped(const QString &automation_name, const QString &reason)
{
    get_run_log()->add_log(QStringLiteral("WARNING"),
                           QStringLiteral("Workflow '%1' skipped: %2").arg(automation_name, reason));
}

// Replays a finished run from its outcomes, so it belongs with a collector that is not live; a
// live one has already written these lines. The start and node lines carry their recorded times,
// while the closing lines are stamped now. Each line takes the lock on its own, so entries from
// other threads can fall between them.
void record_run_in_log(const QString &automation_name, const QDateTime &started_at,
                       const std::vector<NodeRunOutcome> &nodes, const RunSummary &summary)
{
    RunLog *log = get_run_log();
    log_run_started(automation_name, started_at);
    for (const NodeRunOutcome &node : nodes)
        log->log_node_execution(node.node_name, !node.error.has_value(), node.duration_s, node.error, node.node_id,
                                node.finished_at);
    log_run_ended(automation_name, summary);
}
