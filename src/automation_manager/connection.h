#pragma once
// A curve joining two ports on the canvas, or, while pending, one port and the
// mouse. A plain object owned by the canvas; its points are read from the
// ports at every paint, so it follows nodes through drags, pans and zooms.

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <optional>

class CanvasWidget;
class PortWidget;
class QPainter;

class BezierConnection final {
public:
    BezierConnection(PortWidget *start_port, CanvasWidget *canvas);

    PortWidget *start_port = nullptr;
    PortWidget *end_port = nullptr;
    CanvasWidget *canvas = nullptr;
    // The loose end while pending, in canvas coordinates.
    std::optional<QPointF> end_point;
    bool _finalized = false;

    void set_end_point(const QPointF &point);
    void finalize();
    // Draws on the canvas's painter; with visible given, a curve wholly outside it is skipped.
    void draw(QPainter &painter, const QRectF *visible = nullptr) const;
    // Centre of port in canvas coordinates: (9, 9) from its top-left corner.
    std::optional<QPointF> get_port_pos(const PortWidget *port) const;

    // The curve as drawn now; empty when there is nothing to draw.
    QPainterPath path() const;
    // A cubic curve leaving start and entering end horizontally.
    static QPainterPath curve(const QPointF &start, const QPointF &end);
};
