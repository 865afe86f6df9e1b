// The canvas's view: transform, zoom steps and clamps, placement of nodes,
// grid, coordinate readout, initial centring and panning with the space bar.
#include "canvas_test_util.h"

#include <QScreen>
#include <QtTest>

using namespace canvas_test;

class TestCanvasView : public QObject {
    Q_OBJECT
private slots:
    void init() { start_clean(); }

    void zoom_steps_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("expected");
        QTest::newRow("24 up") << 24 << 120 << std::pow(1.1, 24);
        QTest::newRow("25 up clamps to 10") << 25 << 120 << 10.0;
        QTest::newRow("40 up stays at 10") << 40 << 120 << 10.0;
        QTest::newRow("one down") << 1 << -120 << 1.0 / 1.1;
        QTest::newRow("24 down") << 24 << -120 << std::pow(1.0 / 1.1, 24);
        QTest::newRow("25 down clamps to 0.1") << 25 << -120 << 0.1;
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
        QTest::newRow("scale 2") << 2.0 << QPointF(400, 300) << QPointF(100, 50) << QPoint(600, 400);
        QTest::newRow("scale 0.1") << 0.1 << QPointF(400, 300) << QPointF(-1000, 500) << QPoint(300, 350);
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
        QCOMPARE(node->output_port->pos(), top_left + QPoint(169, 40));
    }

    void readout_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<QPointF>("mouse");
        QTest::addColumn<QString>("text");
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
        const QImage image = canvas->grab().toImage();

        // The pixel columns and rows of each line, as the line's thickness rounds them.
        const int thick = std::max(1, int(std::lround(std::max(1, int(1.0 / scale)) * scale)));
        const double half = (thick - 1) / 2.0;
        QList<bool> grid_column(canvas->width()), grid_row(canvas->height());
        for (const QLineF &line : canvas->grid_lines()) {
            const bool vertical = line.x1() == line.x2();
            const double at = vertical ? line.x1() * scale + offset.x() : line.y1() * scale + offset.y();
            QList<bool> &marks = vertical ? grid_column : grid_row;
            for (int i = int(std::floor(at - half)), end = i + thick; i < end; ++i)
                if (i >= 0 && i < marks.size())
                    marks[i] = true;
        }
        // Every pixel above the readout strip is grid or background, as its column and row say.
        const QColor grid = canvas->grid_color, background = canvas->bg_color;
        for (int y = 0; y < canvas->readout_rect().top(); ++y)
            for (int x = 0; x < canvas->width(); ++x) {
                const QColor expected = grid_column[x] || grid_row[y] ? grid : background;
                if (image.pixelColor(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, not %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(image.pixelColor(x, y).name(), expected.name())));
            }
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
        auto shown = [&canvas] { return canvas->screen()->grabWindow(canvas->winId()).toImage(); };
        const QImage before = shown();
        QCOMPARE(before, canvas->grab().toImage());

        const QList<QPointF> steps{{-340, -240}, {-200, -100}, {0, 0}, {120, -260}, {-360, 220}};
        for (const QPointF &to : steps) {
            canvas->update_node_position(QStringLiteral("a"), to, 1);
            QCoreApplication::processEvents();
        }
        const QImage after = shown();
        QVERIFY(after != before);
        QCOMPARE(after, canvas->grab().toImage());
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
        canvas->resize(600, 400);
        canvas->center_initial_view();
        QCOMPARE(canvas->offset, QPointF(500, 350));
    }

    void reopening_shows_nodes_where_they_were_left()
    {
        write_automation("reopen", automation({node_entry("a", "Alpha", -300, -150), node_entry("b", "Bravo", 100, -150)}));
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
        auto again = make_canvas("reopen", read_automation("reopen"), QSize(900, 640));
        QCOMPARE(again->scale, 1.0);
        QCOMPARE(again->offset, QPointF(450, 320));
        QCOMPARE(again->nodes().value("a")->pos(), QPoint(450, 320) + alpha_at);
        QCOMPARE(again->nodes().value("b")->pos(), QPoint(450, 320) + bravo_at);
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
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(90, 30), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(canvas->offset, offset + QPointF(40, -20));

        // Letting go of the space bar ends the pan although the button is down.
        QTest::keyRelease(canvas.get(), Qt::Key_Space);
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(200, 200), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(canvas->offset, offset + QPointF(40, -20));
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
        send_wheel(canvas.get(), QPointF(10, 10), 120);
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(50, 50));
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(80, 30), Qt::NoButton, Qt::LeftButton);
        send_mouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(80, 30));
        QCOMPARE(file_bytes("view"), before);
    }

    void full_repaint_paints()
    {
        auto canvas = make_canvas("paint", automation({node_entry("a", "A", -200, 0), node_entry("b", "B", 100, 0)},
                                                       {connection_entry("a", "output", "b", "input")}));
        const QImage image = canvas->grab().toImage();
        // Background, and gold where the connection runs between the two ports.
        QCOMPARE(image.pixelColor(5, 5), QColor(0x20, 0x20, 0x20));
        const QPoint from = canvas->nodes().value("a")->output_port->geometry().center();
        const QPoint to = canvas->nodes().value("b")->input_port->geometry().center();
        const QPoint mid = (from + to) / 2;
        QCOMPARE(image.pixelColor(mid), QColor(0xFF, 0xD7, 0x00));
    }
};

QTEST_MAIN(TestCanvasView)
#include "tst_canvas_view.moc"
