// The canvas's view: transform, zoom steps and clamps, placement of nodes,
// grid, coordinate readout, initial centring and panning with the space bar.
#include "canvas_test_util.h"

#include "canvasmanager/connection.h"

#include <QPainter>
#include <QScreen>
#include <climits>
#include <QtTest>

using namespace canvas_test;

// Some tests set scale and offset directly and call update_all_node_positions() to place the
// widgets; others send wheel, mouse and key events. The painting tests compare images:
// full_repaint() with a reference drawn here by QPainter, or window_shows() with full_repaint(),
// which finds places a partial repaint left stale. Where no other size is given, the canvas is 800
// x 600 and starts with logical (0, 0) at screen (400, 300).
class TestCanvasView : public QObject {
    Q_OBJECT
private slots:
    void init() { start_clean(); }

    void zoom_steps_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("expected");
        // One step multiplies the scale by 1.1. 24 steps give about 9.85; a 25th would give about
        // 10.83 and is held at 10. Downwards 24 steps reach about 0.1015, and the 25th, about
        // 0.092, is held at 0.1.
        QTest::newRow("24 up") << 24 << 120 << std::pow(1.1, 24);
        QTest::newRow("25 up clamps to 10") << 25 << 120 << 10.0;
        QTest::newRow("40 up stays at 10") << 40 << 120 << 10.0;
        QTest::newRow("one down") << 1 << -120 << 1.0 / 1.1;
        QTest::newRow("24 down") << 24 << -120 << std::pow(1.0 / 1.1, 24);
        QTest::newRow("25 down clamps to 0.1") << 25 << -120 << 0.1;
        // Only the sign of the delta counts, not its size: above 0 is one step in, and 0 or less
        // is one step out.
        QTest::newRow("zero delta zooms out") << 1 << 0 << 1.0 / 1.1;
        QTest::newRow("tiny delta is a whole step") << 1 << 1 << 1.1;
    }
    void zoom_steps()
    {
        QFETCH(int, steps);
        QFETCH(int, delta);
        QFETCH(double, expected);
        auto canvas = make_canvas("zoom", {});
        for (int i = 0; i < steps; ++i)
            send_wheel(canvas.get(), QPointF(123, 77), delta);
        // Multiplying step by step rounds differently from std::pow, hence the tolerance. The two
        // limits are also compared with QCOMPARE, which is much stricter for doubles.
        QVERIFY2(std::abs(canvas->scale - expected) < 1e-9, qPrintable(QString::number(canvas->scale, 'g', 17)));
        if (expected == 10.0 || expected == 0.1)
            QCOMPARE(canvas->scale, expected);
    }

    void twenty_four_steps_up_give_about_9_85()
    {
        auto canvas = make_canvas("zoom", {});
        for (int i = 0; i < 24; ++i)
            canvas->zoom_step(true, QPointF(0, 0));
        QCOMPARE(QString::number(canvas->scale, 'f', 2), QString("9.85"));
    }

    void zoom_keeps_the_point_under_the_mouse()
    {
        auto canvas = make_canvas("zoom", {});
        const QPointF mouse(250, 180);
        // Each change of scale has to move the offset as well, so that this logical point maps to
        // the same screen position again. One step in and two out take the scale from 1.1 to about
        // 0.909, on both sides of 1.
        const QPointF before = canvas->to_logical(mouse);
        send_wheel(canvas.get(), mouse, 120);
        QVERIFY(std::abs(canvas->to_logical(mouse).x() - before.x()) < 1e-9);
        QVERIFY(std::abs(canvas->to_logical(mouse).y() - before.y()) < 1e-9);
        send_wheel(canvas.get(), mouse, -120);
        send_wheel(canvas.get(), mouse, -120);
        QVERIFY(std::abs(canvas->to_logical(mouse).x() - before.x()) < 1e-9);
    }

    void clamped_zoom_leaves_the_offset()
    {
        auto canvas = make_canvas("zoom", {});
        // The 25th step is cut short at 10. The next event comes at another point: as the scale no
        // longer changes, the offset must not either, or wheeling on at the limit would slide the
        // view.
        for (int i = 0; i < 25; ++i)
            send_wheel(canvas.get(), QPointF(10, 10), 120);
        const QPointF offset = canvas->offset;
        send_wheel(canvas.get(), QPointF(700, 500), 120);
        QCOMPARE(canvas->scale, 10.0);
        QCOMPARE(canvas->offset, offset);
    }

    void placement_follows_the_view_at_fixed_size_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<QPointF>("logical");
        QTest::addColumn<QPoint>("top_left");
        // Screen position is offset + logical * scale: 400 + 100 * 2 = 600 and 300 + 50 * 2 = 400.
        QTest::newRow("scale 2") << 2.0 << QPointF(400, 300) << QPointF(100, 50) << QPoint(600, 400);
        QTest::newRow("scale 0.1") << 0.1 << QPointF(400, 300) << QPointF(-1000, 500) << QPoint(300, 350);
        // 32.5 goes up to 33 and 40.4 down to 40. In the next row the sums 10.7 and 10.6 both
        // become 11; rounding offset and position apart would give 10 for y.
        QTest::newRow("scale 10") << 10.0 << QPointF(0, 0) << QPointF(3.25, 4.04) << QPoint(33, 40);
        QTest::newRow("rounded to nearest") << 1.0 << QPointF(0.5, 0.4) << QPointF(10.2, 10.2) << QPoint(11, 11);
        // Far beyond any screen: parked at 2^24 pixels rather than overflowing the widget's int coordinates.
        QTest::newRow("far away") << 10.0 << QPointF(0, 0) << QPointF(1e12, -1e15) << QPoint(16777216, -16777216);
    }
    void placement_follows_the_view_at_fixed_size()
    {
        QFETCH(double, scale);
        QFETCH(QPointF, offset);
        QFETCH(QPointF, logical);
        QFETCH(QPoint, top_left);
        auto canvas = make_canvas("place", automation({node_entry("n1", "N", logical.x(), logical.y())}));
        // scale and offset are plain fields, and setting them moves no widget.
        // update_all_node_positions() has to follow before positions are read.
        canvas->scale = scale;
        canvas->offset = offset;
        canvas->update_all_node_positions();
        NodeWidget *node = canvas->nodes().value("n1");
        QCOMPARE(node->pos(), top_left);
        QCOMPARE(node->size(), QSize(180, 100));
        QCOMPARE(node->input_port->size(), QSize(20, 20));
        QCOMPARE(node->output_port->size(), QSize(20, 20));
        // Ports centred on the node's left and right edges.
        QCOMPARE(node->input_port->pos(), top_left + QPoint(-10, 40));
        // A port of 20 pixels centred on a height of 100 starts at (100 - 20) / 2 = 40. The right
        // edge is the last pixel column, 179, and 179 - 10 is 169; the left edge is column 0,
        // which gives -10.
        QCOMPARE(node->output_port->pos(), top_left + QPoint(169, 40));
    }

    void readout_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<QPointF>("mouse");
        QTest::addColumn<QString>("text");
        // (395 - 400) / 2 is -2.5 and shows as -2, where rounding down would give -3. The y value
        // 2.5 has its sign turned first and then loses its fraction in the same way.
        QTest::newRow("truncated toward zero") << 2.0 << QPointF(400, 300) << QPointF(395, 305) << "X: -2  Y: -2";
        QTest::newRow("y grows upward") << 1.0 << QPointF(400, 300) << QPointF(450, 250) << "X: 50  Y: 50";
        QTest::newRow("origin") << 1.0 << QPointF(400, 300) << QPointF(400, 300) << "X: 0  Y: 0";
        QTest::newRow("positive fractions") << 4.0 << QPointF(0, 0) << QPointF(7, 9) << "X: 1  Y: -2";
    }
    void readout()
    {
        QFETCH(double, scale);
        QFETCH(QPointF, offset);
        QFETCH(QPointF, mouse);
        QFETCH(QString, text);
        CanvasWidget canvas("readout", {});
        canvas.scale = scale;
        canvas.offset = offset;
        QCOMPARE(canvas.coordinate_text(mouse), text);
    }

    void grid_covers_the_visible_rectangle_only()
    {
        auto canvas = make_canvas("grid", {});
        QCOMPARE(canvas->offset, QPointF(400, 300));
        QList<QLineF> lines = canvas->grid_lines();
        // Logical rectangle -400..400 x -300..300: x = -400..350, y = -300..250.
        QList<QLineF> vertical, horizontal;
        for (const QLineF &l : lines)
            (l.x1() == l.x2() ? vertical : horizontal) << l;
        // Lines stand 50 units apart, so there are 800 / 50 = 16 vertical and 600 / 50 = 12
        // horizontal ones. A line exactly on the right or bottom edge, at x = 400 or y = 300, is
        // left out.
        QCOMPARE(vertical.size(), 16);
        QCOMPARE(vertical.first(), QLineF(-400, -300, -400, 300));
        QCOMPARE(vertical.last().x1(), 350.0);
        QCOMPARE(horizontal.size(), 12);
        QCOMPARE(horizontal.first(), QLineF(-400, -300, 400, -300));

        // Zoomed out: more lines, still only the visible ones.
        canvas->scale = 0.5;
        canvas->offset = QPointF(10, 20);
        lines = canvas->grid_lines();
        for (const QLineF &l : lines) {
            // At scale 0.5 the window shows logical x from -20 to 1580 and y from -40 to 1160. A
            // line may start up to one cell of 50 units before the left or top edge, but not as
            // far along as 1600 or 1200.
            QVERIFY(l.x1() >= -50 - 20 && l.x1() < 1600);
            QVERIFY(l.y1() >= -50 - 40 && l.y1() < 1200);
        }
        QCOMPARE(lines.first().x1(), -50.0); // floor(-20 / 50) * 50
    }

    void grid_is_painted_where_its_lines_fall_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("offset");
        QTest::newRow("scale 1") << 1.0 << QPointF(400, 300);
        QTest::newRow("scale 1, odd offset") << 1.0 << QPointF(17.6, -3.2);
        QTest::newRow("scale 0.5") << 0.5 << QPointF(10, 20);
        // The pen is int(1 / 0.2) = 5 units wide, which is 1 pixel on screen, and the lines are 50
        // * 0.2 = 10 pixels apart. In the next row the pen is 1 unit wide and so covers 3 pixels.
        QTest::newRow("scale 0.2, fine grid") << 0.2 << QPointF(123.4, 56.7);
        QTest::newRow("scale 3, thick lines") << 3.0 << QPointF(-41, 7);
    }
    void grid_is_painted_where_its_lines_fall()
    {
        QFETCH(double, scale);
        QFETCH(QPointF, offset);
        auto canvas = make_canvas("grid", {});
        canvas->scale = scale;
        canvas->offset = offset;
        canvas->update_all_node_positions();
        const QImage image = full_repaint(canvas.get());
        const qreal dpr = image.devicePixelRatio();

        // The reference: grid_lines() stroked by QPainter in logical units,
        // max(1, int(1 / scale)) wide, through the view's transform.
        QImage reference(image.size(), QImage::Format_RGB32);
        reference.setDevicePixelRatio(dpr);
        reference.fill(canvas->bg_color);
        {
            QPainter painter(&reference);
            painter.translate(offset);
            painter.scale(scale, scale);
            QPen pen(canvas->grid_color, std::max(1, int(1.0 / scale)));
            pen.setCapStyle(Qt::FlatCap);
            painter.setPen(pen);
            painter.drawLines(canvas->grid_lines());
        }
        const QRgb grid = canvas->grid_color.rgb(), background = canvas->bg_color.rgb();
        // readout_rect() is in widget coordinates, while the loops run over the image's pixels, of
        // which there are more when the device pixel ratio is above 1.
        const int above_readout = int(canvas->readout_rect().top() * dpr);
        // Only background and grid show above the readout.
        for (int y = 0; y < above_readout; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != grid && image.pixel(x, y) != background)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is neither grid nor background").arg(x).arg(y)));

        // The runs of grid pixels along a row (or a column) that crosses no line
        // the other way: each run of the canvas matches one of the reference
        // within a device pixel at each edge.
        auto runs = [&](const QImage &im, bool along_row, int at, int length) {
            QList<QPair<int, int>> found;
            int start = -1;
            // Goes one past the end and counts that place as off, which closes a run touching the
            // border: with length 5 and pixels 3 and 4 on, the result is (3, 4). i < length is
            // tested first, so no pixel outside the image is read.
            for (int i = 0; i <= length; ++i) {
                const bool on = i < length && (along_row ? im.pixel(i, at) : im.pixel(at, i)) == grid;
                if (on && start < 0)
                    start = i;
                if (!on && start >= 0) {
                    found.append({start, i - 1});
                    start = -1;
                }
            }
            return found;
        };
        // A row lying on a horizontal grid line would be one run across the whole image and say
        // nothing about the vertical lines. Such a row has the most grid pixels, so taking the
        // fewest finds one between the lines.
        auto free_line = [&](bool row) {
            // The row (column) with the fewest grid pixels in both images: between the lines across.
            int best = 0, fewest = INT_MAX;
            const int count = row ? above_readout : reference.width();
            for (int at = 0; at < count; ++at) {
                const int n = int(runs(reference, row, at, row ? reference.width() : above_readout).size());
                int pixels = 0;
                for (const QImage *im : std::initializer_list<const QImage *>{&reference, &image})
                    for (const auto &[from, to] : runs(*im, row, at, row ? reference.width() : above_readout))
                        pixels += to - from + 1;
                // Rows in which the reference has no run are passed over: they would win with the
                // fewest pixels and leave nothing to compare. If no row qualifies, best stays 0
                // and the isEmpty() check below fails.
                if (n > 0 && pixels < fewest) {
                    fewest = pixels;
                    best = at;
                }
            }
            return best;
        };
        for (const bool row : {true, false}) {
            const int at = free_line(row);
            const int length = row ? image.width() : above_readout;
            const auto shown = runs(image, row, at, length);
            const auto expected = runs(reference, row, at, length);
            QVERIFY2(!expected.isEmpty(), "the reference shows grid lines");
            QCOMPARE(shown.size(), expected.size());
            for (qsizetype i = 0; i < shown.size(); ++i)
                QVERIFY2(std::abs(shown[i].first - expected[i].first) <= 1
                             && std::abs(shown[i].second - expected[i].second) <= 1,
                         qPrintable(QStringLiteral("%1 %2: line from %3 to %4, the reference from %5 to %6")
                                        .arg(row ? QStringLiteral("row") : QStringLiteral("column"))
                                        .arg(at)
                                        .arg(shown[i].first)
                                        .arg(shown[i].second)
                                        .arg(expected[i].first)
                                        .arg(expected[i].second)));
        }
    }

    // Curves turning every way (forwards, backwards into an S, up, down,
    // straight) are drawn as the curve's own path stroked by QPainter, within
    // the difference flattening makes.
    void curves_follow_their_path_data()
    {
        QTest::addColumn<QPointF>("to"); // where the second node stands, the first at (0, 0)
        QTest::addColumn<double>("scale");
        QTest::newRow("forward, down") << QPointF(400, 200) << 1.0;
        QTest::newRow("forward, up") << QPointF(400, -200) << 1.0;
        QTest::newRow("straight") << QPointF(400, 0) << 1.0;
        QTest::newRow("backward, down (S)") << QPointF(-450, 220) << 1.0;
        QTest::newRow("backward, up (S)") << QPointF(-450, -220) << 1.0;
        QTest::newRow("steep, right above") << QPointF(60, -260) << 1.0;
        QTest::newRow("backward, zoomed out") << QPointF(-900, 700) << 0.5;
    }
    void curves_follow_their_path()
    {
        QFETCH(QPointF, to);
        QFETCH(double, scale);
        auto canvas = make_canvas("curves",
                                  automation({node_entry("a", "A", 0, 0), node_entry("b", "B", to.x(), to.y())},
                                             {connection_entry("a", "output", "b", "input")}),
                                  QSize(1000, 800));
        canvas->grid_color = canvas->bg_color; // the curve alone on the background
        canvas->scale = scale;
        // Puts the middle of the two nodes at the middle of the 1000 x 800 canvas. For (400, 200)
        // at scale 1 the offset is (210, 250): the nodes span x 210 to 390 and 610 to 790, with
        // 500 halfway between.
        canvas->offset = QPointF(500, 400) - (to * scale) / 2 - QPointF(NodeWidget::WIDTH, NodeWidget::HEIGHT) / 2;
        canvas->update_all_node_positions();
        const BezierConnection *c = canvas->connections().first();
        const QImage image = full_repaint(canvas.get());
        const qreal dpr = image.devicePixelRatio();
        QImage reference(image.size(), QImage::Format_RGB32);
        reference.setDevicePixelRatio(dpr);
        reference.fill(canvas->bg_color);
        {
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing);
            // The port positions are already in the canvas's pixels, so this painter gets no
            // scale, unlike the one for the grid. The curve is therefore as thick at scale 0.5 as
            // at 1.
            painter.setPen(BezierConnection::pen(false));
            painter.drawPath(BezierConnection::curve(*c->get_port_pos(c->start_port), *c->get_port_pos(c->end_port)));
        }
        // How much gold a pixel holds (0 background, 1 the pen's colour), by its blue-free green channel.
        const QColor bg = canvas->bg_color, gold = BezierConnection::pen(false).color();
        // The result is linear between the two colours. With a background green of 32 and a pen
        // green of 215, a pixel of 124 gives (124 - 32) / 183, about half covered.
        auto coverage = [&](QRgb p) { return double(qGreen(p) - bg.green()) / double(gold.green() - bg.green()); };
        // Where nodes, ports and the readout lie over the curve, it is not compared.
        QRegion covered = canvas->readout_rect();
        // The ports stick out of the node on the left and right, so leaving out the node's own
        // rectangle would not be enough.
        for (const NodeWidget *node : canvas->nodes())
            covered += node->geometry().united(node->input_port->geometry()).united(node->output_port->geometry());
        double shown_mass = 0, expected_mass = 0;
        int mismatches = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (covered.contains(QPoint(int(x / dpr), int(y / dpr))))
                    continue;
                const double shown = coverage(image.pixel(x, y)), expected = coverage(reference.pixel(x, y));
                shown_mass += shown;
                expected_mass += expected;
                // Counts a pixel only when it is well filled in one picture and nearly empty in
                // the other, as happens when the curve runs elsewhere. Small differences of
                // antialiasing along the edges fall between the limits.
                if ((shown > 0.6 && expected < 0.1) || (expected > 0.6 && shown < 0.1))
                    ++mismatches;
            }
        // Keeps the test from comparing nothing: if the nodes covered almost the whole curve, the
        // checks below could pass without showing anything about it.
        QVERIFY(expected_mass > 100 * dpr);
        QCOMPARE(mismatches, 0);
        // A curve slightly too thin or too thick may cause no mismatch above, but its sum is off.
        // Five percent either way is allowed.
        QVERIFY2(std::abs(shown_mass - expected_mass) <= 0.05 * expected_mass,
                 qPrintable(QStringLiteral("gold drawn %1, in the reference %2").arg(shown_mass).arg(expected_mass)));
    }

    // What the window shows after the gestures that repaint only part of it
    // (panning scrolls it, a drag repaints along the moved curves, a wheel zoom
    // shows the layer scaled until it settles) is what a full repaint draws.
    void window_shows_a_full_repaint_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<double>("scale");
        // Makes eight rows, each gesture at both scales, because zoomed far out the canvas draws
        // the nodes itself instead of showing their widgets, and that is another way of
        // repainting.
        for (const double scale : {1.0, 0.2})
            for (const char *gesture : {"pan", "drag", "wheel zoom", "select a curve"})
                QTest::addRow("%s, scale %g", gesture, scale) << QString::fromLatin1(gesture) << scale;
    }
    void window_shows_a_full_repaint()
    {
        QFETCH(QString, gesture);
        QFETCH(double, scale);
        // The same picture at every scale: the nodes keep their size on screen, their distances scale.
        const double f = 1.0 / scale;
        // f is 1 at scale 1 and 5 at 0.2. There a stands at logical x -1750, which is again 350
        // pixels left of the origin, at screen x 50.
        auto canvas = make_canvas(
            "window",
            automation({node_entry("a", "A", -350 * f, -250 * f), node_entry("b", "B", 300 * f, 200 * f),
                        node_entry("c", "C", -100 * f, 150 * f), node_entry("d", "D", 250 * f, -200 * f)},
                       {connection_entry("a", "output", "b", "input"), connection_entry("c", "output", "d", "input"),
                        connection_entry("d", "output", "a", "input"), connection_entry("b", "output", "c", "input")}));
        canvas->scale = scale;
        canvas->update_all_node_positions();
        // The two pictures must agree before the gesture as well, or a difference afterwards would
        // say nothing about the gesture.
        QCOMPARE(window_shows(canvas.get()), full_repaint(canvas.get()));
        const QImage before = window_shows(canvas.get());
        NodeWidget *a = canvas->nodes().value("a");
        if (gesture == QLatin1String("pan")) {
            canvas->setFocus();
            QTest::keyPress(canvas.get(), Qt::Key_Space);
            send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(400, 300));
            // Short steps and long jumps in changing directions uncover strips on every side of
            // the window. Each is compared on its own, since a later move could paint over a stale
            // strip.
            for (const QPointF &p : {QPointF(407, 296), QPointF(380, 330), QPointF(150, 140), QPointF(390, 310)}) {
                send_mouse(canvas.get(), QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
                QCOMPARE(window_shows(canvas.get()), full_repaint(canvas.get()));
            }
            send_mouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(390, 310));
            QTest::keyRelease(canvas.get(), Qt::Key_Space);
            // The offset follows the distance from press to release, (390 - 400, 310 - 300), and
            // not the way between. It is not zero, so the last check of the test finds a changed
            // picture.
            QCOMPARE(canvas->offset - QPointF(400, 300), QPointF(-10, 10));
        } else if (gesture == QLatin1String("drag")) {
            // Zoomed far out the press lands on the canvas, which draws the node; else on the node's widget.
            const bool drawn = canvas->drawing_node_looks();
            QWidget *receiver = drawn ? static_cast<QWidget *>(canvas.get()) : a;
            const QPointF grip = drawn ? QPointF(a->pos()) + QPointF(20, 20) : QPointF(20, 20);
            send_mouse(receiver, QEvent::MouseButtonPress, grip);
            QVERIFY(a->is_dragging);
            for (const QPointF &d : {QPointF(30, 10), QPointF(90, 160), QPointF(-40, 60)}) {
                send_mouse(receiver, QEvent::MouseMove, grip + d, Qt::NoButton, Qt::LeftButton);
                QCOMPARE(window_shows(canvas.get()), full_repaint(canvas.get()));
            }
            send_mouse(receiver, QEvent::MouseButtonRelease, grip + QPointF(-40, 60));
            QVERIFY(!a->is_dragging);
        } else if (gesture == QLatin1String("wheel zoom")) {
            send_wheel(canvas.get(), QPointF(300, 200), 120);
            send_wheel(canvas.get(), QPointF(300, 200), 120);
            send_wheel(canvas.get(), QPointF(500, 250), -120);
        } else {
            BezierConnection *c = canvas->connections().at(1);
            canvas->select_connection(c);
            QCOMPARE(canvas->selected_connection(), c);
        }
        // (A wheel zoom settles a frame after its last step.)
        QTRY_COMPARE(window_shows(canvas.get()), full_repaint(canvas.get()));
        // Without this a gesture that had no effect would pass too, since the window and the full
        // repaint would still be equal.
        QVERIFY(window_shows(canvas.get()) != before);
    }

    void moves_repaint_what_changed_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("node widgets, scale 1") << 1.0;
        QTest::newRow("nodes drawn by the canvas, scale 0.2") << 0.2;
    }
    // What the window shows after a series of moves (each repainting only the
    // places its curves and node were and are) is what a full repaint draws.
    void moves_repaint_what_changed()
    {
        QFETCH(double, scale);
        auto canvas = make_canvas(
            "moves",
            automation({node_entry("a", "A", -350, -250), node_entry("b", "B", 300, 200),
                        node_entry("c", "C", -100, 150), node_entry("d", "D", 250, -200)},
                       {connection_entry("a", "output", "b", "input"), connection_entry("c", "output", "d", "input"),
                        connection_entry("d", "output", "a", "input"), connection_entry("b", "output", "c", "input")}));
        canvas->scale = scale;
        canvas->update_all_node_positions();
        QCoreApplication::processEvents();
        auto shown = [&canvas] { return window_shows(canvas.get()); };
        const QImage before = shown();
        QCOMPARE(before, full_repaint(canvas.get()));

        const QList<QPointF> steps{{-340, -240}, {-200, -100}, {0, 0}, {120, -260}, {-360, 220}};
        for (const QPointF &to : steps) {
            // a is an end of two of the four curves, a -> b and d -> a, so each move has to
            // repaint both where they were and where they are now. The other two may cross the
            // same places and must come out whole.
            canvas->update_node_position(QStringLiteral("a"), to, 1);
            // Gives each move the chance to be painted before the next. Otherwise several could be
            // merged into one repaint, and the places passed in between would go untested.
            QCoreApplication::processEvents();
        }
        const QImage after = shown();
        QVERIFY(after != before);
        QCOMPARE(after, full_repaint(canvas.get()));
    }

    void initial_view_is_centred_once()
    {
        auto canvas = make_canvas("centre", automation({node_entry("a", "Alpha", -300, -150),
                                                        node_entry("b", "Bravo", 100, -150)}),
                                  QSize(1000, 700));
        QVERIFY(canvas->initial_centering_done);
        QCOMPARE(canvas->offset, QPointF(500, 350));
        NodeWidget *alpha = canvas->nodes().value("a");
        NodeWidget *bravo = canvas->nodes().value("b");
        QCOMPARE(alpha->pos(), QPoint(200, 200));
        QCOMPARE(bravo->pos().x() - alpha->pos().x(), 400);
        // The first centring put logical (0, 0) at (500, 350), half of 1000 x 700. Centring again
        // at 600 x 400 would give (300, 200), but neither the resize nor the second call moves the
        // view once initial_centering_done is set.
        canvas->resize(600, 400);
        canvas->center_initial_view();
        QCOMPARE(canvas->offset, QPointF(500, 350));
    }

    void reopening_shows_nodes_where_they_were_left()
    {
        write_automation("reopen", automation({node_entry("a", "Alpha", -300, -150), node_entry("b", "Bravo", 100, -150)}));
        // These are measured from the screen position of logical (0, 0), which takes the pan out
        // of them. Only so can they be compared with the second canvas, which starts centred
        // again.
        QPoint alpha_at, bravo_at;
        {
            auto canvas = make_canvas("reopen", read_automation("reopen"), QSize(900, 640));
            // A pan (never stored), then a drag of Alpha by (60, 40).
            QTest::keyPress(canvas.get(), Qt::Key_Space);
            send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(50, 50));
            send_mouse(canvas.get(), QEvent::MouseMove, QPointF(130, 20), Qt::NoButton, Qt::LeftButton);
            send_mouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(130, 20));
            QTest::keyRelease(canvas.get(), Qt::Key_Space);
            NodeWidget *alpha = canvas->nodes().value("a");
            send_mouse(alpha, QEvent::MouseButtonPress, QPointF(10, 10));
            send_mouse(alpha, QEvent::MouseMove, QPointF(70, 50), Qt::NoButton, Qt::LeftButton);
            send_mouse(alpha, QEvent::MouseButtonRelease, QPointF(70, 50));
            const QPoint origin = canvas->to_screen(QPointF(0, 0)).toPoint();
            alpha_at = alpha->pos() - origin;
            bravo_at = canvas->nodes().value("b")->pos() - origin;
        }
        // The first canvas ended with its block, so the places shown by this one come from what
        // was saved in the file.
        auto again = make_canvas("reopen", read_automation("reopen"), QSize(900, 640));
        QCOMPARE(again->scale, 1.0);
        QCOMPARE(again->offset, QPointF(450, 320));
        QCOMPARE(again->nodes().value("a")->pos(), QPoint(450, 320) + alpha_at);
        QCOMPARE(again->nodes().value("b")->pos(), QPoint(450, 320) + bravo_at);
        // (-300 + 60, -150 + 40): the drag is in the file, while the pan by (80, -30) has left no
        // trace in it.
        QCOMPARE(alpha_at, QPoint(-240, -110));
    }

    void pan_with_space_bar()
    {
        auto canvas = make_canvas("pan", automation({node_entry("n", "N", 0, 0)}));
        NodeWidget *node = canvas->nodes().value("n");
        const QPointF offset = canvas->offset;
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        QVERIFY(canvas->space_held);
        QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(50, 50));
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(80, 30), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(canvas->offset, offset + QPointF(30, -20));
        QCOMPARE(node->pos(), (offset + QPointF(30, -20)).toPoint());
        // The pan is measured from the press at (50, 50), so (90, 30) makes (40, -20) in all.
        // Adding that to the offset already moved by (30, -20) would give (70, -40).
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(90, 30), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(canvas->offset, offset + QPointF(40, -20));

        // Letting go of the space bar ends the pan although the button is down.
        QTest::keyRelease(canvas.get(), Qt::Key_Space);
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(200, 200), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(canvas->offset, offset + QPointF(40, -20));
        // Pressing the space bar again with the button still down does not resume the pan; that
        // takes a new mouse press. Otherwise the view would jump by the distance the mouse went in
        // between.
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(300, 300), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(canvas->offset, offset + QPointF(40, -20));
        send_mouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(300, 300));
        QVERIFY(!canvas->drag_start);
    }

    void losing_focus_lets_go_of_the_space_bar()
    {
        auto canvas = make_canvas("focus", {});
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        QVERIFY(canvas->space_held);
        // When another window becomes active while the bar is down, the key's release goes there
        // and not to the canvas. If space_held stayed set, the next plain drag would pan.
        QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(canvas.get(), &out);
        QVERIFY(!canvas->space_held);
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
        const QPointF offset = canvas->offset;
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(50, 50));
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(80, 30), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(canvas->offset, offset);
    }

    void auto_repeat_keeps_the_pan()
    {
        auto canvas = make_canvas("repeat", {});
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        // A key held down can send repeated pairs of release and press, and the last argument
        // marks this release as one of those. Acting on it would break off the pan while the bar
        // is still down.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(canvas.get(), &release);
        QVERIFY(canvas->space_held);
    }

    void move_without_space_does_not_pan()
    {
        auto canvas = make_canvas("pan", {});
        const QPointF offset = canvas->offset;
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(50, 50));
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(80, 30), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(canvas->offset, offset);
    }

    void view_is_not_saved()
    {
        write_automation("view", automation({node_entry("n", "N", 5, 5)}));
        const QByteArray before = file_bytes("view");
        auto canvas = make_canvas("view", read_automation("view"));
        // The wheel changes the scale and the pan the offset, yet the file has to stay the same to
        // the byte.
        send_wheel(canvas.get(), QPointF(10, 10), 120);
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(50, 50));
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(80, 30), Qt::NoButton, Qt::LeftButton);
        send_mouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(80, 30));
        QCOMPARE(file_bytes("view"), before);
    }

    // The readout's text is repainted alone as the mouse moves: a longer text
    // and then a shorter one leave nothing of the one before, and the curve
    // under the readout stays whole.
    void readout_text_follows_the_mouse()
    {
        auto canvas = make_canvas("readout text",
                                  automation({node_entry("a", "A", -3800, 2200), node_entry("b", "B", 3000, 2600)},
                                             {connection_entry("a", "output", "b", "input")}));
        // At scale 0.1 the nodes stand at screen (20, 520) and (700, 560), so the curve between
        // them runs along the bottom of the window.
        canvas->scale = 0.1;
        canvas->offset = QPointF(400, 300);
        canvas->update_all_node_positions();
        // The curve runs through the readout's strip.
        QVERIFY(canvas->connections().first()->drawn_rect().intersects(canvas->readout_rect()));
        QCOMPARE(window_shows(canvas.get()), full_repaint(canvas.get()));
        // Short, long, short again, then a pan (the text moves with the window).
        for (const QPoint &at : {QPoint(400, 300), QPoint(1, 598), QPoint(420, 290), QPoint(3, 5)}) {
            QCursor::setPos(canvas->mapToGlobal(at));
            if (canvas->mapFromGlobal(QCursor::pos()) != at)
                QSKIP("the platform does not move the mouse cursor");
            send_mouse(canvas.get(), QEvent::MouseMove, at, Qt::NoButton);
            QCOMPARE(window_shows(canvas.get()), full_repaint(canvas.get()));
        }
        canvas->setFocus();
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(3, 5));
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(9, -2), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(window_shows(canvas.get()), full_repaint(canvas.get()));
        send_mouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(9, -2));
        QTest::keyRelease(canvas.get(), Qt::Key_Space);
    }

    void far_node_widgets_come_with_the_view_data()
    {
        QTest::addColumn<QString>("gesture");
        for (const char *gesture : {"pan", "wheel zoom", "fit", "moved in the document", "resize"})
            QTest::newRow(gesture) << QString::fromLatin1(gesture);
    }
    // A node far out of view has its widgets put away; whatever brings it
    // near the view shows them again, and the window shows what a full
    // repaint draws.
    void far_node_widgets_come_with_the_view()
    {
        QFETCH(QString, gesture);
        auto canvas = make_canvas("far widgets",
                                  automation({node_entry("near", "Near", 0, 0), node_entry("edge", "Edge", 700, 0),
                                              node_entry("far", "Far", 1500, 100)},
                                             {connection_entry("near", "output", "far", "input")}));
        NodeWidget *near = canvas->nodes().value("near");
        NodeWidget *edge = canvas->nodes().value("edge");
        NodeWidget *far = canvas->nodes().value("far");
        // isHidden() tells a widget's own state, whether or not its window is on screen. The ports
        // are placed in the canvas's coordinates and reach beyond the node, so all three widgets
        // are asked.
        auto shown = [](const NodeWidget *n) {
            return !n->isHidden() && !n->input_port->isHidden() && !n->output_port->isHidden();
        };
        auto put_away = [](const NodeWidget *n) {
            return n->isHidden() && n->input_port->isHidden() && n->output_port->isHidden();
        };
        // Beyond the window but close to it, a widget stays: the next pan brings it in.
        QCOMPARE(edge->x(), 1100);
        // In a window 800 wide, near is at x 400, edge at 1100 and far at 1900. The distance up to
        // which widgets are kept lies between the last two.
        QVERIFY(shown(near) && shown(edge));
        QVERIFY(put_away(far));
        QVERIFY(!canvas->drawing_node_looks());
        if (gesture == QLatin1String("pan")) {
            canvas->setFocus();
            QTest::keyPress(canvas.get(), Qt::Key_Space);
            // Two drags of 600 to the left, since 1200 is more than the window's width. far comes
            // from x 1900 to 700, and near goes from 400 to -800.
            for (int i = 0; i < 2; ++i) {
                send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(700, 300));
                send_mouse(canvas.get(), QEvent::MouseMove, QPointF(100, 300), Qt::NoButton, Qt::LeftButton);
                send_mouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(100, 300));
            }
            QTest::keyRelease(canvas.get(), Qt::Key_Space);
            QCOMPARE(far->pos(), QPoint(700, 400));
            // The first node went the other way, out of reach.
            QVERIFY(put_away(near));
        } else if (gesture == QLatin1String("wheel zoom")) {
            // Ten steps out bring the scale to about 0.386. Measured from the mouse at x = 0,
            // far's 1900 pixels shrink to about 733, inside the window. The scale is still large
            // enough for the nodes to be shown as widgets, as checked below.
            for (int i = 0; i < 10; ++i)
                send_wheel(canvas.get(), QPointF(0, 300), -120);
            QVERIFY(canvas->rect().intersects(far->geometry()));
            QVERIFY(!canvas->drawing_node_looks());
        } else if (gesture == QLatin1String("fit")) {
            canvas->fit_all_nodes();
        } else if (gesture == QLatin1String("moved in the document")) {
            // The view does not change here: logical (100, 100) plus the offset (400, 300) is
            // (500, 400). The canvas has to show the widgets again because of the document's
            // change alone.
            canvas->document()->move_node("far", QPointF(100, 100), 0, false);
            QCOMPARE(far->pos(), QPoint(500, 400));
        } else {
            canvas->resize(2000, 600);
        }
        QVERIFY(shown(far));
        QTRY_COMPARE(window_shows(canvas.get()), full_repaint(canvas.get()));
    }

    // A dragged node keeps its widget however far the mouse takes it (the
    // widget holds the mouse), and so does a node whose title is being edited.
    void dragged_and_edited_nodes_keep_their_widgets()
    {
        auto canvas = make_canvas("keep widgets", automation({node_entry("a", "A", 0, 0), node_entry("b", "B", -200, -200)}));
        NodeWidget *a = canvas->nodes().value("a");
        NodeWidget *b = canvas->nodes().value("b");
        send_mouse(a, QEvent::MouseButtonPress, QPointF(20, 20));
        QVERIFY(a->is_dragging);
        // The node goes 3000 - 20 = 2980 pixels to the right, from x 400 to 3380, well past the
        // 800 pixels of the window and the margin around it.
        send_mouse(a, QEvent::MouseMove, QPointF(3000, 20), Qt::NoButton, Qt::LeftButton);
        QVERIFY(a->x() > canvas->width() + CanvasWidget::NEAR_VIEW_MARGIN);
        QVERIFY(!a->isHidden());
        // Let go there, it is put away.
        send_mouse(a, QEvent::MouseButtonRelease, QPointF(20, 20));
        QVERIFY(!a->is_dragging);
        QVERIFY(a->isHidden());
        canvas->document()->move_node("a", QPointF(0, 0), 0, false);
        QVERIFY(!a->isHidden());

        canvas->select_node(b);
        b->start_title_editing();
        QVERIFY(b->is_editing);
        // Puts both nodes 5000 pixels further right, out of reach. a is there for comparison: not
        // being edited, it is put away at once, while b stays until its editing ends.
        canvas->offset += QPointF(5000, 0);
        canvas->update_all_node_positions();
        QVERIFY(!b->isHidden());
        QVERIFY(a->isHidden());
        b->finish_title_editing();
        QVERIFY(b->isHidden());
    }

    void full_repaint_paints()
    {
        auto canvas = make_canvas("paint", automation({node_entry("a", "A", -200, 0), node_entry("b", "B", 100, 0)},
                                                       {connection_entry("a", "output", "b", "input")}));
        const QImage image = canvas->grab().toImage();
        // Background, and gold where the connection runs between the two ports.
        QCOMPARE(shown_pixel(image, QPointF(5, 5)), QColor(0x20, 0x20, 0x20));
        const QPoint from = canvas->nodes().value("a")->output_port->geometry().center();
        const QPoint to = canvas->nodes().value("b")->input_port->geometry().center();
        // Both nodes are at the same height, so the curve is a level line and passes through the
        // point halfway between the two ports.
        const QPoint mid = (from + to) / 2;
        QCOMPARE(shown_pixel(image, mid), QColor(0xFF, 0xD7, 0x00));
    }
};

QTEST_MAIN(TestCanvasView)
#include "tst_canvas_view.moc"
