// Zoomed far out the canvas draws the nodes itself: they still show where
// they are, take clicks and drags as their widgets do, and curves brought
// into view are drawn.
#include "canvas_test_util.h"

#include "canvasmanager/connection.h"

#include <QLabel>
#include <QtTest>

using namespace canvas_test;

namespace {
const QColor BODY(34, 34, 34);
const QColor PORT(0xD1, 0xD1, 0xD1);

// Sets the fields directly, so the node positions have to be updated afterwards. The default
// offset puts the logical origin in the middle of an 800 x 600 view.
void zoom_to(CanvasWidget *canvas, double scale, QPointF offset = {400, 300})
{
    canvas->scale = scale;
    canvas->offset = offset;
    canvas->update_all_node_positions();
}

// Paints the canvas anew on each call, so the colour reflects its present state.
QColor pixel_at(CanvasWidget *canvas, QPointF at) { return shown_pixel(canvas->grab().toImage(), at); }

void click(CanvasWidget *canvas, QPointF at)
{
    send_mouse(canvas, QEvent::MouseButtonPress, at);
    send_mouse(canvas, QEvent::MouseButtonRelease, at);
}

// Ranges instead of one exact colour, as the edge of a smooth stroke blends with what lies behind
// it.
bool near_gold(const QColor &c) { return c.red() > 200 && c.green() > 150 && c.blue() < 90; }
} // namespace

