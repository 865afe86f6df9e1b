// Listing a large automation library: 5,000 automation files of realistic size,
// read by the library's listing and, for comparison, by Python's json.load over
// the same files. Prints both timings and their ratio.
//
// Usage: bench_automation_list [file_count] [runs]
#include "core/automation/automation_file.h"
#include "core/base/file_io.h"
#include "core/base/json_value.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// With -c, sys.argv[0] is "-c" itself, so the directory is argv[1] and the run count argv[2], in
// the order main passes them. The output is two lines that main splits again: best and median
// seconds, then the names as JSON. json.dumps escapes newlines, so the names stay on one line
// whatever they hold. A file without a string as its name is listed by its file name less the five
// characters of ".json": "Automation 3.json" gives "Automation 3".
const char *const PYTHON_LISTING = R"(
import json, os, sys, time
directory, runs = sys.argv[1], int(sys.argv[2])

def listing():
    names = []
    for file_name in os.listdir(directory):
        if not file_name.endswith(".json"):
            continue
        try:
            with open(os.path.join(directory, file_name), encoding="utf-8") as f:
                data = json.load(f)
        except Exception:
            continue
        if not isinstance(data, dict):
            continue
        name = data.get("name")
        names.append(name if isinstance(name, str) else file_name[:-5])
    return sorted(names)

times = []
for _ in range(runs):
    start = time.perf_counter()
    names = listing()
    times.append(time.perf_counter() - start)
times.sort()
print(times[0], times[len(times) // 2])
print(json.dumps(names))
)";

// A node script of a few lines, as users write them.
QString node_code(QRandomGenerator &rng)
{
    QString code = QStringLiteral("import json\nresult = []\n");
    // The upper bound is exclusive: a script gets 3 to 19 steps.
    const int lines = rng.bounded(3, 20);
    // arg() replaces every occurrence of the lowest marker left, so the three %1 take i together
    // before %2 and %3 get their random numbers. With i = 2 and the draws 417 and 3, the first
    // line reads "value_2 = len(str(417)) * 3  # step 2".
    for (int i = 0; i < lines; ++i)
        code += QStringLiteral("value_%1 = len(str(%2)) * %3  # step %1\nresult.append(value_%1)\n")
                    .arg(i)
                    .arg(rng.bounded(1000))
                    .arg(rng.bounded(1, 9));
    code += QStringLiteral("outputs = {\"total\": sum(result), \"items\": result}\n");
    return code;
}

// Builds a chain of 3 to 12 nodes. The draws come from the caller's generator, so adding or moving
// one changes the content of the files made after it too.
JsonObject make_automation(int index, QRandomGenerator &rng)
{
    JsonArray nodes;
    JsonArray connections;
    const int node_count = rng.bounded(3, 13);
    QStringList ids;
    for (int n = 0; n < node_count; ++n) {
        // The ids do not come from rng and differ from one run of the benchmark to the next, but
        // their length is fixed at 36 characters, so the file sizes do not change with them.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ids << id;
        JsonArray items;
        for (int k = 0; k < rng.bounded(0, 8); ++k)
            items.push_back(JsonValue(int(rng.bounded(10000))));
        JsonObject outputs{{QStringLiteral("total"), JsonValue(rng.generateDouble() * 1000)},
                           {QStringLiteral("items"), JsonValue(std::move(items))},
                           {QStringLiteral("label"), JsonValue(QStringLiteral("r\u00e9sultat %1").arg(n))}};
        nodes.push_back(JsonValue(JsonObject{
            {QStringLiteral("id"), JsonValue(id)},
            {QStringLiteral("name"), JsonValue(QStringLiteral("Step %1").arg(n + 1))},
            {QStringLiteral("position"),
             JsonValue(JsonArray{JsonValue(int(rng.bounded(-500, 2000))), JsonValue(int(rng.bounded(-500, 1500)))})},
            {QStringLiteral("code"), JsonValue(node_code(rng))},
            {QStringLiteral("outputs"), JsonValue(std::move(outputs))}}));
    }
    // Starts at 1 because a connection joins a node to the one before it: 5 nodes give 4
    // connections.
    for (int n = 1; n < node_count; ++n)
        connections.push_back(JsonValue(JsonObject{{QStringLiteral("from_node_id"), JsonValue(ids[n - 1])},
                                                   {QStringLiteral("from_port_type"), JsonValue("output")},
                                                   {QStringLiteral("to_node_id"), JsonValue(ids[n])},
                                                   {QStringLiteral("to_port_type"), JsonValue("input")}}));
    // The name is set for indexes 0, 7, 14 and so on, 715 of the default 5,000 files. The others
    // have no "name" key, which sends the Python listing to its fallback on the file name.
    JsonObject automation{{QStringLiteral("nodes"), JsonValue(std::move(nodes))},
                          {QStringLiteral("connections"), JsonValue(std::move(connections))}};
    // Some were renamed or duplicated, and carry their name.
    if (index % 7 == 0)
        automation.set(QStringLiteral("name"), JsonValue(QStringLiteral("Renamed flow %1").arg(index)));
    return automation;
}

} // namespace

