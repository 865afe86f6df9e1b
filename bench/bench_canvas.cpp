// Canvas benchmark: one drag step (the whole-file save plus re-placing the node)
// and one full repaint, on an automation of 500 nodes and 500 connections.
// Run by hand: build-*/bin/bench_canvas [steps]

#include "automation_manager/connection.h"
#include "automation_manager/node.h"
#include "automation_manager/ports.h"
#include "canvasmanager/canvas_widget.h"
#include "core/file_io.h"
#include "core/json_value.h"
#include "predefined/registry.h"
#include "utils/startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWindow>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {
constexpr int NODE_COUNT = 500;
constexpr int CONNECTION_COUNT = 500;

JsonObject make_automation()
{
    const QString code = QStringLiteral(
        "# Node code\n"
        "text = inputs.get('text', '')\n"
        "cleaned = text.strip()\n"
        "summary = cleaned[:200]\n"
        "outputs = {'cleaned_text': cleaned, 'summary': summary}\n");
    JsonArray nodes;
    for (int i = 0; i < NODE_COUNT; ++i) {
        nodes.emplace_back(JsonObject{
            {"id", QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
            {"name", QStringLiteral("Node %1").arg(i)},
            {"position", JsonArray{(i % 25) * 250 - 3000, (i / 25) * 150 - 1500}},
            {"code", code},
            {"outputs", JsonObject{{"cleaned_text", "some text"}, {"summary", "some"}}},
        });
    }
    JsonArray connections;
    for (int i = 0; i < CONNECTION_COUNT; ++i) {
        const int from = i % NODE_COUNT;
        const int to = (i * 7 + 1) % NODE_COUNT;
        connections.emplace_back(JsonObject{
            {"from_node_id", nodes[size_t(from)].as_object().value("id")},
            {"from_port_type", "output"},
            {"to_node_id", nodes[size_t(to == from ? (to + 1) % NODE_COUNT : to)].as_object().value("id")},
            {"to_port_type", "input"},
        });
    }
    return JsonObject{{"nodes", std::move(nodes)}, {"connections", std::move(connections)}};
}

struct Stats {
    double median, mean, p95, max;
};

Stats stats(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    return {ms[ms.size() / 2], mean, ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))], ms.back()};
}

void print(const char *label, const Stats &s)
{
    std::printf("%-44s median %7.3f ms  mean %7.3f ms  p95 %7.3f ms  max %7.3f ms\n", label, s.median, s.mean, s.p95,
                s.max);
}

template <class F>
Stats measure(int runs, F &&f)
{
    std::vector<double> ms;
    ms.reserve(size_t(runs));
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        f(i);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return stats(std::move(ms));
}
} // namespace

int main(int argc, char *argv[])
{
    // A private data directory, so that the benchmark never touches real automations.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    register_predefined_nodes();
    const int steps = argc > 1 ? std::max(10, atoi(argv[1])) : 400;

    CanvasWidget canvas(QStringLiteral("bench"), make_automation());
    canvas.resize(1600, 900);
    canvas.show();
    QElapsedTimer wait;
    wait.start();
    while (!(canvas.windowHandle() && canvas.windowHandle()->isExposed()) && wait.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
    std::printf("%d nodes, %d connections, canvas %dx%d, %d steps\n", int(canvas.nodes().size()),
                int(canvas.connections().size()), canvas.width(), canvas.height(), steps);

    canvas.save_canvas_state();
    std::printf("file size: %lld bytes\n", qlonglong(QFileInfo(canvas.automation_file()).size()));

    // Parts of a save, for the breakdown.
    print("build JSON object", measure(steps, [&](int) { (void)canvas.canvas_state(); }));
    const JsonValue state(canvas.canvas_state());
    print("json_dump (indent 4)", measure(steps, [&](int) { (void)json_dump(state, 4); }));
    const QByteArray bytes = json_dump(state, 4);
    print("write_file_atomic", measure(steps, [&](int) { write_file_atomic(canvas.automation_file(), bytes); }));
    print("save_canvas_state", measure(steps, [&](int) { canvas.save_canvas_state(); }));

    // One drag step: a mouse move on a selected, pressed node.
    NodeWidget *node = canvas.nodes().values().at(NODE_COUNT / 2);
    node->update_position();
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), node->mapToGlobal(QPointF(20, 20)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(node, &press);
    }
    const Stats drag = measure(steps, [&](int i) {
        const QPointF p(20 + ((i % 2) ? 3 : -3), 20 + ((i % 2) ? 2 : -2));
        QMouseEvent move(QEvent::MouseMove, p, node->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(node, &move);
    });
    print("drag step (save + re-placing)", drag);
    {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 20), node->mapToGlobal(QPointF(20, 20)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(node, &release);
    }

    // Re-placing every node, as each pan or zoom event does.
    print("re-place all nodes (pan/zoom step)", measure(steps, [&](int i) {
              canvas.offset += QPointF((i % 2) ? 1 : -1, 0);
              canvas.update_all_node_positions();
          }));

    // Full repaints, at the opening view and zoomed out so that every node is visible.
    const int repaints = std::max(10, steps / 10);
    QCoreApplication::processEvents();
    print("full repaint, scale 1.0", measure(repaints, [&](int) { canvas.repaint(); }));
    {
        // Breakdown: the canvas's own painting with and without its connections.
        QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        print("  canvas only (grid, readout, connections)", measure(repaints, [&](int) {
                  canvas.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
              }));
    }
    canvas.scale = 0.2;
    canvas.offset = QPointF(800, 450);
    canvas.update_all_node_positions();
    QCoreApplication::processEvents();
    int visible = 0;
    for (NodeWidget *n : canvas.nodes())
        visible += canvas.rect().intersects(n->geometry()) ? 1 : 0;
    std::printf("zoomed out: %d nodes inside the canvas\n", visible);
    print("full repaint, scale 0.2", measure(repaints, [&](int) { canvas.repaint(); }));
    return 0;
}
