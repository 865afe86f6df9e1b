// Memory of the editor at scale: the resident set of a process holding the
// editor window with an automation of 100, 500 or 1000 nodes open (shown,
// painted, events settled), beside a minimal Qt widgets program measured the
// same way. Each measure is a process of its own, the kinds taken in turn
// each round; medians reported.
// Targets: at most 25 KB per node (the slope from 100 to 1000 nodes) and the
// 500-node editor at most 1.6 times the minimal program.
// Run: build/bin/bench_editor_memory [rounds]
#include "automation_manager/node_editor_window.h"
#include "core/automation/automation_graph.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "core/base/json_value.h"
#include "predefined/registry.h"
#include "utils/font_loader.h"
#include "utils/lazy_icon.h"

#include "bench_gui_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <vector>

namespace {

const int SIZES[] = {100, 500, 1000};

// Resident set of this process in KB, from the kernel's own account.
long resident_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Shows w, waits until it is on screen and painted, and lets every due event run.
void show_and_settle(QWidget &w)
{
    w.show();
    QElapsedTimer wait;
    wait.start();
    while (!(w.windowHandle() && w.windowHandle()->isExposed()) && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 20; ++i) {
        bench::settle();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// A grid of nodes with a few lines of code and outputs, each joined to the next.
JsonObject automation(int count)
{
    auto id = [](int i) { return QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')); };
    JsonArray nodes;
    JsonArray connections;
    for (int i = 0; i < count; ++i) {
        const QString code = QStringLiteral("text = inputs.get('text', '')\n"
                                            "cleaned = text.strip()  # step %1\n"
                                            "outputs = {'cleaned_text': cleaned, 'summary': cleaned[:200]}\n")
                                 .arg(i);
        nodes.emplace_back(automation_node_entry(id(i), QStringLiteral("Node %1").arg(i),
                                                 QPointF((i % 25) * 250, (i / 25) * 150), code,
                                                 JsonObject{{QStringLiteral("cleaned_text"), QStringLiteral("text")},
                                                            {QStringLiteral("summary"), QStringLiteral("some")}}));
        if (i > 0)
            connections.emplace_back(automation_connection_entry(id(i - 1), QStringLiteral("output"), id(i),
                                                                 QStringLiteral("input")));
    }
    return JsonObject{{QStringLiteral("nodes"), std::move(nodes)},
                      {QStringLiteral("connections"), std::move(connections)}};
}

// The child: the program's own set-up (style, style sheet, fonts), then the
// editor of an automation of `nodes` nodes, or a bare window when nodes is 0.
int child(int argc, char **argv, int nodes)
{
    bench::use_offscreen_without_display();
    QApplication app(argc, argv);
    if (nodes == 0) {
        QWidget w;
        w.resize(1440, 780);
        show_and_settle(w);
        std::printf("%ld\n", resident_kb());
        return 0;
    }
    ensure_data_directories();
    register_predefined_nodes();
    if (!write_json_file(QDir(AUTOMATIONS_DIR()).filePath(QStringLiteral("memory.json")), automation(nodes), 4))
        return 1;
    app.setStyle(new LazyIconStyle);
    QDir::addSearchPath(QStringLiteral("icons"), QStringLiteral(QUORVEL_SOURCE_DIR "/assets/icons"));
    if (auto qss = read_file(QStringLiteral(QUORVEL_SOURCE_DIR "/qss/dark.qss")))
        app.setStyleSheet(QString::fromUtf8(*qss));
    load_custom_fonts();
    set_default_font(10);
    NodeEditorWindow editor(QStringLiteral("memory"));
    show_and_settle(editor);
    std::printf("%ld\n", resident_kb());
    return 0;
}

long measure(const QString &self, int nodes, const QString &home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")));
    p.setProcessEnvironment(env);
    p.start(self, {QStringLiteral("--child"), QString::number(nodes)});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        std::fprintf(stderr, "the %d-node child failed: %s\n", nodes, p.readAllStandardError().constData());
        return -1;
    }
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    return lines.isEmpty() ? -1 : lines.last().trimmed().toLong();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, atoi(argv[2]));
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir home;

    std::vector<double> minimal, sized[3];
    for (int r = 0; r < rounds; ++r) {
        const long m = measure(self, 0, home.path());
        if (m < 0)
            return 1;
        minimal.push_back(double(m));
        for (int k = 0; k < 3; ++k) {
            const int which = (r + k) % 3;
            const long kb = measure(self, SIZES[which], home.path());
            if (kb < 0)
                return 1;
            sized[which].push_back(double(kb));
        }
    }
    const double base = median(minimal);
    std::printf("resident set after the window is shown and settled, median of %d rounds:\n", rounds);
    std::printf("  minimal Qt app          %8.0f KB\n", base);
    for (int k = 0; k < 3; ++k)
        std::printf("  editor, %4d nodes      %8.0f KB  (%.2f times the minimal program)\n", SIZES[k], median(sized[k]),
                    median(sized[k]) / base);
    const double slope = (median(sized[2]) - median(sized[0])) / (SIZES[2] - SIZES[0]);
    const double ratio = median(sized[1]) / base;
    std::printf("  per node (100 to 1000)  %8.1f KB; target <= 25: %s\n", slope, slope <= 25 ? "met" : "NOT met");
    std::printf("  500 nodes / minimal     %8.2f; target <= 1.6: %s\n", ratio, ratio <= 1.6 ? "met" : "NOT met");
    return 0;
}