// Exits with 0 when both listings agree, 1 when the files cannot be made or python3 fails, and 2
// when the names or their order differ.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int file_count = args.size() > 1 ? args[1].toInt() : 5000;
    const int runs = args.size() > 2 ? args[2].toInt() : 5;

    // The directory is deleted when this object goes out of scope, so python3 has to finish before
    // main returns.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    // A fixed seed repeats the same draws, which keeps timings from separate runs comparable.
    QRandomGenerator rng(20240501);
    qint64 total_bytes = 0;
    for (int i = 0; i < file_count; ++i) {
        const QByteArray text = json_dump(JsonValue(make_automation(i, rng)), 4);
        total_bytes += text.size();
        if (!write_file_atomic(dir.filePath(QStringLiteral("Automation %1.json").arg(i)), text)) {
            std::fprintf(stderr, "cannot write the files\n");
            return 1;
        }
    }
    std::printf("%d files, %.1f MB, average %.1f KB\n", file_count, total_bytes / 1e6,
                total_bytes / 1e3 / file_count);

    std::vector<double> times;
    QStringList names;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        names = list_automation_names(dir.path());
        times.push_back(timer.nsecsElapsed() / 1e9);
    }
    // After sorting, the first time is the best and index size / 2 the median: index 2 of 5 runs,
    // and the upper of the two middle ones for an even count. The Python script picks its median
    // the same way.
    std::sort(times.begin(), times.end());
    const double ours_best = times.front();
    const double ours_median = times[times.size() / 2];

    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(PYTHON_LISTING), dir.path(), QString::number(runs)});
    // Waits up to ten minutes. The result is also false when python3 could not be started.
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        std::fprintf(stderr, "python3 failed: %s\n", python.readAllStandardError().constData());
        return 1;
    }
    // value() yields an empty entry where a line or number is absent, instead of reading past the
    // end of the list.
    const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
    const QList<QByteArray> py_times = lines.value(0).split(' ');
    const double py_best = py_times.value(0).toDouble();
    const double py_median = py_times.value(1).toDouble();

    // Both must list the same names in the same order.
    QStringList py_names;
    // If the second line does not parse as an array, py_names stays empty and the comparison below
    // fails unless the C++ list is empty as well.
    if (const auto parsed = json_parse(lines.value(1)); parsed && parsed->is_array())
        for (const JsonValue &v : parsed->as_array())
            py_names << v.to_string();
    const bool same = py_names == names;

    std::printf("listing (C++):        best %.3f s, median %.3f s\n", ours_best, ours_median);
    std::printf("json.load (Python):   best %.3f s, median %.3f s\n", py_best, py_median);
    // Below 1 the C++ listing is faster: 0.05 s against 0.20 s prints 0.25.
    std::printf("ratio C++ / Python:   best %.2f, median %.2f\n", ours_best / py_best, ours_median / py_median);
    std::printf("same names listed:    %s (%lld)\n", same ? "yes" : "NO", qlonglong(names.size()));
    return same ? 0 : 2;
}
