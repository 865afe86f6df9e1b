#include "canvasmanager/connection.h"

#include "canvasmanager/ports.h"
#include "canvasmanager/canvas_widget.h"

#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <iterator>

BezierConnection::BezierConnection(PortWidget *start_port_, CanvasWidget *canvas_)
    : start_port(start_port_), canvas(canvas_)
{
}

void BezierConnection::set_end_point(const QPointF &point) { end_point = point; }

void BezierConnection::finalize()
{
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
    if (canvas && port->parentWidget() != canvas)
        return QPointF(port->mapTo(canvas, centre));
    return QPointF(port->pos() + centre);
}

QPainterPath BezierConnection::curve(const QPointF &start, const QPointF &end)
{
    const double dx = (end.x() - start.x()) * 0.5;
    QPainterPath path(start);
    path.cubicTo(QPointF(start.x() + dx, start.y()), QPointF(end.x() - dx, end.y()), end);
    return path;
}

namespace {
// The flattened curve with its long straight runs cut into pieces of at most
// MAX_RUN pixels, along the same line. A paint strokes only the runs that
// reach the area it draws, and stroking costs in proportion to a run's whole
// length however little of it lies inside: a few-pixel strip brought in by a
// pan would otherwise stroke hundreds of pixels of each curve crossing it.
QPolygonF split_long_runs(const QPolygonF &polygon)
{
    constexpr double MAX_RUN = BezierConnection::MAX_RUN;
    QPolygonF split;
    split.reserve(polygon.size());
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        if (i > 0) {
            const QPointF a = polygon[i - 1], b = polygon[i];
            const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
            const int pieces = std::isfinite(length) ? int(std::min(std::ceil(length / MAX_RUN), 1e6)) : 1;
            for (int k = 1; k < pieces; ++k)
                split.append(a + (b - a) * (double(k) / pieces));
        }
        split.append(polygon[i]);
    }
    return split;
}

int x_order_of(const QPolygonF &polygon)
{
    // A curve leaving and entering horizontally runs one way across, but its
    // ends come from anywhere: checked, not assumed.
    bool forward = true, backward = true;
    for (qsizetype i = 1; i < polygon.size(); ++i) {
        forward = forward && polygon[i].x() >= polygon[i - 1].x();
        backward = backward && polygon[i].x() <= polygon[i - 1].x();
    }
    return forward ? 1 : backward ? -1 : 0;
}
} // namespace

std::optional<QPointF> BezierConnection::end_pos() const
{
    if (_finalized && end_port)
        return get_port_pos(end_port);
    return end_point;
}

const BezierConnection::Cache &BezierConnection::cached() const
{
    const std::optional<QPointF> start = start_port ? get_port_pos(start_port) : std::nullopt;
    const std::optional<QPointF> end = start ? end_pos() : std::nullopt;
    if (!start || !end) {
        if (cache_.valid)
            cache_ = Cache();
        return cache_;
    }
    // Painting asks for every curve at every paint; most of them have not moved.
    if (cache_.valid && cache_.start == *start && cache_.end == *end)
        return cache_;
    cache_.start = *start;
    cache_.end = *end;
    // The hull of the control points of curve(start, end): both inner points
    // lie halfway across, at the height of their end.
    const double dx = (end->x() - start->x()) * 0.5;
    const double xs[] = {start->x(), start->x() + dx, end->x() - dx, end->x()};
    const auto [left, right] = std::minmax_element(std::begin(xs), std::end(xs));
    cache_.bounds = QRectF(QPointF(*left, std::min(start->y(), end->y())),
                           QPointF(*right, std::max(start->y(), end->y())));
    cache_.valid = true;
    return cache_;
}

const BezierConnection::Shape &BezierConnection::shape() const
{
    const Cache &c = cached();
    if (!c.valid) {
        if (shape_.valid)
            shape_ = Shape();
        return shape_;
    }
    if (shape_.valid && shape_.start == c.start && shape_.end == c.end)
        return shape_;
    const QPointF shift = c.start - shape_.start;
    if (shape_.valid && c.end - shape_.end == shift) {
        // Both ends moved alike (a pan, or a drag of both nodes): the same curve, moved.
        shape_.start = c.start;
        shape_.end = c.end;
        shape_.path.translate(shift);
        shape_.polygon.translate(shift);
        return shape_;
    }
    shape_.start = c.start;
    shape_.end = c.end;
    shape_.path = curve(c.start, c.end);
    shape_.polygon = split_long_runs(shape_.path.toSubpathPolygons().value(0));
    shape_.x_order = x_order_of(shape_.polygon);
    shape_.valid = true;
    return shape_;
}

