// Canvas benchmark on an automation of 500 nodes and 500 connections, at
// device pixel ratios 1 and 2 (the second in a child run under
// QT_SCALE_FACTOR=2, so that the window's surface is what a high-density
// screen gives): full repaints at scale 1.0 and 0.2 (also right after a view
// change, when the cached layer is drawn again), one drag step (the move, the
// repaint of what changed and the save), one pan step and one wheel zoom step
// (each with the repaint it causes), and how far the file falls behind during
// a paced drag. Each target is printed beside its measure as a ratio (at most
// 1.0 meets it), and all of them again together at the end.
// Times are wall-clock and, in brackets, the processor time of the
// user-interface thread, which a loaded machine inflates far less.
// Run by hand: build-*/bin/bench_canvas [steps]

#include "canvasmanager/connection.h"
#include "canvasmanager/node.h"
#include "canvasmanager/ports.h"
#include "canvasmanager/canvas_widget.h"
#include "core/base/file_io.h"
#include "core/base/json_value.h"
#include "predefined/registry.h"
#include "utils/startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <vector>

namespace {
constexpr int NODE_COUNT = 500;
constexpr int CONNECTION_COUNT = 500;
// Targets at a device pixel ratio of 1; at 2 the repaint and the drag step may take twice as long.
constexpr double REPAINT_TARGET_MS = 8.0;
constexpr double DRAG_STEP_TARGET_MS = 4.0;
constexpr double PAN_STEP_TARGET_MS = 4.0;
constexpr double ZOOM_STEP_TARGET_MS = 8.0;
constexpr double FILE_LAG_TARGET_MS = 100.0;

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

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Stats {
    double median, mean, p95, max, cpu_median;
};

Stats stats(std::vector<double> ms, std::vector<double> cpu)
{
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    return {ms[ms.size() / 2], mean, ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))], ms.back(),
            cpu[cpu.size() / 2]};
}

void print(const char *label, const Stats &s)
{
    std::printf("%-46s median %7.3f ms [%7.3f]  mean %7.3f  p95 %7.3f  max %7.3f\n", label, s.median, s.cpu_median,
                s.mean, s.p95, s.max);
    std::fflush(stdout);
}

void print_target(const QString &text, const Stats &s, double target)
{
    const QByteArray label = text.toUtf8();
    std::printf("TARGET %-45s median %7.3f ms [cpu %7.3f]  target <= %5.1f ms  ratio %5.2f [cpu %5.2f]  %s\n", label.constData(),
                s.median, s.cpu_median, target, s.median / target, s.cpu_median / target,
                s.median <= target ? "met" : (s.cpu_median <= target ? "met in processor time" : "NOT met"));
    std::fflush(stdout);
}

template <class F>
Stats measure(int runs, F &&f)
{
    std::vector<double> ms, cpu;
    ms.reserve(size_t(runs));
    cpu.reserve(size_t(runs));
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        const double c0 = thread_cpu_ms();
        timer.start();
        f(i);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(thread_cpu_ms() - c0);
    }
    return stats(std::move(ms), std::move(cpu));
}

