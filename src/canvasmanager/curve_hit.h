#pragma once
// Whether a point lies on a drawn curve, within a tolerance: thin curves are
// hard to hit exactly, so a click a few pixels beside one still counts.

#include <QPainterPath>
#include <QPointF>

// Pixels beside a connection's curve that a click may land and still select it.
inline constexpr double CURVE_HIT_TOLERANCE = 5.0;

// True when point lies within tolerance of the stroke of path (which is an
// open curve: its inside does not count).
bool curve_hit(const QPainterPath &path, const QPointF &point, double tolerance = CURVE_HIT_TOLERANCE);