QPainterPath BezierConnection::path() const { return shape().path; }

bool BezierConnection::may_pass_through(const QRectF &rect) const
{
    const Cache &c = cached();
    // (Compared edge by edge: a level or upright curve has an empty hull.)
    if (!c.valid || c.bounds.right() < rect.left() || c.bounds.left() > rect.right()
        || c.bounds.bottom() < rect.top() || c.bounds.top() > rect.bottom())
        return false;
    // The curve cut into pieces, each inside the hull of its own control
    // points: a long curve's hull holds much that the curve never comes near.
    constexpr int PIECES = 8;
    const double dx = (c.end.x() - c.start.x()) * 0.5;
    const QPointF p0 = c.start, p1(c.start.x() + dx, c.start.y()), p2(c.end.x() - dx, c.end.y()), p3 = c.end;
    auto at = [&](double t) {
        const double u = 1 - t;
        return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
    };
    // The derivative, for the inner control points of a piece.
    auto slope = [&](double t) {
        const double u = 1 - t;
        return (p1 - p0) * (3 * u * u) + (p2 - p1) * (6 * u * t) + (p3 - p2) * (3 * t * t);
    };
    // A pixel more all round covers the rounding of the pieces' points.
    const QRectF near = rect.adjusted(-1, -1, 1, 1);
    for (int k = 0; k < PIECES; ++k) {
        const double t0 = double(k) / PIECES, t1 = double(k + 1) / PIECES, h = (t1 - t0) / 3;
        const QPointF a = at(t0), d = at(t1);
        const QPointF b = a + slope(t0) * h, e = d - slope(t1) * h;
        const double left = std::min({a.x(), b.x(), e.x(), d.x()}), right = std::max({a.x(), b.x(), e.x(), d.x()});
        const double top = std::min({a.y(), b.y(), e.y(), d.y()}), bottom = std::max({a.y(), b.y(), e.y(), d.y()});
        if (right >= near.left() && left <= near.right() && bottom >= near.top() && top <= near.bottom())
            return true;
    }
    return false;
}

QRectF BezierConnection::bounds() const
{
    const Cache &c = cached();
    return c.valid ? c.bounds : QRectF();
}

QRect BezierConnection::drawn_rect() const
{
    const Cache &c = cached();
    if (!c.valid)
        return {};
    return c.bounds.adjusted(-STROKE_MARGIN, -STROKE_MARGIN, STROKE_MARGIN, STROKE_MARGIN).toAlignedRect();
}

QRegion BezierConnection::drawn_region() const
{
    const Shape &c = shape();
    if (!c.valid)
        return {};
    // Stretches of a few runs each, every one with the margin of the stroke:
    // a long curve's bounding rectangle would hold far more than the curve.
    constexpr qsizetype RUNS_PER_RECT = 4;
    const QPolygonF &p = c.polygon;
    QRegion region;
    for (qsizetype from = 0; from + 1 < p.size(); from += RUNS_PER_RECT) {
        const qsizetype to = std::min(from + RUNS_PER_RECT, p.size() - 1);
        double left = p[from].x(), right = left, top = p[from].y(), bottom = top;
        for (qsizetype i = from + 1; i <= to; ++i) {
            left = std::min(left, p[i].x());
            right = std::max(right, p[i].x());
            top = std::min(top, p[i].y());
            bottom = std::max(bottom, p[i].y());
        }
        region += QRectF(QPointF(left, top), QPointF(right, bottom))
                      .adjusted(-STROKE_MARGIN, -STROKE_MARGIN, STROKE_MARGIN, STROKE_MARGIN)
                      .toAlignedRect();
    }
    return region;
}

QPen BezierConnection::pen(bool selected)
{
    // A selected curve is wider and lighter; every other one is the plain gold line.
    return selected ? QPen(QColor(0xFF, 0xF3, 0xB0), 4, Qt::SolidLine) : QPen(QColor(0xFF, 0xD7, 0x00), 2, Qt::SolidLine);
}

void BezierConnection::draw(QPainter &painter, const QRectF *visible) const
{
    const Cache &c = cached();
    if (!c.valid)
        return;
    // The curve lies inside the hull of its control points; the margin covers the pen.
    if (visible && !c.bounds.adjusted(-STROKE_MARGIN, -STROKE_MARGIN, STROKE_MARGIN, STROKE_MARGIN).intersects(*visible))
        return;
    const QPolygonF &polygon = shape().polygon;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen(selected));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(polygon);
    painter.restore();
}
