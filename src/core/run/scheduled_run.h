#pragma once
// Running an automation because a schedule came due: the same loading,
// executor, node runner and saving as `quorvel-run NAME`, on a worker thread,
// one run per automation at a time.

#include "core/automation/automation_graph.h"
#include "core/base/json_value.h"
#include "core/run/run_record.h"
#include "core/run/workflow_executor.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <functional>
#include <utility>
#include <vector>

// What one scheduled run came to.
struct AutomationRunOutcome {
    QString automation_name;
    QString path;
    bool loaded = false;   // false: nothing ran (see failure)
    bool saved = false;    // the outputs reached the file
    QString failure;       // why it did not load or save; empty otherwise
    RunSummary summary;
    QStringList failed_nodes;  // titles of the nodes counted as failed, in run order
    QVariantMap metrics;       // the run-metrics record (when loaded)
    // The outputs stored on the nodes that ran, by node id, in run order
    // (outputs the runner refused are left out: the node keeps its earlier ones).
    std::vector<std::pair<QString, JsonValue>> outputs_by_id;
    // Left for the save after the run, when run_automation_file did not save:
    // the bytes the graph was read from, and the graph as it ran.
    QByteArray file_bytes;
    AutomationGraph graph;
    RunRecord record; // each node's detail, for the run history

    bool succeeded() const { return loaded && saved && summary.error_count == 0; }
};
Q_DECLARE_METATYPE(AutomationRunOutcome)

// Runs the automation at path (the file of automation_name) once, the way
// `quorvel-run` does: loads it, runs every node with the executor, prints the
// same lines, and saves the outputs as it does (save_run_outputs: the whole
// graph when the file is still as it was read, else only the outputs into the
// file's current content). The run, or why it could not start or save, goes
// into the process-wide run log, so the debug console shows it.
// Blocks until the last node has ended; meant for a worker thread.
// A cancellation stops the run as the editor's Stop does: the running node
// ends with its group, no further node starts, and what finished is saved.
// With save false nothing is written: the outcome keeps what save_run_outcome needs.
AutomationRunOutcome run_automation_file(const QString &automation_name, const QString &path,
                                         const NodeRunFunction &run_node = {},
                                         const RunCancellation *cancellation = nullptr, bool save = true);

// Saves a run's outputs left unsaved by run_automation_file (save false) the
// way quorvel-run does, and records the result in the outcome.
void save_run_outcome(AutomationRunOutcome &outcome);

// The status-bar line of a finished run: "Finished: {name}: 3 nodes, 0 errors, 1.2 s"
// or "Failed: {name}: ..." naming the reason.
QString scheduled_run_status(const AutomationRunOutcome &outcome);

// The worker thread of one scheduled run; takes its input at construction and
// reports once through run_finished (queued to its receivers).
class ScheduledRunWorker final : public QThread {
    Q_OBJECT
public:
    ScheduledRunWorker(const QString &automation_name, const QString &path, NodeRunFunction run_node = {},
                       QObject *parent = nullptr);

    // Stops the run (thread-safe, does not wait); run_finished still comes.
    void stop() { cancellation_.cancel(); }
    // What the run came to, once the thread has ended.
    const AutomationRunOutcome &outcome() const { return outcome_; }

signals:
    void run_finished(const AutomationRunOutcome &outcome);

protected:
    void run() override;

private:
    AutomationRunOutcome outcome_;
    const QString automation_name_;
    const QString path_;
    const NodeRunFunction run_node_;
    RunCancellation cancellation_;
};

// Starts scheduled runs, at most one per automation file at a time and at
// most max_parallel at once (by default as many as the machine has cores):
// those beyond it wait, in the order they came, and start as runs end.
// Publishes each finished run's metrics on the performance bus, and says how
// it went.
class ScheduledRuns final : public QObject {
    Q_OBJECT
public:
    explicit ScheduledRuns(QObject *parent = nullptr, NodeRunFunction run_node = {}, int max_parallel = 0);
    // Waits for runs still going: a node is never cut off mid-way, and its
    // outputs are saved. Queued runs are dropped.
    ~ScheduledRuns() override;

    // At most this many runs at once: the machine's cores, at least 1.
    static int default_max_parallel();

    enum class Start { Started, Queued, Skipped, Failed };
    // Starts a run of automation_name, or queues it ("Queued: NAME") when
    // max_parallel runs are going. Skipped when that automation still runs
    // or waits; Failed when the name cannot name a file or there is no such
    // file. Each but Started is said through status_message at once; Skipped
    // and Failed also through run_reported, and written into the run log.
    Start start(const QString &automation_name);
    // Where a finished run's outputs go first: given the outcome on this
    // object's thread, it returns true when it took them in (an open document
    // of the automation, which merges and saves them as its own change).
    // Otherwise, or with none set, they are saved into the file directly.
    using OutputsTaker = std::function<bool(const AutomationRunOutcome &)>;
    void set_outputs_taker(OutputsTaker taker) { outputs_taker_ = std::move(taker); }
    bool is_running(const QString &automation_name) const;
    int running_count() const { return int(running_.size()); }
    int queued_count() const { return int(queue_.size()); }
    int max_parallel() const { return max_parallel_; }

    // Stops every run as the editor's Stop does (what finished is saved) and
    // drops the queued ones; run_finished still comes for each run that was going.
    void stop_all();

signals:
    void status_message(const QString &text);
    // The same line, with the automation it is about (emitted right after status_message).
    void run_reported(const QString &automation_name, const QString &text);
    // After the status and the metrics: the seam through which the finished
    // outputs reach an editor that has the automation open, and the run log.
    void run_finished(const AutomationRunOutcome &outcome);
    // A run refused before it started (no usable name, no such file), with its
    // reason in the outcome's failure and record, so the run history keeps it.
    void run_not_started(const AutomationRunOutcome &outcome);

private:
    struct Waiting {
        QString automation_name;
        QString path;
    };
    void launch(const QString &automation_name, const QString &path);
    // A run that cannot start: said, logged and reported as not started.
    Start refuse(const QString &automation_name, const QString &path, const QString &reason);
    void finish(ScheduledRunWorker *worker, const AutomationRunOutcome &outcome);
    // Saves a finished run's outputs: through the taker when it takes them, else into the file.
    void save_outputs(AutomationRunOutcome &outcome);

    NodeRunFunction run_node_;
    int max_parallel_ = 1;
    OutputsTaker outputs_taker_;
    QHash<QString, ScheduledRunWorker *> running_; // by automation file path
    QList<Waiting> queue_;                         // in the order they came
};
