/*
 * Builds and paints a curve from a start port to a loose point or a second port. While pending,
 * path() ends at the point from set_end_point(); after end_port is assigned and finalize()
 * succeeds, it ends at that port's centre. draw() gets its geometry from path() and strokes only
 * the pieces near the visible area when the curve extends beyond it.
 */
#include "automation_manager/connection.h"

#include "automation_manager/ports.h"
#include "canvasmanager/canvas_widget.h"

#include <QPainter>

BezierConnection::BezierConnection(PortWidget *start_port_, CanvasWidget *canvas_)
    : start_port(start_port_), canvas(canvas_)
{
}

void BezierConnection::set_end_point(const QPointF &point) { end_point = point; }

void BezierConnection::finalize()
{
    // With either port missing the connection stays pending and keeps its loose end.
    if (!start_port || !end_port)
        return;
    end_point.reset();
    _finalized = true;
}

std::optional<QPointF> BezierConnection::get_port_pos(const PortWidget *port) const
{
    if (!port)
        return std::nullopt;
    const QPoint centre = port->rect().center();
    // A port nested inside a node needs mapping up through its parents; for a direct child of the
    // canvas, pos() is already in canvas coordinates.
    if (canvas && port->parentWidget() != canvas)
        return QPointF(port->mapTo(canvas, centre));
    return QPointF(port->pos() + centre);
}

QPainterPath BezierConnection::curve(const QPointF &start, const QPointF &end)
{
    // From (0, 0) to (200, 100), dx is 100 and the control points are (100, 0) and (100, 100); an
    // end to the left makes dx negative.
    const double dx = (end.x() - start.x()) * 0.5;
    QPainterPath path(start);
    path.cubicTo(QPointF(start.x() + dx, start.y()), QPointF(end.x() - dx, end.y()), end);
    return path;
}

QPainterPath BezierConnection::path() const
{
    if (!start_port)
        return {};
    std::optional<QPointF> end;
    if (_finalized && end_port)
        end = get_port_pos(end_port);
    else if (end_point)
        end = end_point;
    if (!end)
        return {};
    return curve(*get_port_pos(start_port), *end);
}

namespace {
// The pieces of a curve that cross area, as one path of line runs: stroking a
// long curve costs in proportion to its whole length, most of it off screen.
QPainterPath visible_part(const QPainterPath &curve, const QRectF &area)
{
    QPainterPath pieces;
    for (const QPolygonF &polygon : curve.toSubpathPolygons()) {
        bool open = false;
        for (qsizetype i = 1; i < polygon.size(); ++i) {
            // A level or upright segment has no area and would never intersect, so it is padded by
            // half a unit; normalized() handles segments running left or up.
            const QRectF segment = QRectF(polygon[i - 1], polygon[i]).normalized().adjusted(-0.5, -0.5, 0.5, 0.5);
            if (!segment.intersects(area)) {
                open = false;
                continue;
            }
            // After a gap a new subpath starts, so no line bridges the skipped segments.
            if (!open)
                pieces.moveTo(polygon[i - 1]);
            pieces.lineTo(polygon[i]);
            open = true;
        }
    }
    return pieces;
}
} // namespace

void BezierConnection::draw(QPainter &painter, const QRectF *visible) const
{
    QPainterPath p = path();
    if (p.isEmpty())
        return;
    // The curve lies inside the hull of its control points; the margin covers the pen.
    const QRectF bounds = p.controlPointRect().adjusted(-2, -2, 2, 2);
    if (visible && !bounds.intersects(*visible))
        return;
    // The extra 4 units keep the cut ends and their pen width outside the visible area.
    if (visible && !visible->contains(bounds))
        p = visible_part(p, visible->adjusted(-4, -4, 4, 4));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xFF, 0xD7, 0x00), 2, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(p);
    painter.restore();
}
