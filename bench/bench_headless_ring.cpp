// Whole-file work of the headless runner: `quorvel-run FILE` on a 1000-node
// ring (every node on a cycle, so no node runs: the figure is start-up,
// reading, the debug listing and writing), beside a Python process doing
// json.load + json.dump(indent=4) + a synced write + rename on the same file
// (both sides durable: the runner's save syncs its file before the rename).
//
// Usage: bench_headless_ring [rounds]   (default 9; the two alternate, medians reported)
// Target: Python's median at least 3 times quorvel-run's. The ratio is taken on
// processor time (user + system, from the system's accounting of each finished
// child), which a loaded machine does not stretch as it does the wall clock.
// A third line runs quorvel-run --no-history: the same work less the run's
// record in the run history, which the Python side has no part in.

#include "core/automation/automation_graph.h"
#include "core/base/file_io.h"
#include "core/base/json_value.h"
#include "core/run/python_interpreter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/resource.h>
#include <cstdio>
#include <vector>

namespace {

constexpr int NODES = 1000;

// The Python side, as a script would do it by hand.
constexpr char PYTHON_SIDE[] = "import json, os, sys\n"
                               "p = sys.argv[1]\n"
                               "with open(p, encoding='utf-8') as f:\n"
                               "    d = json.load(f)\n"
                               "t = p + '.tmp'\n"
                               "with open(t, 'w', encoding='utf-8') as f:\n"
                               "    json.dump(d, f, indent=4)\n"
                               "    f.flush()\n"
                               "    os.fsync(f.fileno())\n"
                               "os.replace(t, p)\n";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Nodes with a few lines of code and last run's outputs, as a saved automation has them.
JsonObject ring_automation()
{
    auto id = [](int i) { return QStringLiteral("node-%1-5f0c-4b7e-9a51-0242ac120002").arg(i, 4, 10, QLatin1Char('0')); };
    JsonArray nodes;
    JsonArray connections;
    for (int i = 0; i < NODES; ++i) {
        const QString code = QStringLiteral("value = globals().get('value', 0)\n"
                                            "# step %1: add one and pass it on\n"
                                            "outputs = {'value': value + 1, 'label': 'step %1'}\n"
                                            "print('step', %1)\n")
                                 .arg(i);
        const JsonObject outputs{{QStringLiteral("value"), i},
                                 {QStringLiteral("label"), QStringLiteral("step %1 \u00e9").arg(i)}};
        nodes.emplace_back(automation_node_entry(id(i), QStringLiteral("Step %1").arg(i),
                                                 QPointF((i % 40) * 220, (i / 40) * 160), code, outputs));
        connections.emplace_back(automation_connection_entry(id(i), QStringLiteral("output"),
                                                             id((i + 1) % NODES), QStringLiteral("input")));
    }
    return JsonObject{{QStringLiteral("nodes"), std::move(nodes)},
                      {QStringLiteral("connections"), std::move(connections)}};
}

double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double cpu = -1; // user + system seconds of the whole process
    double wall = -1;
};

// One whole process, its output thrown away; negative figures when it failed.
Timing timed_run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    const double cpu_before = children_cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return {};
    }
    return {children_cpu_seconds() - cpu_before, double(clock.nsecsElapsed()) / 1e9};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 9;

    // The system's own interpreter is the measure; a version manager's on the
    // search path (slower to start) only where the system has none.
    QString problem;
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (python.isEmpty())
        python = python_interpreter(&problem);
    if (python.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ring.json"));
    const QString runner = QStringLiteral(QUORVEL_BIN_DIR "/quorvel-run");
    if (!write_json_file(file, ring_automation(), 4)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    // Both sides rewrite the file unchanged (no node runs), so each round sees the same input.
    const std::optional<QByteArray> original = read_file(file);

    std::printf("interpreter: %s\nfile: %lld bytes, %d nodes on one cycle; rounds: %d\n\n", qPrintable(python),
                static_cast<long long>(original ? original->size() : 0), NODES, rounds);

    std::vector<double> quorvel_cpu, py_cpu, cpu_ratios, quorvel_wall, py_wall, bare_cpu, bare_wall;
    const QStringList python_args{QStringLiteral("-c"), QString::fromLatin1(PYTHON_SIDE), file};
    // The same run without its record in the run history (--no-history):
    // only the work the Python side does too. Shown beside the target, not
    // instead of it.
    const QStringList bare_args{QStringLiteral("--no-history"), file};
    timed_run(runner, {file}); // warm-up of each, not counted
    timed_run(python, python_args);
    timed_run(runner, bare_args);
    for (int r = 0; r < rounds; ++r) {
        const Timing q = timed_run(runner, {file});
        const Timing p = timed_run(python, python_args);
        const Timing b = timed_run(runner, bare_args);
        if (q.cpu < 0 || p.cpu < 0 || b.cpu < 0)
            return 1;
        quorvel_cpu.push_back(q.cpu);
        py_cpu.push_back(p.cpu);
        cpu_ratios.push_back(p.cpu / q.cpu);
        quorvel_wall.push_back(q.wall);
        py_wall.push_back(p.wall);
        bare_cpu.push_back(b.cpu);
        bare_wall.push_back(b.wall);
    }
    if (read_file(file) != original) {
        std::fprintf(stderr, "the file changed: the two sides do not write the same bytes\n");
        return 1;
    }
    std::printf("%-24s %14s %14s\n", "whole process", "cpu ms median", "wall ms median");
    std::printf("%-24s %14.1f %14.1f\n", "quorvel-run", median(quorvel_cpu) * 1000, median(quorvel_wall) * 1000);
    std::printf("%-24s %14.1f %14.1f\n", "python load+dump+rename", median(py_cpu) * 1000, median(py_wall) * 1000);
    std::printf("%-24s %14.1f %14.1f\n", "quorvel-run --no-history", median(bare_cpu) * 1000, median(bare_wall) * 1000);
    std::printf("\npython / quorvel-run, processor time: %.2f (median of pairs %.2f); target >= 3\n",
                median(py_cpu) / median(quorvel_cpu), median(cpu_ratios));
    std::printf("python / quorvel-run --no-history, processor time: %.2f (no target; the run-history record is the "
                "difference)\n",
                median(py_cpu) / median(bare_cpu));
    return 0;
}
