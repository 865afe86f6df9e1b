#pragma once
// Looks that many widgets paint alike (a node's box, a port's dot), drawn once
// into a transparent pixmap kept in QPixmapCache and copied at each paint.

#include <QPixmap>
#include <QSizeF>
#include <QString>

#include <functional>

class QPainter;

// The pixmap cached under key, else a transparent one of size (logical pixels)
// at device pixel ratio dpr that paint draws on, cached under key.
QPixmap drawn_once(const QString &key, const QSizeF &size, qreal dpr, const std::function<void(QPainter &)> &paint);
