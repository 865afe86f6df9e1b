#pragma once
// One of a node's two connection points, drawn as a small circle; a click on it
// starts or completes a connection on the canvas.

#include <QColor>
#include <QString>
#include <QWidget>

class NodeWidget;
class QPainter;

class PortWidget final : public QWidget {
    Q_OBJECT
public:
    // parent is the canvas (so the port may stand half outside its node); type is "input" or "output".
    PortWidget(QWidget *parent, NodeWidget *node, const QString &type);

    QString type;
    NodeWidget *node = nullptr;
    int radius = 10;
    QColor default_color{0xD1, 0xD1, 0xD1};
    QColor hover_color{0xFF, 0xFF, 0xFF};
    QColor clicked_color{0xFF, 0xD7, 0x00};
    QColor color = default_color;
    bool is_hovered = false;
    bool is_pressed = false;

    // Paints a port's dot filling rect, as the widget does (the canvas draws it so too).
    static void paint_dot(QPainter &painter, const QRectF &rect, const QColor &color);

signals:
    void clicked(PortWidget *port);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
