// A 20-node chain of trivial scripts, run headlessly, beside 20 bare starts of
// the same Python interpreter running `import json, sys, traceback`.
//
// Usage: bench_node_chain [rounds]   (default 7; medians are reported)
//
// Figures per round:
//   bare      20 x `python -c "import json, sys, traceback"`, started with
//             posix_spawn and waited for (as little overhead as a start can have)
//   runner    execute_all_nodes over the chain inside this process (the
//             executor and node runner only; the interpreter is resolved once
//             before): each node in a child forked from the run's prepared
//             interpreter, whose own start is part of the figure
//   cold      the same with QUORVEL_COLD_START=1: a fresh interpreter per node
//   worker    the chain through RunWorker, the editor's path: on a thread
//             of its own, with node states queued to this thread's event loop,
//             from start() to its run_finished signal arriving here
//   headless  the whole `quorvel-run FILE` process: its own start, loading,
//             resolving the interpreter, the 20 nodes, and saving
// The per-node ratio is (figure / 20) / (bare / 20). A node's overhead on the
// warm path should be at most 0.3 bare starts; the worker path should cost
// within 5 % of the blocking one: both are printed beside their targets.

#include "core/automation/automation_graph.h"
#include "core/base/json_value.h"
#include "core/base/file_io.h"
#include "core/run/python_interpreter.h"
#include "core/run/run_worker.h"
#include "core/run/workflow_executor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int NODES = 20;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Seconds for `count` starts of program with args, each waited for.
double bare_starts(const QString &program, int count)
{
    const QByteArray prog = program.toLocal8Bit();
    char arg0[] = "python";
    char arg1[] = "-c";
    char arg2[] = "import json, sys, traceback";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        pid_t pid = 0;
        if (posix_spawn(&pid, prog.constData(), nullptr, nullptr, argv, environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", prog.constData());
            return -1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

JsonObject chain_automation()
{
    JsonArray nodes;
    JsonArray connections;
    for (int i = 0; i < NODES; ++i) {
        const QString code = i == 0 ? QStringLiteral("outputs = {'v': 0}") : QStringLiteral("outputs = {'v': v + 1}");
        nodes.emplace_back(automation_node_entry(QStringLiteral("n%1").arg(i), QStringLiteral("Step %1").arg(i),
                                                 QPointF(i * 200, 0), code, JsonObject{}));
        if (i > 0) {
            connections.emplace_back(automation_connection_entry(QStringLiteral("n%1").arg(i - 1), QStringLiteral("output"),
                                                                 QStringLiteral("n%1").arg(i), QStringLiteral("input")));
        }
    }
    return JsonObject{{QStringLiteral("nodes"), std::move(nodes)}, {QStringLiteral("connections"), std::move(connections)}};
}

// The executor prints its listing and a line per node; keep that off the report.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        close(null_fd);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_ = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;

    QString problem;
    const QString python = python_interpreter(&problem);
    if (python.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    const QString requested = requested_python_interpreter();
    const QString requested_path = QStandardPaths::findExecutable(requested);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("chain.json"));
    const QString runner = QStringLiteral(QUORVEL_BIN_DIR "/quorvel-run");
    if (!write_json_file(file, chain_automation(), 4)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }

    std::printf("interpreter asked for: %s (%s)\n", qPrintable(requested), qPrintable(requested_path));
    std::printf("interpreter used:      %s\n", qPrintable(python));
    std::printf("rounds: %d, nodes per chain: %d\n\n", rounds, NODES);

    // Runs the chain in this process; false when it did not run as it should.
    const auto run_chain = [&file](std::vector<double> &times) {
        AutomationGraphLoad load = load_automation_graph(file);
        QElapsedTimer clock;
        clock.start();
        RunSummary summary;
        {
            QuietStdout quiet;
            summary = execute_all_nodes(load.graph.nodes, load.graph.connections);
        }
        times.push_back(double(clock.nsecsElapsed()) / 1e9);
        const JsonValue &last = load.graph.nodes.back().outputs;
        return summary.error_count == 0 && last.as_object().value(QStringLiteral("v")).to_int() == NODES - 1;
    };

    std::vector<double> bare, in_process, cold, worker_path, headless;
    for (int r = 0; r < rounds; ++r) {
        bare.push_back(bare_starts(python, NODES));

        qunsetenv("QUORVEL_COLD_START");
        if (!run_chain(in_process)) {
            std::fprintf(stderr, "the chain did not run as expected\n");
            return 1;
        }
        qputenv("QUORVEL_COLD_START", "1");
        const bool cold_ran = run_chain(cold);
        qunsetenv("QUORVEL_COLD_START");
        if (!cold_ran) {
            std::fprintf(stderr, "the chain did not run as expected on fresh interpreters\n");
            return 1;
        }

        {
            AutomationGraphLoad load = load_automation_graph(file);
            QElapsedTimer clock;
            clock.start();
            WorkerRunResult result;
            int states = 0;
            {
                QuietStdout quiet;
                RunWorker worker(load.graph.nodes, load.graph.connections);
                QEventLoop loop;
                QObject::connect(&worker, &RunWorker::node_state_changed, &loop, [&states] { ++states; });
                QObject::connect(&worker, &RunWorker::run_finished, &loop, [&](const WorkerRunResult &r) {
                    result = r;
                    loop.quit();
                });
                worker.start();
                loop.exec();
            }
            worker_path.push_back(double(clock.nsecsElapsed()) / 1e9);
            if (result.summary.error_count != 0 || result.summary.executed_count != NODES || states != 3 * NODES) {
                std::fprintf(stderr, "the chain did not run as expected through the worker\n");
                return 1;
            }
        }

        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        process.start(runner, {file});
        process.waitForFinished(-1);
        headless.push_back(double(clock.nsecsElapsed()) / 1e9);
        if (process.exitCode() != 0) {
            std::fprintf(stderr, "quorvel-run failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
    }

    const double b = median(bare), i = median(in_process), c = median(cold), w = median(worker_path),
                 h = median(headless);
    std::printf("%-10s %12s %14s %8s\n", "", "20 nodes (s)", "per node (ms)", "ratio");
    std::printf("%-10s %12.3f %14.2f %8.3f\n", "bare", b, b / NODES * 1000, 1.0);
    std::printf("%-10s %12.3f %14.2f %8.3f\n", "runner", i, i / NODES * 1000, i / b);
    std::printf("%-10s %12.3f %14.2f %8.3f\n", "cold", c, c / NODES * 1000, c / b);
    std::printf("%-10s %12.3f %14.2f %8.3f\n", "worker", w, w / NODES * 1000, w / b);
    std::printf("%-10s %12.3f %14.2f %8.3f\n", "headless", h, h / NODES * 1000, h / b);
    std::printf("\nper-node overhead / bare start, warm (target <= 0.30): %.3f\n", i / b);
    std::printf("per-node overhead / bare start, cold (QUORVEL_COLD_START=1): %.3f\n", c / b);
    std::printf("worker / runner (per node, target <= 1.05): %.3f\n", w / i);

    if (!requested_path.isEmpty() && requested_path != python) {
        // What a start through the search path's own entry (a shim) costs, for comparison.
        const double shim = bare_starts(requested_path, NODES);
        std::printf("\nfor comparison, 20 starts through %s: %.3f s (%.2f ms each)\n", qPrintable(requested_path),
                    shim, shim / NODES * 1000);
    }
    return 0;
}
