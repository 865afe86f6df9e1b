#pragma once
// What one run did, node by node, in the detail that the run history keeps:
// each node's state, timing, exit code, printed text and outputs. Gathered
// from the executor's callbacks by whoever runs the graph, and handed on with
// the run's result.

#include "core/automation/workflow_model.h"
#include "core/run/node_runner.h"
#include "core/run/workflow_executor.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

// Most of each text kept per node (standard output, standard error, outputs
// JSON), in UTF-8 bytes; a longer text is cut at a character boundary and ends
// with a note that it was cut.
inline constexpr qsizetype RUN_RECORD_TEXT_LIMIT_BYTES = 64 * 1024;

// The states a node can end a run in, as the history names them.
namespace node_record_state {
inline const QString SUCCEEDED = QStringLiteral("succeeded");
inline const QString FAILED = QStringLiteral("failed");
inline const QString STOPPED = QStringLiteral("stopped");  // was running when the run was stopped
inline const QString NOT_RUN = QStringLiteral("not-run");  // on or below a cycle, or the run ended first
} // namespace node_record_state

// One node of a run.
struct NodeRunRecord {
    QString node_id;
    QString title;
    int order = -1;                  // place in which it started (0 first); -1 when it never started
    QString state = node_record_state::NOT_RUN;
    QDateTime started_at;            // invalid when it never started
    double duration_s = 0.0;
    std::optional<int> exit_code;    // none when no process result came back
    QString stdout_text;             // capped
    QString stderr_text;             // capped
    QString outputs_json;            // compact JSON, capped; empty when it never ran
    QString error;                   // the failure text, when it failed
};

// One run of an automation.
struct RunRecord {
    QDateTime started_at;
    QDateTime ended_at;
    int total_nodes = 0;
    int executed_count = 0;
    int error_count = 0;
    bool stopped = false;
    bool started = true;   // false: the automation could not be loaded, nothing ran
    bool saved = true;     // false: the outputs did not reach the file
    QString message;       // why it could not start, or why the outputs were not saved
    std::vector<NodeRunRecord> nodes; // every node of the graph, in graph order
};

// Run statuses, as the history names them.
namespace run_record_status {
inline const QString SUCCEEDED = QStringLiteral("succeeded");
inline const QString FAILED = QStringLiteral("failed");
inline const QString STOPPED = QStringLiteral("stopped");
inline const QString COULD_NOT_START = QStringLiteral("could-not-start");
} // namespace run_record_status

// could-not-start, stopped, failed (a node failed or the outputs were not
// saved) or succeeded.
QString run_record_status_of(const RunRecord &record);

// text cut to at most limit_bytes of UTF-8 (at a character boundary) plus a
// note saying how much was left out; unchanged when it fits.
QString cap_record_text(const QString &text, qsizetype limit_bytes = RUN_RECORD_TEXT_LIMIT_BYTES);

// A run that never started: why, and when it was tried.
RunRecord could_not_start_record(const QString &message, const QDateTime &when = QDateTime::currentDateTime());

// Gathers a RunRecord from one execute_all_nodes call over nodes (the same
// vector, unmoved during the run): pass node_started from RunControl's
// on_node_started, node_result from its on_node_result, node_failed from
// on_error (it only matters for a runner failure that gave no result), then
// finish with the summary.
class RunRecordCollector final {
public:
    explicit RunRecordCollector(const std::vector<WorkflowNode> &nodes);

    void node_started(const WorkflowNode &node);
    void node_result(const WorkflowNode &node, const NodeRunResult &result, double duration_s);
    void node_failed(const WorkflowNode &node, const QString &error);
    RunRecord finish(const RunSummary &summary);

private:
    NodeRunRecord *find(const WorkflowNode &node);

    const WorkflowNode *base_;
    RunRecord record_;
    int next_order_ = 0;
};
