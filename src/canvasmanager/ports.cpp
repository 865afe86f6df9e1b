#include "canvasmanager/ports.h"

#include "utils/drawn_once.h"

#include <QMouseEvent>
#include <QPainter>

PortWidget::PortWidget(QWidget *parent, NodeWidget *node_, const QString &type_)
    : QWidget(parent), type(type_), node(node_)
{
    setFixedSize(2 * radius, 2 * radius);
    setToolTip(type == QLatin1String("input")
                   ? QStringLiteral("Input port: click it, then an output port of another node, to connect them")
                   : QStringLiteral("Output port: click it, then an input port of another node, to connect them"));
}

bool PortWidget::event(QEvent *event)
{
    // A port paints its dot itself: like its node, it carries no style of its
    // own and takes none from the application's style sheet (see NodeWidget::event).
    if (event->type() == QEvent::Polish)
        return true;
    return QWidget::event(event);
}

void PortWidget::paint_dot(QPainter &painter, const QRectF &rect, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(rect);
    painter.restore();
}

void PortWidget::paintEvent(QPaintEvent *)
{
    // Every port of a colour looks the same: its dot is filled once, then copied.
    const qreal dpr = devicePixelRatioF();
    const QRectF dot(0, 0, 2 * radius, 2 * radius);
    const QPixmap look =
        drawn_once(QStringLiteral("quorvel-port-%1-%2-%3").arg(color.rgba(), 0, 16).arg(radius).arg(dpr), dot.size(),
                   dpr, [&](QPainter &painter) { paint_dot(painter, dot, color); });
    QPainter painter(this);
    painter.drawPixmap(0, 0, look);
}

void PortWidget::enterEvent(QEnterEvent *)
{
    is_hovered = true;
    color = hover_color;
    setCursor(Qt::PointingHandCursor);
    update();
}

void PortWidget::leaveEvent(QEvent *)
{
    is_hovered = false;
    is_pressed = false;
    setCursor(Qt::ArrowCursor);
    color = default_color;
    update();
}

void PortWidget::mousePressEvent(QMouseEvent *event)
{
    // Presses on a port never reach the node or the canvas below it.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // The keyboard goes to the canvas (Escape cancels what this click starts).
    if (QWidget *canvas = parentWidget())
        canvas->setFocus(Qt::MouseFocusReason);
    is_pressed = true;
    color = clicked_color;
    update();
    emit clicked(this);
}

void PortWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    color = is_hovered ? hover_color : default_color;
    is_pressed = false;
    update();
}
