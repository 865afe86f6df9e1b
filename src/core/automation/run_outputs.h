#pragma once
// Writing a run's outputs back into its automation file without losing what
// was changed in that file while the run went on (by the editor, by hand or
// by another program): the run's outputs go into the file's current content.

#include "core/automation/automation_graph.h"
#include "core/base/json_value.h"
#include "core/automation/workflow_model.h"

#include <QByteArray>
#include <QString>
#include <vector>

// Empty when outputs can be stored on a node; otherwise the error that says
// why not: nested deeper than NODE_OUTPUTS_MAX_DEPTH, the automation file
// holding them could not be read back. Every place that stores outputs
// (runs, the code dialog's test run) keeps to it.
QString node_outputs_refusal(const JsonValue &outputs);

// The refusal for outputs too deep even to be read (json_parse gave JsonLimit::TooDeep).
QString node_outputs_too_deep_text();

// One node's outputs from a run, by node id.
struct RunNodeOutputs {
    QString node_id;
    JsonValue outputs;
};

// The outputs a run stored on its nodes, by id, in the order the nodes ran;
// outputs the runner refused (the node kept its earlier ones) are left out.
std::vector<RunNodeOutputs> stored_run_outputs(const RunSummary &summary);

// Sets `outputs` (in its saved form) of the first node entry of data's `nodes`
// with each given id; every other member and entry is left as it is. Returns
// the number of entries set.
int merge_run_outputs(JsonObject &data, const std::vector<RunNodeOutputs> &outputs);

// Saves a run's outputs to the automation file at path, which held
// loaded_bytes when the run's graph was read from it. While it still holds
// them, the whole graph is written as the canvas saves it; when it changed
// since, the outputs are merged into its current content (matching nodes by
// id) and that is written, so that nodes, connections and edits made
// meanwhile are kept. Fails, leaving the file as it is, when it is gone or no
// longer holds an automation object. The whole comparison, merge and write
// happen under the file's AutomationFileLock.
bool save_run_outputs(const QString &path, QByteArray loaded_bytes, const AutomationGraph &graph,
                      const std::vector<RunNodeOutputs> &outputs, QString *error = nullptr);
