// Connecting ports by two clicks: the refusal rules and their console lines,
// direction, the pending curve, the curve's shape and how curves follow nodes.
#include "../canvasmanager/canvas_test_util.h"

#include "canvasmanager/connection.h"

#include <QPainter>
#include <QScreen>
#include <QtTest>
#include <algorithm>
#include <cmath>

using namespace canvas_test;

namespace {
// Two nodes at the same height, a to the left of b, with no connection between them.
JsonObject two_nodes() { return automation({node_entry("a", "A", -300, -150), node_entry("b", "B", 100, -150)}); }

// Takes a node id and a port joined by a dot, such as a.out. Anything but in after the dot means
// the output port, and the node must exist, because value() gives null for an unknown id.
PortWidget *port_named(CanvasWidget *canvas, const QString &which)
{
    const QStringList parts = which.split('.');
    NodeWidget *node = canvas->nodes().value(parts[0]);
    return parts[1] == "in" ? node->input_port : node->output_port;
}

// Sends a press and a release to the port widget itself, so the click takes the same way through
// the port as a user's.
void click_port(PortWidget *port) { QTest::mouseClick(port, Qt::LeftButton, {}, port_centre(port)); }

// Uses an absolute tolerance, which also works for coordinates at zero. A failed check returns
// only from this helper: the test is marked as failed, but its following lines still run.
void compare_points(const QPointF &a, const QPointF &b)
{
    QVERIFY2(std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9,
             qPrintable(QString("(%1, %2) != (%3, %4)").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y())));
}
} // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and before each data row, so rows that use the same file
    // name do not see each other's results.
    void init() { start_clean(); }

    void two_clicks_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<JsonArray>("saved"); // empty: the file is not written
        QTest::newRow("output to input") << "a.out" << "b.in" << ""
                                         << JsonArray{connection_entry("a", "output", "b", "input")};
        // The port clicked first is saved as the start even when it is an input; the pair is not
        // turned round to run from output to input.
        QTest::newRow("input to output keeps the click order")
            << "b.in" << "a.out" << "" << JsonArray{connection_entry("b", "input", "a", "output")};
        // A second click on the same port drops the connection silently, unlike the refusals
        // below, which print a line.
        QTest::newRow("same port again") << "a.out" << "a.out" << "" << JsonArray{};
        // The two ports differ in type, so only the rule about the node can refuse this pair. The
        // rows with two outputs or two inputs use different nodes, so there only the rule about
        // the type can.
        QTest::newRow("same node") << "a.out" << "a.in"
                                   << "Invalid connection: Cannot connect ports on the same node.\n" << JsonArray{};
        QTest::newRow("same node, input first") << "b.in" << "b.out"
                                                << "Invalid connection: Cannot connect ports on the same node.\n"
                                                << JsonArray{};
        QTest::newRow("two outputs") << "a.out" << "b.out"
                                     << "Invalid connection: Cannot connect ports of same type.\n" << JsonArray{};
        QTest::newRow("two inputs") << "a.in" << "b.in"
                                    << "Invalid connection: Cannot connect ports of same type.\n" << JsonArray{};
    }
    void two_clicks()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, printed);
        QFETCH(JsonArray, saved);
        write_automation("connect", two_nodes(), 2);
        // The file is compared by its bytes, so a refused connection that still rewrote it in
        // another layout would show up.
        const QByteArray before = file_bytes("connect");
        auto canvas = make_canvas("connect", read_automation("connect"));
        // Capturing starts once the canvas is loaded, so only what the clicks print is compared.
        StdoutCapture out;
        click_port(port_named(canvas.get(), first));
        // The first click on its own opens a pending connection and remembers its port; the second
        // click decides what becomes of it.
        QVERIFY(canvas->pending_connection);
        QCOMPARE(canvas->connection_start_port, port_named(canvas.get(), first));
        click_port(port_named(canvas.get(), second));
        QCOMPARE(out.finish(), printed);
        // Whether accepted or refused, the second click ends the pending state, so the next click
        // starts afresh.
        QVERIFY(!canvas->pending_connection);
        QVERIFY(!canvas->connection_start_port);
        QCOMPARE(canvas->connections().size(), qsizetype(saved.size()));
        if (saved.empty()) {
            QCOMPARE(file_bytes("connect"), before);
        } else {
            // An accepted connection is in the file as soon as the click returns, with no separate
            // save.
            QCOMPARE(read_automation("connect").value("connections"), JsonValue(saved));
            BezierConnection *c = canvas->connections().first();
            QCOMPARE(c->start_port, port_named(canvas.get(), first));
            QCOMPARE(c->end_port, port_named(canvas.get(), second));
            QVERIFY(c->_finalized);
        }
    }

    void repeated_and_shared_connections_are_kept()
    {
        auto canvas = make_canvas("many", automation({node_entry("a", "A", -300, -150), node_entry("b", "B", 100, -150),
                                                      node_entry("c", "C", 100, 100)}));
        // The same pair is connected twice, and the file must hold two equal entries: duplicates
        // are neither refused nor merged.
        for (int i = 0; i < 2; ++i) {
            click_port(port_named(canvas.get(), "a.out"));
            click_port(port_named(canvas.get(), "b.in"));
        }
        // One output may feed several inputs, so a.out is used a third time with another target.
        click_port(port_named(canvas.get(), "a.out"));
        click_port(port_named(canvas.get(), "c.in"));
        // A cycle back to a.
        click_port(port_named(canvas.get(), "b.out"));
        click_port(port_named(canvas.get(), "a.in"));
        // The entries stand in the order in which they were clicked. The array is compared as a
        // whole, so another order would fail as well.
        QCOMPARE(read_automation("many").value("connections"),
                 JsonValue(JsonArray{connection_entry("a", "output", "b", "input"),
                                     connection_entry("a", "output", "b", "input"),
                                     connection_entry("a", "output", "c", "input"),
                                     connection_entry("b", "output", "a", "input")}));
    }

    // Follows one pending curve from the first click through a mouse move to its cancelling.
    void pending_curve_follows_the_mouse()
    {
        auto canvas = make_canvas("pending", two_nodes());
        PortWidget *start = port_named(canvas.get(), "a.out");
        click_port(start);
        BezierConnection *pending = canvas->pending_connection.get();
        QVERIFY(pending->path().isEmpty()); // nothing drawn before the mouse moves
        // The move is sent with no button held, because between the two clicks the user does not
        // drag.
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(500, 420), Qt::NoButton, Qt::NoButton);
        QCOMPARE(*pending->end_point, QPointF(500, 420));
        const QPainterPath path = pending->path();
        // Element 0 of the path is the start and element 3 the end; 1 and 2 are the control
        // points. The offset of nine pixels each way leads from the port's corner to its centre.
        compare_points(path.elementAt(0), QPointF(start->geometry().topLeft() + QPoint(9, 9)));
        compare_points(path.elementAt(3), QPointF(500, 420));
        // A press on a node leaves it pending; a press on the empty canvas cancels it.
        send_mouse(canvas->nodes().value("b"), QEvent::MouseButtonPress, QPointF(30, 30));
        send_mouse(canvas->nodes().value("b"), QEvent::MouseButtonRelease, QPointF(30, 30));
        QVERIFY(canvas->pending_connection);
        // The middle button is used here, so cancelling is not tied to the left one.
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(700, 550), Qt::MiddleButton);
        QVERIFY(!canvas->pending_connection);
        QVERIFY(canvas->connections().isEmpty());
    }

    // Here the events go to the canvas and not to the port widgets, so the canvas itself must find
    // the port under the position.
    void canvas_press_on_a_port_position_counts_as_a_click()
    {
        auto canvas = make_canvas("atport", two_nodes());
        PortWidget *out = port_named(canvas.get(), "a.out");
        PortWidget *in = port_named(canvas.get(), "b.in");
        QCOMPARE(canvas->get_port_at(QPointF(out->geometry().center())), out);
        // The corner of the port's rectangle belongs to the port, not just the area round its
        // centre.
        QCOMPARE(canvas->get_port_at(QPointF(in->geometry().topLeft())), in);
        QCOMPARE(canvas->get_port_at(QPointF(5, 5)), nullptr);
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(out->geometry().center()));
        QCOMPARE(canvas->connection_start_port, out);
        // Two presses complete the connection; no release is sent in between, so the canvas must
        // act on the press.
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(in->geometry().center()));
        QCOMPARE(canvas->connections().size(), 1);
    }

    void completing_at_no_port_cancels()
    {
        write_automation("noport", two_nodes(), 2);
        const QByteArray before = file_bytes("noport");
        auto canvas = make_canvas("noport", read_automation("noport"));
        // Calls the handler directly and so opens the same pending state as a real click, without
        // going through mouse events.
        canvas->handle_port_click(port_named(canvas.get(), "a.out"));
        // Null stands for a spot without a port. It must clear the pending state, add nothing and
        // leave the file alone.
        canvas->complete_connection(nullptr);
        QVERIFY(!canvas->pending_connection);
        QVERIFY(!canvas->connection_start_port);
        QVERIFY(canvas->connections().isEmpty());
        QCOMPARE(file_bytes("noport"), before);
    }

    // Both control points lie at the middle x, the first at the start's height and the second at
    // the end's. From (100, 100) to (300, 200) the middle is 200, giving (200, 100) and (200,
    // 200).
    void control_points_data()
    {
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("end");
        QTest::addColumn<QPointF>("c1");
        QTest::addColumn<QPointF>("c2");
        QTest::newRow("left to right") << QPointF(100, 100) << QPointF(300, 200) << QPointF(200, 100) << QPointF(200, 200);
        // The same ends swapped: the middle x is again 200, so the curve keeps its shape and does
        // not loop outwards when it runs to the left.
        QTest::newRow("right to left") << QPointF(300, 200) << QPointF(100, 100) << QPointF(200, 200) << QPointF(200, 100);
        // With equal x the control points fall on the ends themselves, and the curve becomes a
        // straight line.
        QTest::newRow("vertical") << QPointF(50, 0) << QPointF(50, 80) << QPointF(50, 0) << QPointF(50, 80);
    }
    void control_points()
    {
        QFETCH(QPointF, start);
        QFETCH(QPointF, end);
        QFETCH(QPointF, c1);
        QFETCH(QPointF, c2);
        const QPainterPath path = BezierConnection::curve(start, end);
        // A painter path stores a cubic curve as three elements, so the move to the start plus one
        // curve makes four.
        QCOMPARE(path.elementCount(), 4);
        QVERIFY(path.elementAt(1).type == QPainterPath::CurveToElement);
        compare_points(path.elementAt(0), start);
        compare_points(path.elementAt(1), c1);
        compare_points(path.elementAt(2), c2);
        compare_points(path.elementAt(3), end);
    }

    // Each end is an offset from the start port's position, not a place on the canvas.
    void curve_passes_through_the_areas_it_reaches_data()
    {
        QTest::addColumn<QPointF>("end");
        // The start is the output port of a node at the canvas's origin.
        QTest::newRow("forward S") << QPointF(900, 400);
        QTest::newRow("backward S") << QPointF(-700, 350);
        // The only row whose ends are more than 1000 pixels apart, about 2657, and so the only one
        // that reaches the check on the share of skipped tiles.
        QTest::newRow("upward, long") << QPointF(2500, -900);
        QTest::newRow("steep") << QPointF(30, 700);
        QTest::newRow("level") << QPointF(600, 0);
        QTest::newRow("upright") << QPointF(0, 500);
    }
    // Painting skips a curve in an area when may_pass_through says no: it
    // never says so where the curve comes, and says so over most of a long
    // curve's hull that the curve does not cross.
    void curve_passes_through_the_areas_it_reaches()
    {
        QFETCH(QPointF, end);
        CanvasWidget canvas("pass", automation({node_entry("a", "A", 0, 0)}));
        BezierConnection c(canvas.nodes().value("a")->output_port, &canvas);
        // The position comes back as an optional, empty for a null port; the start port is set
        // here, so it can be read directly.
        const QPointF start = *c.get_port_pos(c.start_port);
        c.set_end_point(start + end);
        // Points along the flattened curve, a quarter of a pixel apart.
        QList<QPointF> along;
        const QPolygonF polygon = c.polygon();
        // The loops below start at index 1 and look one point back, and last() needs a point to
        // return.
        QVERIFY(polygon.size() >= 2);
        for (qsizetype i = 1; i < polygon.size(); ++i) {
            const QPointF a = polygon[i - 1], b = polygon[i];
            // Four steps per pixel, rounded up: a run of 10.1 pixels gets 41 steps. The minimum of
            // one keeps a run of length zero from dropping its point.
            const int steps = std::max(1, int(std::ceil(QLineF(a, b).length() * 4)));
            for (int k = 0; k < steps; ++k)
                along.append(a + (b - a) * (double(k) / steps));
        }
        // Each run leaves out its own end, because the next run begins there; the very last point
        // has to be added by hand.
        along.append(polygon.last());
        // The margin adds tiles that the curve does not touch, also round the level and upright
        // curves, whose own extent is flat in one direction.
        const QRectF hull = c.bounds().adjusted(-8, -8, 8, 8);
        int empty = 0, skipped = 0;
        for (double y = hull.top(); y < hull.bottom(); y += 7)
            for (double x = hull.left(); x < hull.right(); x += 7) {
                const QRectF tile(x, y, 7, 7);
                // Decides by brute force whether the curve comes through the tile. A corner cut
                // between two sampled points can be missed; the tile then counts as empty, which
                // is not a failure.
                const bool crossed = std::any_of(along.cbegin(), along.cend(), [&](const QPointF &p) {
                    return tile.contains(p);
                });
                // The two answers are judged differently. A no for a crossed tile fails at once,
                // while a yes for an empty one is allowed and merely counted. The comma in the
                // else branch raises empty before asking, so each uncrossed tile is counted
                // whatever the answer.
                if (crossed)
                    QVERIFY2(c.may_pass_through(tile), qPrintable(QStringLiteral("tile at %1, %2").arg(x).arg(y)));
                else if (++empty, !c.may_pass_through(tile))
                    ++skipped;
            }
        if (QLineF(start, start + end).length() > 1000)
            QVERIFY2(skipped * 2 > empty, qPrintable(QStringLiteral("%1 of %2 skipped").arg(skipped).arg(empty)));
        // The hull moved right by its own width and 50 pixels more has no part of the curve in it,
        // so here a no is required.
        QVERIFY(!c.may_pass_through(hull.translated(hull.width() + 50, 0)));
        // No run of the flattened curve is longer than MAX_RUN.
        for (qsizetype i = 1; i < polygon.size(); ++i)
            QVERIFY(QLineF(polygon[i - 1], polygon[i]).length() <= BezierConnection::MAX_RUN + 1e-9);
    }

    void finalize_needs_both_ports()
    {
        CanvasWidget canvas("final", two_nodes());
        BezierConnection c(canvas.nodes().value("a")->output_port, &canvas);
        c.set_end_point(QPointF(1, 2));
        // With no end port this call must change nothing: the connection stays unfinished and
        // keeps its loose end point.
        c.finalize();
        QVERIFY(!c._finalized);
        QCOMPARE(*c.end_point, QPointF(1, 2));
        c.end_port = canvas.nodes().value("b")->input_port;
        c.finalize();
        QVERIFY(c._finalized);
        // Once finalized, the end comes from the end port, so the loose point has to be gone.
        QVERIFY(!c.end_point);
        // Missing ports are answered with an empty result: no position for a null port, and an
        // empty path for a connection without a start.
        QVERIFY(!c.get_port_pos(nullptr));
        QVERIFY(BezierConnection(nullptr, &canvas).path().isEmpty());
    }

    void connections_follow_views_and_drags()
    {
        auto canvas = make_canvas("follow", automation({node_entry("a", "A", -300, -150), node_entry("b", "B", 100, 0)},
                                                        {connection_entry("a", "output", "b", "input")}));
        BezierConnection *c = canvas->connections().first();
        // Reads the ports' present geometry each time it is called, so the same check holds after
        // any change of view or node position.
        auto check = [&] {
            const QPainterPath path = c->path();
            compare_points(path.elementAt(0), QPointF(c->start_port->geometry().center()));
            compare_points(path.elementAt(3), QPointF(c->end_port->geometry().center()));
        };
        check();
        // Turns the wheel both ways and at different positions, so the ends are checked at a view
        // that is not simply the first one restored.
        send_wheel(canvas.get(), QPointF(123, 321), 120);
        send_wheel(canvas.get(), QPointF(500, 20), -120);
        send_wheel(canvas.get(), QPointF(500, 20), -120);
        check();
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(10, 10));
        // For a move Qt expects no causing button; the held left button goes in the last argument,
        // and without it this would not be a drag.
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(77, 33), Qt::NoButton, Qt::LeftButton);
        send_mouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(77, 33));
        QTest::keyRelease(canvas.get(), Qt::Key_Space);
        check();
        NodeWidget *b = canvas->nodes().value("b");
        // Moves only node b, by 70 and 50 pixels, so one end of the curve has to follow while the
        // other stays with node a.
        send_mouse(b, QEvent::MouseButtonPress, QPointF(20, 20));
        send_mouse(b, QEvent::MouseMove, QPointF(90, 70), Qt::NoButton, Qt::LeftButton);
        send_mouse(b, QEvent::MouseButtonRelease, QPointF(90, 70));
        check();
    }

    // A curve reaching far outside the visible area is drawn as its visible pieces;
    // inside the area they look like the whole curve.
    void clipped_curve_looks_like_the_whole_curve()
    {
        auto canvas = make_canvas("clip", automation({node_entry("a", "A", -3000, -900), node_entry("b", "B", 2500, 700)},
                                                      {connection_entry("a", "output", "b", "input")}));
        const BezierConnection *c = canvas->connections().first();
        const QRectF visible(0, 0, 800, 600);
        // Makes sure the case is a real one: the curve must reach beyond the visible area, or
        // clipping would have nothing to cut.
        QVERIFY(!visible.contains(c->path().controlPointRect()));
        // Draws the connection on black. A null area means the whole curve, otherwise just the
        // pieces that matter for that area.
        auto render = [&](const QRectF *area) {
            QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            QPainter painter(&image);
            c->draw(painter, area);
            return image;
        };
        const QImage whole = render(nullptr);
        const QImage clipped = render(&visible);
        int drawn = 0, differing = 0;
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                const QColor a = whole.pixelColor(x, y), b = clipped.pixelColor(x, y);
                drawn += a.red() > 0x80 ? 1 : 0;
                // A pixel counts as different only if red or green is off by more than 0x60, which
                // is 96 of 255, so slightly different smoothing at the curve's edges is let
                // through.
                differing += std::abs(a.red() - b.red()) > 0x60 || std::abs(a.green() - b.green()) > 0x60 ? 1 : 0;
            }
        }
        // Guards against comparing two black pictures: one lit pixel in each of the 800 columns
        // would not yet be enough.
        QVERIFY(drawn > 800);
        // Less than two per cent may differ: with 1000 drawn pixels, at most 19.
        QVERIFY2(differing * 50 < drawn, qPrintable(QString("%1 of %2").arg(differing).arg(drawn)));
    }

    // What is on screen (the window's backing store) after a drag and a pending move:
    // the partial repaints must cover the curves' old and new places.
    void screen_shows_curves_where_they_are()
    {
        auto canvas = make_canvas("screen", automation({node_entry("a", "A", -300, -150), node_entry("b", "B", 100, 0)},
                                                        {connection_entry("a", "output", "b", "input")}));
        BezierConnection *c = canvas->connections().first();
        // Works out the middle of the curve anew on each call, so after a drag it gives the new
        // place.
        auto mid = [&] { return c->path().pointAtPercent(0.5).toPoint(); };
        // Whether the curve's gold is on screen at p or right beside it.
        auto on_screen = [&](QPoint p) {
            // Takes a new picture for each call, so the retrying checks see later repaints.
            const QImage shot = window_shows(canvas.get());
            for (int dx = -1; dx <= 1; ++dx) {
                for (int dy = -1; dy <= 1; ++dy) {
                    // The picture is in device pixels while the point is in logical ones, hence
                    // the factor. Looking at the eight neighbours too makes up for rounding the
                    // curve's middle to a whole pixel.
                    const QColor c = shot.pixelColor((p + QPoint(dx, dy)) * shot.devicePixelRatio());
                    if (c.red() > 0xC0 && c.green() > 0x90 && c.blue() < 0x60)
                        return true;
                }
            }
            return false;
        };
        const bool gold = true;
        QTRY_COMPARE(on_screen(mid()), gold);
        // Has to be kept before the drag, because mid() follows the curve.
        const QPoint old_mid = mid();
        NodeWidget *b = canvas->nodes().value("b");
        send_mouse(b, QEvent::MouseButtonPress, QPointF(20, 20));
        send_mouse(b, QEvent::MouseMove, QPointF(20, 140), Qt::NoButton, Qt::LeftButton);
        send_mouse(b, QEvent::MouseButtonRelease, QPointF(20, 140));
        // If the middle had not moved, the old and the new place would be the same and the two
        // checks below would contradict each other.
        QVERIFY(mid() != old_mid);
        QTRY_COMPARE(on_screen(mid()), gold);
        // Looked at only after the curve has appeared at its new place, so the repaint has
        // happened and any gold left here is a trace that was not erased.
        QVERIFY(on_screen(old_mid) != gold);

        // The same for a pending curve, this time begun at an input port. It moves with the mouse
        // alone, so its repaints do not come from a node being dragged.
        click_port(canvas->nodes().value("a")->input_port);
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(40, 500), Qt::NoButton, Qt::NoButton);
        // Kept as a fixed point, since the next move changes the pending curve's path.
        const QPoint first = canvas->pending_connection->path().pointAtPercent(0.5).toPoint();
        QTRY_COMPARE(on_screen(first), gold);
        send_mouse(canvas.get(), QEvent::MouseMove, QPointF(20, 80), Qt::NoButton, Qt::NoButton);
        QTRY_COMPARE(on_screen(canvas->pending_connection->path().pointAtPercent(0.5).toPoint()), gold);
        QVERIFY(on_screen(first) != gold);
    }
};

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
