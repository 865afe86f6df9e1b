#pragma once
// The process-wide log of what the application did (runs of automations,
// their nodes, the console's own exports). It lives from the first use to the
// end of the process, so a run made before the debug console was first opened
// is still there when it is.

#include "core/run/workflow_executor.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

// One line of the log.
struct LogEntry {
    QDateTime timestamp;               // local time when the entry was added
    QString level;                     // upper case, normally ERROR, WARNING, INFO or DEBUG
    QString message;
    std::optional<QString> node_id;    // the node the entry concerns, if any
    std::optional<QString> node_name;
};

// Most entries the log keeps; the oldest falls out when another arrives.
inline constexpr int RUN_LOG_CAPACITY = 500;

// The ring of the newest entries, oldest first. Safe to write from any
// thread; the signals are emitted on the writing thread, so receivers in
// other threads get them queued.
class RunLog final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Adds one entry (level upper-cased) stamped with when, or now when invalid.
    LogEntry add_log(const QString &level, const QString &message, const std::optional<QString> &node_id = {},
                     const std::optional<QString> &node_name = {}, const QDateTime &when = {});

    // INFO "Node '{name}' executed successfully in {s}s" or ERROR "Node '{name}' failed: {error}".
    LogEntry log_node_execution(const QString &node_name, bool success, double execution_time_s,
                                const std::optional<QString> &error = {}, const std::optional<QString> &node_id = {},
                                const QDateTime &when = {});
    // INFO "Starting workflow: {name}".
    LogEntry log_workflow_start(const QString &workflow_name, const QDateTime &when = {});
    // INFO "Workflow '{name}' completed successfully in {s}s" or ERROR "Workflow '{name}' failed after {s}s".
    LogEntry log_workflow_end(const QString &workflow_name, bool success, double total_time_s,
                              const QDateTime &when = {});

    // A copy of the entries held now, oldest first.
    std::vector<LogEntry> entries() const;
    int size() const;
    // Every node name seen since the last clear, in order of first sight,
    // including names whose entries have already dropped out of the ring.
    QStringList node_names() const;

    // Empties the ring and the node names.
    void clear();

signals:
    void entry_added(const LogEntry &entry);
    void cleared();

private:
    mutable QMutex mutex_;
    std::deque<LogEntry> entries_;
    QStringList node_names_;
};

// The one log of the process, made on first use and kept until the process ends.
RunLog *get_run_log();

// What became of one node in a run, as the log reports it.
struct NodeRunOutcome {
    QString node_id;
    QString node_name;
    double duration_s = 0.0;
    std::optional<QString> error; // set when the node counted as failed
    QDateTime finished_at;        // when its line is stamped; now when invalid
};

// Gathers node outcomes from execute_all_nodes' callbacks: pass on_error() as
// its on_error and call node_executed from its on_node_executed.
//
// A live collector also writes each node's line into the process-wide log as
// the node ends, so the debug console follows a run while it goes: call
// log_run_started before the run and end_run after it.
class NodeOutcomeCollector final {
public:
    explicit NodeOutcomeCollector(bool live = false) : live_(live) {}

    NodeErrorCallback on_error();
    void node_failed(const WorkflowNode &node, const QString &error);
    void node_executed(const WorkflowNode &node, double duration_s);
    // Live: writes what is still pending, then the run's end (log_run_ended).
    void end_run(const QString &automation_name, const RunSummary &summary);

    // In the order the nodes ran.
    const std::vector<NodeRunOutcome> &outcomes() const { return outcomes_; }

private:
    void log_pending_failure();

    bool live_ = false;
    std::vector<NodeRunOutcome> outcomes_;
    bool last_open_failure_ = false; // the last outcome is a failure still waiting for its duration
};

// The start line of a run ("Starting workflow: {name}"), stamped when (now when invalid).
void log_run_started(const QString &automation_name, const QDateTime &when = {});
// The end of a run: a WARNING when some nodes never ran (on or below a cycle,
// or stopped), then the end line with the outcome and total time.
void log_run_ended(const QString &automation_name, const RunSummary &summary);
// A run that never started: ERROR "Workflow '{name}' could not run: {reason}".
void log_run_not_started(const QString &automation_name, const QString &reason);
// A run left out because the automation still runs: WARNING "Workflow '{name}' skipped: {reason}".
void log_run_skipped(const QString &automation_name, const QString &reason);

// Writes one finished run of an automation into the process-wide log: the
// start line (stamped started_at), one line per node in nodes (INFO with its
// time, or ERROR with its error text; each carries the node's id and name, so
// the console's node filter lists it), a WARNING when some nodes never ran
// (on or below a cycle), and the end line with the outcome (success when no
// node failed) and summary.total_duration_s.
//
// Every run of an automation reports here, whoever starts it: the editor's
// run button and scheduled runs alike. Typical use:
//
//     NodeOutcomeCollector outcomes;
//     const QDateTime started_at = QDateTime::currentDateTime();
//     RunSummary summary = execute_all_nodes(nodes, connections, outcomes.on_error(),
//         [&](WorkflowNode &node, double s) { outcomes.node_executed(node, s); });
//     record_run_in_log(automation_name, started_at, outcomes.outcomes(), summary);
//
// May be called from any thread.
void record_run_in_log(const QString &automation_name, const QDateTime &started_at,
                       const std::vector<NodeRunOutcome> &nodes, const RunSummary &summary);
