/*
 * Collects what happened to each node of a run into one RunRecord and derives the run's status
 * from it. The collector makes an entry per node up front, in graph order, and the callbacks then
 * fill the entry found by the node's place in the vector. A started node counts as stopped until
 * node_result or node_failed says otherwise, and finish settles what is still open and returns a
 * copy. Long texts pass through cap_record_text on the way in.
 */
#include "core/run/run_record.h"

// The order of the tests decides: a record from could_not_start_record also has saved false and
// would otherwise read as failed, and a stopped run reads as stopped even when some of its nodes
// failed.
QString run_record_status_of(const RunRecord &record)
{
    if (!record.started)
        return run_record_status::COULD_NOT_START;
    if (record.stopped)
        return run_record_status::STOPPED;
    if (record.error_count > 0 || !record.saved)
        return run_record_status::FAILED;
    return run_record_status::SUCCEEDED;
}

QString cap_record_text(const QString &text, qsizetype limit_bytes)
{
    // Cheap test first: a UTF-16 unit never takes more than 3 bytes of UTF-8.
    if (text.size() * 3 <= limit_bytes)
        return text;
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() <= limit_bytes)
        return text;
    // bytes[cut] is the first byte left out; if it continues a character, that character straddles
    // the cut. With a limit of 4, "abc€" takes 6 bytes and byte 4 lies inside the euro sign, so
    // cut goes back to 3, "abc" is kept and the note says 3 more bytes. The note itself comes on
    // top of the limit.
    qsizetype cut = limit_bytes;
    // Step back over continuation bytes so that no character is split.
    while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(bytes.left(cut))
           + QStringLiteral("\n[... %1 more bytes not kept]").arg(bytes.size() - cut);
}

RunRecord could_not_start_record(const QString &message, const QDateTime &when)
{
    RunRecord record;
    record.started = false;
    record.saved = false;
    record.message = message;
    record.started_at = when;
    record.ended_at = when;
    return record;
}

RunRecordCollector::RunRecordCollector(const std::vector<WorkflowNode> &nodes) : base_(nodes.data())
{
    record_.started_at = QDateTime::currentDateTime();
    record_.total_nodes = int(nodes.size());
    record_.nodes.reserve(nodes.size());
    for (const WorkflowNode &node : nodes) {
        NodeRunRecord entry;
        entry.node_id = node.id;
        entry.title = node.title;
        record_.nodes.push_back(std::move(entry));
    }
}

NodeRunRecord *RunRecordCollector::find(const WorkflowNode &node)
{
    // The executor hands out references into the vector given to it.
    const std::ptrdiff_t index = &node - base_;
    if (index < 0 || index >= std::ptrdiff_t(record_.nodes.size()))
        return nullptr;
    return &record_.nodes[size_t(index)];
}

void RunRecordCollector::node_started(const WorkflowNode &node)
{
    if (NodeRunRecord *entry = find(node)) {
        entry->order = next_order_++;
        entry->started_at = QDateTime::currentDateTime();
        entry->state = node_record_state::STOPPED; // until its result says otherwise
    }
}

void RunRecordCollector::node_result(const WorkflowNode &node, const NodeRunResult &result, double duration_s)
{
    NodeRunRecord *entry = find(node);
    if (!entry)
        return;
    entry->duration_s = duration_s;
    entry->exit_code = result.returncode;
    entry->stdout_text = cap_record_text(result.stdout_text);
    entry->stderr_text = cap_record_text(result.stderr_text);
    // A stopped node keeps its printed text and exit code, but gets no outputs or error.
    if (result.stopped) {
        entry->state = node_record_state::STOPPED;
        return;
    }
    entry->outputs_json = cap_record_text(QString::fromUtf8(json_dump(result.outputs)));
    entry->error = node_failure_text(result);
    // An empty failure text is what marks success here.
    entry->state = entry->error.isEmpty() ? node_record_state::SUCCEEDED : node_record_state::FAILED;
}

void RunRecordCollector::node_failed(const WorkflowNode &node, const QString &error)
{
    NodeRunRecord *entry = find(node);
    if (!entry)
        return;
    entry->state = node_record_state::FAILED;
    // An error already taken from the node's result is kept; this text only fills a gap.
    if (entry->error.isEmpty())
        entry->error = cap_record_text(error);
}

RunRecord RunRecordCollector::finish(const RunSummary &summary)
{
    record_.ended_at = QDateTime::currentDateTime();
    record_.executed_count = summary.executed_count;
    record_.error_count = summary.error_count;
    record_.stopped = summary.stopped;
    // A node that started but gave no result in a run that was not stopped:
    // its runner failed outright (the executor counted it as failed).
    if (!summary.stopped) {
        // Entries of nodes that never started are not-run and stay so; in a stopped run, the open
        // ones rightly remain stopped.
        for (NodeRunRecord &entry : record_.nodes) {
            if (entry.state == node_record_state::STOPPED) {
                entry.state = node_record_state::FAILED;
                if (entry.error.isEmpty())
                    entry.error = QStringLiteral("The node's runner gave no result");
            }
        }
    }
    return record_;
}
