// Loading an automation file as the headless runner does, then saving it as
// the canvas does: no crash; what is saved loads again and saves to the same
// text; a run's outputs merged into the content by id keep it readable.
#include "core/automation/automation_graph.h"
#include "core/base/file_io.h"
#include "core/automation/run_outputs.h"
#include "fuzz_check.h"

#include <QDir>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quorvel_fuzz_XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("flow.json"));
    FUZZ_CHECK(write_file_atomic(path, fuzz_bytes(data, size)));

    const AutomationGraphLoad load = load_automation_graph(path);
    if (!load.ok) {
        FUZZ_CHECK(!load.error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(load.file_bytes == fuzz_bytes(data, size));
    const QByteArray saved = json_dump(automation_data_from_graph(load.graph), 4);
    const std::optional<JsonValue> reread = json_parse(saved);
    FUZZ_CHECK(reread && reread->is_object());
    const AutomationGraph again = automation_graph_from_data(reread->as_object());
    FUZZ_CHECK(again.nodes.size() == load.graph.nodes.size());
    FUZZ_CHECK(again.connections.size() == load.graph.connections.size());
    FUZZ_CHECK(json_dump(automation_data_from_graph(again), 4) == saved);

    // Every node "ran" and published its stored outputs: merged into the file's content.
    std::vector<RunNodeOutputs> outputs;
    for (const WorkflowNode &node : load.graph.nodes)
        outputs.push_back({node.id, node.outputs});
    JsonObject content = json_parse(load.file_bytes)->as_object();
    merge_run_outputs(content, outputs);
    FUZZ_CHECK(json_parse(json_dump(content, 4)).has_value());
    return 0;
}
