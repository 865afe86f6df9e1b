/*
 * Widens the curve into a filled outline and tests whether the point falls inside it.
 */
#include "canvasmanager/curve_hit.h"

#include <QPainterPathStroker>

bool curve_hit(const QPainterPath &path, const QPointF &point, double tolerance)
{
    if (path.isEmpty())
        return false;
    // Cheap refusal first: far outside the curve's hull.
    if (!path.controlPointRect().adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(point))
        return false;
    QPainterPathStroker stroker;
    // Width counts both sides: a tolerance of 5 gives 10, reaching 5 each way.
    stroker.setWidth(2 * tolerance);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).contains(point);
}
