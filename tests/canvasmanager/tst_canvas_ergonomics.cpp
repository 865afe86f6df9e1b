// The editor's everyday handling: a held space bar pans for as long as it is
// held (auto-repeat included), connections are hit by their curve with a few
// pixels of tolerance, and the ports explain themselves in tool tips.
#include "canvas_test_util.h"

#include "automation_manager/connection.h"
#include "automation_manager/curve_hit.h"

#include <QtTest>

using namespace canvas_test;

namespace {

// What a keyboard sends while the space bar stays down: a release and a press,
// both marked as auto-repeated.
void repeat_space(QWidget *w)
{
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(w, &release);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(w, &press);
}

} // namespace

class TestCanvasErgonomics : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        clear_automations();
        DialogProvider::set_handler({});
    }

    // Holding the space bar and dragging 400 px over about 4 seconds, with the
    // keyboard repeating about every 30 ms, pans by 400 px; the press may come
    // before the mouse button or after it has been held for a while.
    void held_space_with_auto_repeat_pans_data()
    {
        QTest::addColumn<int>("repeats_before_press");
        QTest::newRow("space then button at once") << 0;
        QTest::newRow("space held for a while before the button") << 20;
    }
    void held_space_with_auto_repeat_pans()
    {
        QFETCH(int, repeats_before_press);
        auto canvas = make_canvas("held", automation({node_entry("n", "N", 0, 0)}));
        const QPointF offset = canvas->offset;
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        for (int i = 0; i < repeats_before_press; ++i)
            repeat_space(canvas.get());
        send_mouse(canvas.get(), QEvent::MouseButtonPress, QPointF(100, 100));
        // 4 s of 10 ms mouse moves of 1 px, a key repeat every third move.
        for (int step = 1; step <= 400; ++step) {
            send_mouse(canvas.get(), QEvent::MouseMove, QPointF(100 + step, 100), Qt::NoButton, Qt::LeftButton);
            if (step % 3 == 0)
                repeat_space(canvas.get());
            QVERIFY2(canvas->space_held, qPrintable(QString::number(step)));
        }
        QCOMPARE(canvas->offset, offset + QPointF(400, 0));
        QCOMPARE(canvas->nodes.value("n")->pos(), (offset + QPointF(400, 0)).toPoint());
        send_mouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(500, 100));
        QTest::keyRelease(canvas.get(), Qt::Key_Space);
        QVERIFY(!canvas->space_held);
    }

    void curve_hit_data()
    {
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("end");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("hit");
        const QPointF a(100, 100), b(300, 200);
        QTest::newRow("start") << a << b << a << true;
        QTest::newRow("end") << a << b << b << true;
        QTest::newRow("middle of the curve") << a << b << QPointF(200, 150) << true;
        QTest::newRow("a few pixels beside the middle") << a << b << QPointF(203, 148) << true;
        QTest::newRow("too far beside the middle") << a << b << QPointF(215, 140) << false;
        QTest::newRow("inside the bend, far from the curve") << a << b << QPointF(150, 180) << false;
        QTest::newRow("far away") << a << b << QPointF(500, 500) << false;
        const QPointF c(0, 50), d(200, 50);
        QTest::newRow("4 px beside a straight curve") << c << d << QPointF(100, 54) << true;
        QTest::newRow("7 px beside a straight curve") << c << d << QPointF(100, 57) << false;
        QTest::newRow("right to left") << b << a << QPointF(200, 150) << true;
    }
    void curve_hit()
    {
        QFETCH(QPointF, start);
        QFETCH(QPointF, end);
        QFETCH(QPointF, point);
        QFETCH(bool, hit);
        QCOMPARE(::curve_hit(BezierConnection::curve(start, end), point), hit);
        QVERIFY(!::curve_hit(QPainterPath(), point));
    }

    void ports_have_tool_tips()
    {
        auto canvas = make_canvas("tips", automation({node_entry("n", "N", 0, 0)}));
        NodeWidget *node = canvas->nodes.value("n");
        QVERIFY(node->input_port->toolTip().startsWith(QStringLiteral("Input port")));
        QVERIFY(node->output_port->toolTip().startsWith(QStringLiteral("Output port")));
    }
};

QTEST_MAIN(TestCanvasErgonomics)
#include "tst_canvas_ergonomics.moc"