class TestCanvasFarZoom : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test and every data row, so stored automations and dialog answers do not
    // carry over.
    void init()
    {
        clear_automations();
        DialogProvider::set_handler({});
    }

    void nodes_are_drawn_where_their_widgets_were()
    {
        // B overlaps A's right part at this scale, as its widget would.
        auto canvas = make_canvas("far", automation({node_entry("a", "A", 0, 0), node_entry("b", "B", 600, 0)}));
        NodeWidget *a = canvas->nodes().value("a");
        NodeWidget *b = canvas->nodes().value("b");
        zoom_to(canvas.get(), 0.2);
        QVERIFY(canvas->drawing_node_looks());
        // The widgets are hidden but keep their geometry, which the checks below use to find where
        // each node must be drawn.
        QVERIFY(a->isHidden() && a->input_port->isHidden() && b->isHidden() && b->output_port->isHidden());
        QCOMPARE(a->pos(), QPoint(400, 300));
        // 400 + 600 * 0.2 = 520. Only positions follow the scale, not the nodes' size, so B starts
        // 120 px right of A and covers part of it.
        QCOMPARE(b->pos(), QPoint(520, 300));

        const QImage image = canvas->grab().toImage();
        QCOMPARE(shown_pixel(image, a->pos() + QPoint(60, 80)), BODY);    // A's body, left of B
        QCOMPARE(shown_pixel(image, b->pos() + QPoint(170, 80)), BODY);   // B's body
        QCOMPARE(shown_pixel(image, a->input_port->geometry().center()), PORT);
        QCOMPARE(shown_pixel(image, b->output_port->geometry().center()), PORT);
        // A point above and left of A shows plain background, so the drawing does not spill beyond
        // the node.
        QCOMPARE(shown_pixel(image, a->pos() - QPoint(33, 33)), canvas->bg_color);
        // B's title, in white, over its body.
        bool white = false;
        // Searches the row at half height for any light pixel, so the check does not depend on
        // where the font puts its strokes.
        for (int x = 0; x < NodeWidget::WIDTH && !white; ++x)
            white = shown_pixel(image, b->pos() + QPoint(x, NodeWidget::HEIGHT / 2)).lightness() > 200;
        QVERIFY(white);

        // Zoomed back in, the widgets show again.
        zoom_to(canvas.get(), 1.0);
        QVERIFY(!canvas->drawing_node_looks());
        QVERIFY(a->isVisible() && a->input_port->isVisible() && b->isVisible() && b->output_port->isVisible());
    }

    void click_selects_and_drag_moves_a_drawn_node()
    {
        auto canvas = make_canvas("drag", automation({node_entry("a", "A", 0, 0), node_entry("b", "B", 600, 0)}));
        NodeWidget *a = canvas->nodes().value("a");
        NodeWidget *b = canvas->nodes().value("b");
        zoom_to(canvas.get(), 0.2);
        // A press on A's part that B leaves free goes to A, as it did to its widget.
        const QPointF at = QPointF(a->pos()) + QPointF(20, 20);
        // 20 px from A's left edge is well short of B, which begins at 120 px.
        QCOMPARE(canvas->drawn_item_at(at), static_cast<QWidget *>(a));
        send_mouse(canvas.get(), QEvent::MouseButtonPress, at);
        QCOMPARE(canvas->selected_node, a);
        // A selected node gets its real widget back, x button included, while B remains drawn by
        // the canvas.
        QVERIFY(a->selected && a->isVisible() && a->delete_button->isVisible());
        QVERIFY(b->isHidden());
        send_mouse(canvas.get(), QEvent::MouseMove, at + QPointF(30, 10), Qt::NoButton, Qt::LeftButton);
        send_mouse(canvas.get(), QEvent::MouseButtonRelease, at + QPointF(30, 10));
        // The drag of (30, 10) px is divided by the scale: 30 / 0.2 = 150 and 10 / 0.2 = 50.
        QCOMPARE(a->logical_pos(), QPointF(150, 50));
        QCOMPARE(read_automation("drag").value("nodes").as_array()[0].as_object().value("position"),
                 JsonValue(JsonArray{std::int64_t(150), std::int64_t(50)}));

        // A press on empty canvas lets A go: its widget hides, the canvas draws it again.
        click(canvas.get(), QPointF(50, 50));
        QVERIFY(!a->selected && a->isHidden());
        QCOMPARE(canvas->drawn_item_at(QPointF(a->pos()) + QPointF(20, 20)), static_cast<QWidget *>(a));
    }

    void clicks_on_drawn_ports_connect_nodes()
    {
        // At scale 0.2 B lies 300 px right of A, which leaves the ports and the curve between them
        // uncovered.
        auto canvas = make_canvas("ports", automation({node_entry("a", "A", 0, 0), node_entry("b", "B", 1500, 0)}));
        NodeWidget *a = canvas->nodes().value("a");
        NodeWidget *b = canvas->nodes().value("b");
        zoom_to(canvas.get(), 0.2);
        const QPointF out = QRectF(a->output_port->geometry()).center();
        QCOMPARE(canvas->drawn_item_at(out), static_cast<QWidget *>(a->output_port));
        click(canvas.get(), out);
        // The first port click only starts the connection; the second, on the other node,
        // completes and stores it.
        QVERIFY(canvas->pending_connection);
        click(canvas.get(), QRectF(b->input_port->geometry()).center());
        QVERIFY(!canvas->pending_connection);
        QCOMPARE(canvas->connections().size(), 1);
        QCOMPARE(read_automation("ports").value("connections").as_array().size(), size_t(1));
        // The curve shows between the nodes.
        const QPointF middle = canvas->connections().first()->path().pointAtPercent(0.5);
        QVERIFY(near_gold(pixel_at(canvas.get(), middle)));
    }

    void a_run_mark_keeps_the_widget_shown()
    {
        auto canvas = make_canvas("mark", automation({node_entry("a", "A", 0, 0)}));
        NodeWidget *a = canvas->nodes().value("a");
        zoom_to(canvas.get(), 0.2);
        QVERIFY(a->isHidden());
        // A child of the node is visible only while the node is, so showing the mark has to bring
        // the hidden widget back.
        auto *mark = new QLabel(QStringLiteral("Done in 0.10 s"), a);
        mark->show();
        QVERIFY(a->isVisible() && mark->isVisible());
        delete mark;
        // Checked right after the deletion, with no event processing between: the node must hide
        // at once.
        QVERIFY(a->isHidden());
    }

    void curve_outside_the_view_is_drawn_once_scrolled_in_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1") << 1.0;
        QTest::newRow("far out") << 0.2;
    }
    void curve_outside_the_view_is_drawn_once_scrolled_in()
    {
        QFETCH(double, scale);
        auto canvas = make_canvas("scroll", automation({node_entry("a", "A", 20000, 0), node_entry("b", "B", 22000, 900)},
                                                       {connection_entry("a", "output", "b", "input")}));
        // With the default offset the nodes begin at x = 20400 at scale 1 and x = 4400 at scale
        // 0.2, both far right of the 800 px view.
        zoom_to(canvas.get(), scale);
        (void)canvas->grab(); // painted once with the curve far outside
        // Brings logical (21000, 450), halfway between the node positions, to (400, 300). At scale
        // 0.2 the offset becomes -3800 in x, which puts A at 200 and B at 600.
        zoom_to(canvas.get(), scale, QPointF(400 - 21000 * scale, 300 - 450 * scale));
        const QPointF middle = canvas->connections().first()->path().pointAtPercent(0.5);
        // Confirms that the middle is in view before its colour is read.
        QVERIFY(canvas->rect().contains(middle.toPoint()));
        QVERIFY(near_gold(pixel_at(canvas.get(), middle)));
    }
};

QTEST_MAIN(TestCanvasFarZoom)
#include "tst_canvas_far_zoom.moc"