void send_move(NodeWidget *node, QPointF p)
{
    QMouseEvent move(QEvent::MouseMove, p, node->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(node, &move);
}

void send_button(NodeWidget *node, QEvent::Type type)
{
    const QPointF p(20, 20);
    QMouseEvent event(type, p, node->mapToGlobal(p), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(node, &event);
}

void send_canvas_move(CanvasWidget &canvas, QPointF p)
{
    QMouseEvent move(QEvent::MouseMove, p, canvas.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &move);
}

void send_wheel(CanvasWidget &canvas, QPointF p, int delta)
{
    QWheelEvent wheel(p, canvas.mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &wheel);
}

// Paints what is dirty now, as the window's next update request would.
void flush_paint(QWidget &window)
{
    QEvent request(QEvent::UpdateRequest);
    QApplication::sendEvent(&window, &request);
}

// Counts the paints of the canvas, to show that a step's repaint really ran.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
} // namespace

int main(int argc, char *argv[])
{
    // A private data directory, so that the benchmark never touches real automations.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool child = qEnvironmentVariableIsSet("QUORVEL_BENCH_CANVAS_CHILD");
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
    const double dpr = canvas.devicePixelRatioF();
    const QString at_ratio = QStringLiteral(" @%1x").arg(dpr);
    std::printf("== device pixel ratio %g\n", dpr);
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
    print("save_canvas_state (a whole save, at once)", measure(steps, [&](int) { canvas.save_canvas_state(); }));

    PaintCounter counter;
    canvas.installEventFilter(&counter);

    // One drag step: a mouse move on a selected, pressed node, then the event
    // loop's turn that repaints what changed (and takes any finished save).
    // A node near the middle of the opening view (logical 0, 0), with curves on screen.
    NodeWidget *node = canvas.nodes().values().at(262);
    node->update_position();
    QCoreApplication::processEvents();
    send_button(node, QEvent::MouseButtonPress);
    counter.paints = 0;
    const Stats drag = measure(steps, [&](int i) {
        send_move(node, QPointF(20 + ((i % 2) ? 3 : -3), 20 + ((i % 2) ? 2 : -2)));
        flush_paint(canvas);
        QCoreApplication::processEvents();
    });
    print("drag step (move, repaint, save)", drag);
    std::printf("  canvas paints per step: %.2f\n", double(counter.paints) / steps);
    send_button(node, QEvent::MouseButtonRelease);

    // A drag paced at 60 steps a second: how far behind the file falls.
    {
        AutomationDocument *doc = canvas.document();
        std::vector<std::pair<double, quint64>> step_times; // (ms, change count after the step)
        double worst_lag = 0;
        int writes = 0;
        QElapsedTimer clock;
        clock.start();
        auto lag_now = [&] {
            // The oldest step the file does not hold yet.
            for (const auto &[at, changes] : step_times)
                if (changes > doc->saved_change_count())
                    return double(clock.nsecsElapsed()) / 1e6 - at;
            return 0.0;
        };
        const QMetaObject::Connection watch = QObject::connect(doc, &AutomationDocument::saved, &app, [&] {
            ++writes;
        });
        send_button(node, QEvent::MouseButtonPress);
        const int paced = 90;
        for (int i = 0; i < paced; ++i) {
            const double due = i * 1000.0 / 60.0;
            while (double(clock.nsecsElapsed()) / 1e6 < due) {
                worst_lag = std::max(worst_lag, lag_now());
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            send_move(node, QPointF(20 + ((i % 2) ? 3 : -3), 20));
            flush_paint(canvas);
            step_times.emplace_back(double(clock.nsecsElapsed()) / 1e6, doc->change_count());
            QCoreApplication::processEvents();
        }
        while (doc->saved_change_count() < doc->change_count() && clock.elapsed() < 10000) {
            worst_lag = std::max(worst_lag, lag_now());
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        worst_lag = std::max(worst_lag, lag_now());
        send_button(node, QEvent::MouseButtonRelease);
        QObject::disconnect(watch);
        std::printf("paced drag: %d steps at 60 Hz, %d writes\n", paced, writes);
        std::printf("TARGET %-39s max     %7.3f ms                 target <= %5.1f ms  ratio %5.2f  %s\n",
                    "file behind during a drag", worst_lag, FILE_LAG_TARGET_MS, worst_lag / FILE_LAG_TARGET_MS,
                    worst_lag <= FILE_LAG_TARGET_MS ? "met" : "NOT met");
    }

    // A pan step: the space bar held, one move of the mouse, and the repaint it causes.
    QCoreApplication::processEvents();
    canvas.space_held = true;
    canvas.drag_start = QPoint(800, 450);
    const Stats pan = measure(steps, [&](int i) {
        send_canvas_move(canvas, (i % 2) ? QPointF(800, 450) : QPointF(807, 445));
        flush_paint(canvas);
        QCoreApplication::processEvents();
    });
    print("pan step (move, repaint)", pan);
    {
        // The same step always the same way (the layer never catches up, and
        // node widgets come into view and leave it), for comparison; then back
        // to the view the other measures start from.
        const QPointF offset_before = canvas.offset;
        QPoint at(800, 450);
        canvas.drag_start = at;
        print("  pan step, always the same way", measure(steps, [&](int) {
                  at += QPoint(-7, 5);
                  send_canvas_move(canvas, at);
                  flush_paint(canvas);
                  QCoreApplication::processEvents();
              }));
        canvas.offset = offset_before;
        canvas.update_all_node_positions();
        canvas.drag_start = QPoint(800, 450);
        QCoreApplication::processEvents();
    }
    canvas.space_held = false;
    canvas.drag_start.reset();

    // A wheel zoom step, in and out by turns, with its repaint; then the
    // layer drawn again once the zoom has settled.
    const QPointF origin_before = canvas.offset;
    const Stats zoom = measure(steps, [&](int i) {
        send_wheel(canvas, QPointF(800, 450), (i % 2) ? -120 : 120);
        flush_paint(canvas);
        QCoreApplication::processEvents();
    });
    print("zoom step (wheel, repaint)", zoom);
    const Stats settle = measure(std::max(5, steps / 40), [&](int i) {
        send_wheel(canvas, QPointF(800, 450), (i % 2) ? -120 : 120);
        flush_paint(canvas);
        QElapsedTimer settle_wait;
        settle_wait.start();
        // The settling timer fires a frame after the last step; then the repaint draws the layer again.
        while (settle_wait.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        flush_paint(canvas);
    });
    print("zoom step, settling included (100 ms wait)", settle);
    canvas.scale = 1.0;
    canvas.offset = origin_before;
    canvas.update_all_node_positions();

    // Full repaints, at the opening view and zoomed out so that every node is
    // visible; "after a view change" moves the view by a pixel first, so that
    // every curve is built again.
    const int repaints = std::max(10, steps / 10);
    QCoreApplication::processEvents();
    const Stats full_1 = measure(repaints, [&](int) { canvas.repaint(); });
    print("full repaint, scale 1.0", full_1);
    print("full repaint after a view change, scale 1.0", measure(repaints, [&](int i) {
              canvas.offset += QPointF((i % 2) ? 1 : -1, 0);
              canvas.update_all_node_positions();
              canvas.repaint();
          }));
    {
        // Breakdown: the canvas's own painting (grid, readout, connections), without the nodes.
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
    const Stats full_02 = measure(repaints, [&](int) { canvas.repaint(); });
    print("full repaint, scale 0.2", full_02);
    print("full repaint after a view change, scale 0.2", measure(repaints, [&](int i) {
              canvas.offset += QPointF((i % 2) ? 1 : -1, 0);
              canvas.update_all_node_positions();
              canvas.repaint();
          }));
    {
        QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        print("  canvas only (grid, readout, connections)", measure(repaints, [&](int) {
                  canvas.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
              }));
    }

    const QStringList targets = {
        QStringLiteral("full repaint, scale 1.0"),
        QStringLiteral("full repaint, scale 0.2"),
        QStringLiteral("drag step (move, repaint, save)"),
        QStringLiteral("pan step (move, repaint)"),
        QStringLiteral("zoom step (wheel, repaint)"),
    };
    print_target(targets[0] + at_ratio, full_1, REPAINT_TARGET_MS * dpr);
    print_target(targets[1] + at_ratio, full_02, REPAINT_TARGET_MS * dpr);
    print_target(targets[2] + at_ratio, drag, DRAG_STEP_TARGET_MS * dpr);
    print_target(targets[3] + at_ratio, pan, PAN_STEP_TARGET_MS);
    print_target(targets[4] + at_ratio, zoom, ZOOM_STEP_TARGET_MS);
    if (child)
        return 0;

    // The same at a device pixel ratio of 2, in a child run; then every target together.
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("QUORVEL_BENCH_CANVAS_CHILD"), QStringLiteral("1"));
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    if (!second.waitForFinished(-1)) {
        std::printf("the run at ratio 2 failed to start\n");
        return 1;
    }
    const QByteArray output = second.readAllStandardOutput();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::printf("\n== targets at both device pixel ratios\n");
    print_target(targets[0] + at_ratio, full_1, REPAINT_TARGET_MS * dpr);
    print_target(targets[1] + at_ratio, full_02, REPAINT_TARGET_MS * dpr);
    print_target(targets[2] + at_ratio, drag, DRAG_STEP_TARGET_MS * dpr);
    print_target(targets[3] + at_ratio, pan, PAN_STEP_TARGET_MS);
    print_target(targets[4] + at_ratio, zoom, ZOOM_STEP_TARGET_MS);
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith("TARGET") && !line.contains("file behind"))
            std::printf("%s\n", line.constData());
    return second.exitCode();
}
