/*
 * Collects the outputs a run stored and writes them into the automation file. Under the file's
 * lock, save_run_outputs compares the file with the bytes the run started from. If they match, it
 * writes the graph it was given; if not, it parses the current content, lets merge_run_outputs set
 * the outputs there, and writes that.
 */
#include "core/automation/run_outputs.h"

#include "core/automation/automation_file.h"
#include "core/base/file_io.h"

#include <QFileInfo>
#include <QHash>

QString node_outputs_too_deep_text()
{
    return QStringLiteral("The node's outputs are nested more than %1 levels deep, more than an automation "
                          "file can hold; they were not kept.")
        .arg(NODE_OUTPUTS_MAX_DEPTH);
}

// A depth equal to the limit is still accepted.
QString node_outputs_refusal(const JsonValue &outputs)
{
    return json_nesting_depth(outputs) > NODE_OUTPUTS_MAX_DEPTH ? node_outputs_too_deep_text() : QString();
}

std::vector<RunNodeOutputs> stored_run_outputs(const RunSummary &summary)
{
    std::vector<RunNodeOutputs> out;
    out.reserve(summary.node_outputs.size());
    for (const NodeOutputs &ran : summary.node_outputs) {
        if (ran.stored)
            out.push_back({ran.node_id, ran.outputs});
    }
    return out;
}

int merge_run_outputs(JsonObject &data, const std::vector<RunNodeOutputs> &outputs)
{
    // Holds pointers into the outputs parameter. If a node is listed more than once, its last
    // entry is the one used.
    QHash<QString, const JsonValue *> by_id;
    for (const RunNodeOutputs &entry : outputs)
        by_id.insert(entry.node_id, &entry.outputs);
    JsonValue *nodes = data.find(QStringLiteral("nodes"));
    JsonArray *entries = nodes ? nodes->array_if() : nullptr;
    if (!entries)
        return 0;
    int set = 0;
    for (JsonValue &entry : *entries) {
        JsonObject *node_entry = entry.object_if();
        if (!node_entry)
            continue;
        JsonObject &node = *node_entry;
        const JsonValue &id = node.value(QStringLiteral("id"));
        // Only the first entry of an id: a later one is another node to the canvas.
        const JsonValue *outputs = id.is_string() ? by_id.take(id.to_string()) : nullptr;
        // Null both for an id without outputs in this run and for one that an earlier entry has
        // used up.
        if (!outputs)
            continue;
        node.set(QStringLiteral("outputs"), saved_node_outputs(*outputs));
        ++set;
    }
    return set;
}

bool save_run_outputs(const QString &path, QByteArray loaded_bytes, const AutomationGraph &graph,
                      const std::vector<RunNodeOutputs> &outputs, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    // From the comparison to the rename, no other writer of the file may come
    // in between: an edit saved in that gap would be lost.
    const AutomationFileLock lock(path);
    if (!lock.locked())
        return fail(lock.error());
    QString reason;
    const std::optional<bool> unchanged = file_holds(path, loaded_bytes, &reason);
    if (unchanged && *unchanged) {
        // The new text is about as long as the old; the old is let go first,
        // so the memory it took serves what the new one needs.
        const qsizetype size = loaded_bytes.size();
        // QByteArray shares its data, so this frees the memory only if no other copy is left, as
        // when the caller moved its own in.
        loaded_bytes = QByteArray();
        // The outputs parameter plays no part on this path: graph must already carry the run's
        // outputs.
        return save_automation_graph(path, graph, error, size);
    }
    // Reads the file only if the comparison gave an answer; otherwise current stays empty and the
    // failure is reported below.
    const std::optional<QByteArray> current = unchanged ? read_file(path, &reason) : std::nullopt;
    if (!current) {
        if (!QFileInfo::exists(path))
            return fail(QStringLiteral("The file was removed during the run"));
        return fail(QStringLiteral("The file changed during the run and cannot be read: %1").arg(reason));
    }
    std::optional<JsonValue> data = json_parse(*current, &reason);
    if (!data)
        return fail(QStringLiteral("The file changed during the run and is no longer valid JSON: %1").arg(reason));
    if (!data->is_object())
        return fail(QStringLiteral("The file changed during the run and its top level is no longer a JSON object"));
    // Checked here because merge_run_outputs would just set nothing and return 0. An object
    // without `nodes` passes and is written back with no outputs set.
    const JsonValue *nodes = data->as_object().find(QStringLiteral("nodes"));
    if (nodes && !nodes->is_array())
        return fail(QStringLiteral("The file changed during the run and its `nodes` is no longer an array"));
    // The count is not looked at: outputs of nodes deleted during the run are dropped without an
    // error.
    merge_run_outputs(*data->object_if(), outputs);
    return write_json_file(path, *data, 4, error, current->size());
}
