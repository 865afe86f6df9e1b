// A port's colours and states, and that its presses stay with it.
#include "../canvasmanager/canvas_test_util.h"

#include <QEnterEvent>
#include <QSignalSpy>
#include <QtTest>

using namespace canvas_test;

// Sends made-up mouse, enter and leave events straight to a port and compares its flags, its
// colour, its cursor and its clicked signal after each step. Some steps also grab the painted
// widget, because the colour field alone would not show that a repaint uses it.
class TestPortWidget : public QObject {
    Q_OBJECT
private slots:
    void init() { start_clean(); }
    // Takes away the dialog handler one test installs, so its answers do not reach the next test.
    void cleanup() { DialogProvider::set_handler({}); }

    void defaults()
    {
        CanvasWidget canvas("port", {});
        PortWidget *port = canvas.add_node("N", QPointF())->input_port;
        QCOMPARE(port->radius, 10);
        // Twice the radius, which puts the centre at pixel (10, 10), the one the grabs below look
        // at.
        QCOMPARE(port->size(), QSize(20, 20));
        QCOMPARE(port->default_color, QColor("#D1D1D1"));
        QCOMPARE(port->hover_color, QColor("#FFFFFF"));
        QCOMPARE(port->clicked_color, QColor("#FFD700"));
        QCOMPARE(port->color, port->default_color);
        QVERIFY(!port->is_hovered && !port->is_pressed);
    }

    void hover_press_release_cycle()
    {
        auto canvas = make_canvas("port", automation({node_entry("n", "N", 0, 0)}));
        PortWidget *port = canvas->nodes().value("n")->output_port;
        QSignalSpy clicked(port, &PortWidget::clicked);

        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), port->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(port, &enter);
        QVERIFY(port->is_hovered);
        QCOMPARE(port->color, port->hover_color);
        QCOMPARE(port->cursor().shape(), Qt::PointingHandCursor);

        send_mouse(port, QEvent::MouseButtonPress, QPointF(9, 9));
        QVERIFY(port->is_pressed);
        QCOMPARE(port->color, port->clicked_color);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().first().value<PortWidget *>(), port);
        QCOMPARE(port->grab().toImage().pixelColor(10, 10), QColor("#FFD700"));

        send_mouse(port, QEvent::MouseButtonRelease, QPointF(9, 9));
        QVERIFY(!port->is_pressed);
        // The pointer is still over the port after the release, so it goes back to the hover
        // colour and not to the default one.
        QCOMPARE(port->color, port->hover_color);

        send_mouse(port, QEvent::MouseButtonPress, QPointF(9, 9));
        // Leaving with the button held down must clear both flags. The release that follows comes
        // late and must not bring the hover colour back.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(port, &leave);
        QVERIFY(!port->is_hovered && !port->is_pressed);
        QCOMPARE(port->color, port->default_color);
        QCOMPARE(port->cursor().shape(), Qt::ArrowCursor);
        send_mouse(port, QEvent::MouseButtonRelease, QPointF(9, 9));
        QCOMPARE(port->color, port->default_color);
        QCOMPARE(port->grab().toImage().pixelColor(10, 10), QColor("#D1D1D1"));
    }

    void other_buttons_do_nothing_and_stay_with_the_port_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("right") << int(Qt::RightButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
    }
    void other_buttons_do_nothing_and_stay_with_the_port()
    {
        QFETCH(int, button);
        auto canvas = make_canvas("port", automation({node_entry("n", "N", 0, 0)}));
        PortWidget *port = canvas->nodes().value("n")->input_port;
        QSignalSpy clicked(port, &PortWidget::clicked);
        // Were the press to reach the canvas and raise its question, this answer would let it go
        // on, so the dialog history and the node count below would both give it away.
        answer_dialogs([](const DialogRequest &) { return text_answer("Created"); });
        send_mouse(port, QEvent::MouseButtonPress, QPointF(9, 9), Qt::MouseButton(button));
        QCOMPARE(clicked.count(), 0);
        QVERIFY(!port->is_pressed);
        QCOMPARE(port->color, port->default_color);
        // The canvas never saw the press: no "Create Node" question.
        QVERIFY(DialogProvider::history().isEmpty());
        QCOMPARE(canvas->nodes().size(), 1);
    }
};

QTEST_MAIN(TestPortWidget)
#include "tst_port_widget.moc"
