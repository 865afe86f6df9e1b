#pragma once
// A curve joining two ports on the canvas, or, while pending, one port and the
// mouse. A plain object owned by the canvas; its points are read from the
// ports at every paint, so it follows nodes through drags, pans and zooms.

#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <optional>

class CanvasWidget;
class PortWidget;
class QPainter;
class QRegion;

class BezierConnection final {
public:
    BezierConnection(PortWidget *start_port, CanvasWidget *canvas);

    PortWidget *start_port = nullptr;
    PortWidget *end_port = nullptr;
    CanvasWidget *canvas = nullptr;
    // The loose end while pending, in canvas coordinates.
    std::optional<QPointF> end_point;
    bool _finalized = false;
    // Chosen by a click on its curve: drawn highlighted; Delete removes it.
    bool selected = false;

    void set_end_point(const QPointF &point);
    void finalize();
    // Draws on the canvas's painter; with visible given, a curve wholly outside it is skipped.
    void draw(QPainter &painter, const QRectF *visible = nullptr) const;
    static QPen pen(bool selected);
    // Centre of port in canvas coordinates: (9, 9) from its top-left corner.
    std::optional<QPointF> get_port_pos(const PortWidget *port) const;

    // The curve as drawn now; empty when there is nothing to draw. Built again
    // only when one of its ends has moved since the last call.
    QPainterPath path() const;
    // Pixels the drawn stroke may reach beyond the curve itself (pen and antialiasing).
    static constexpr int STROKE_MARGIN = 3;
    // The longest straight run of the flattened curve, in pixels.
    static constexpr double MAX_RUN = 24.0;
    // The curve as drawn now, flattened to the points of its straight runs
    // (none longer than MAX_RUN); empty when nothing is drawn.
    const QPolygonF &polygon() const { return shape().polygon; }
    // False when no point of the curve comes within rect, found from the
    // curve's ends alone (without building its flattened form); true when
    // some may.
    bool may_pass_through(const QRectF &rect) const;
    // Which way the flattened curve runs across: 1 left to right, -1 right to
    // left (each point at or beyond the one before), 0 neither.
    int x_order() const { return shape().x_order; }
    // Where drawing the curve's flattened runs with the plain pen may touch: a
    // few rectangles along the curve, inside drawn_rect().
    QRegion drawn_region() const;
    // The hull of the curve's control points (which holds the curve); empty when nothing is drawn.
    QRectF bounds() const;
    // Where drawing the curve may touch, in canvas pixels; empty when nothing is drawn.
    QRect drawn_rect() const;
    // A cubic curve leaving start and entering end horizontally.
    static QPainterPath curve(const QPointF &start, const QPointF &end);

private:
    // The ends of the curve as last read from the ports, and the hull of its
    // control points: enough to tell where it may be drawn, without building it.
    struct Cache {
        QPointF start;
        QPointF end;
        QRectF bounds;
        bool valid = false;
    };
    // The curve itself and its flattened form (the line runs that drawing,
    // clipping and hit-testing use), built on first use for the ends it was
    // built at: a zoom moves every curve, and most of them are never drawn
    // before the next step.
    struct Shape {
        QPointF start;
        QPointF end;
        QPainterPath path;
        QPolygonF polygon;
        int x_order = 0;
        bool valid = false;
    };
    std::optional<QPointF> end_pos() const;
    const Cache &cached() const;
    const Shape &shape() const;
    mutable Cache cache_;
    mutable Shape shape_;
};
