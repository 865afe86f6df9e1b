#pragma once
// Antialiased lines of one width drawn straight into an opaque image. The
// canvas draws hundreds of curves, as their flattened runs, at every paint:
// this costs several times less than QPainter's general stroker for the same
// pixels.

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPoint>
#include <QRect>

// Draws lines (in logical pixels; scale gives device pixels, the device pixel
// ratio) width logical pixels wide in color onto image, an opaque
// Format_RGB32 image whose top-left pixel is the device pixel origin, inside
// clip (in device pixels) only. Each pixel is
// covered in proportion to the stretch of the stroke across it. The runs of
// a flattened curve, each starting where the one before ended, join without
// a gap or a doubled pixel.
void draw_antialiased_lines(QImage &image, const QPoint &origin, const QList<QLineF> &lines, double width,
                            QRgb color, double scale, const QRect &clip);
