#include "canvasmanager/line_raster.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// floor() for the coordinates met here (well inside the int range): a libm
// call per pixel column would cost more than the column's own drawing.
inline int floor_to_int(double x)
{
    const int i = int(x);
    return i - (x < double(i) ? 1 : 0);
}

// Blends color over the opaque pixel p with alpha out of 256.
inline void blend(QRgb *p, QRgb color, quint32 alpha)
{
    const QRgb d = *p;
    const quint32 inv = 256 - alpha;
    const quint32 rb = (((color & 0xff00ffu) * alpha + (d & 0xff00ffu) * inv) >> 8) & 0xff00ffu;
    const quint32 g = (((color & 0x00ff00u) * alpha + (d & 0x00ff00u) * inv) >> 8) & 0x00ff00u;
    *p = 0xff000000u | rb | g;
}

// One run along its major axis (u; v is the other): the pixels whose centres
// along u lie in [u0, u1) are covered across v by the stroke's cross-section
// there. Pixel (u, v) is pixels[base_of(u) + v * v_step].
template <class BaseOf>
void draw_run(double u0, double v0, double u1, double v1, double half_width, QRgb color, int u_min, int u_max,
              int v_min, int v_max, QRgb *pixels, BaseOf &&base_of, qsizetype v_step)
{
    if (u0 > u1) {
        std::swap(u0, u1);
        std::swap(v0, v1);
    }
    const double slope = (v1 - v0) / (u1 - u0);
    // The stroke, half_width to each side of the line, is this long across a pixel column.
    const double half = half_width * std::sqrt(1.0 + slope * slope);
    double from_u = u0, to_u = u1;
    if (slope != 0) {
        // Only where the stroke crosses [v_min, v_max]: a band of the image holds a short stretch of a long run.
        double a = u0 + (v_min - half - 1 - v0) / slope;
        double b = u0 + (v_max + 1 + half + 1 - v0) / slope;
        if (a > b)
            std::swap(a, b);
        from_u = std::max(from_u, a);
        to_u = std::min(to_u, b);
    } else if (v0 + half < v_min || v0 - half > v_max + 1) {
        return;
    }
    if (from_u > to_u)
        return;
    // (Pixel centres in [u0, u1): the start stays that of the whole run.)
    const int first = std::max({u_min, int(std::ceil(u0 - 0.5)), int(std::floor(from_u))});
    const int last = std::min({u_max, int(std::ceil(u1 - 0.5)) - 1, int(std::ceil(to_u))});
    double centre = v0 + (first + 0.5 - u0) * slope;
    // Alpha out of 256: 256 lays the colour itself, 0 leaves the pixel as it is.
    auto alpha_of = [](double amount) { return quint32(std::clamp(amount, 0.0, 1.0) * 256.0 + 0.5); };
    const qsizetype base_step = base_of(first + 1) - base_of(first);
    qsizetype base = base_of(first);
    for (int u = first; u <= last; ++u, centre += slope, base += base_step) {
        const double low = centre - half;
        const double high = centre + half;
        const int a = floor_to_int(low);
        const int b = floor_to_int(high);
        auto at = [pixels, base, v_step](int v) { return pixels + (base + qsizetype(v) * v_step); };
        if (a >= v_min && b <= v_max) {
            // The whole cross-section lies inside the area (most columns): no
            // clipping per pixel, and no branch per partly covered pixel.
            if (a == b) {
                blend(at(a), color, alpha_of(high - low));
                continue;
            }
            blend(at(a), color, alpha_of(a + 1 - low));
            for (int v = a + 1; v < b; ++v)
                *at(v) = color;
            blend(at(b), color, alpha_of(high - b));
            continue;
        }
        auto cover = [&](int v, double amount) {
            if (v >= v_min && v <= v_max)
                blend(at(v), color, alpha_of(amount));
        };
        if (a == b) {
            cover(a, high - low);
            continue;
        }
        cover(a, a + 1 - low);
        for (int v = std::max(a + 1, v_min), end = std::min(b - 1, v_max); v <= end; ++v)
            *at(v) = color;
        cover(b, high - b);
    }
}

} // namespace

void draw_antialiased_lines(QImage &image, const QPoint &origin, const QList<QLineF> &lines, double width,
                            QRgb color, double scale, const QRect &clip)
{
    const QRect area = clip & image.rect().translated(origin);
    if (area.isEmpty() || lines.isEmpty())
        return;
    // Pixels are addressed by index from the first one, the origin's offset included.
    auto *pixels = reinterpret_cast<QRgb *>(image.bits());
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    const qsizetype ox = origin.x(), oy = origin.y();
    const double half_width = width * scale / 2.0;
    for (const QLineF &line : lines) {
        const double x0 = line.x1() * scale, y0 = line.y1() * scale;
        const double x1 = line.x2() * scale, y1 = line.y2() * scale;
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
            continue;
        // Wholly outside the area: nothing to do.
        const double reach = half_width + 2;
        if (std::max(x0, x1) + reach < area.left() || std::min(x0, x1) - reach > area.right() + 1
            || std::max(y0, y1) + reach < area.top() || std::min(y0, y1) - reach > area.bottom() + 1)
            continue;
        if (std::abs(x1 - x0) >= std::abs(y1 - y0)) {
            if (x1 == x0)
                continue; // a point
            // u is x: a step along v (y) is a row.
            draw_run(x0, y0, x1, y1, half_width, color, area.left(), area.right(), area.top(), area.bottom(), pixels,
                     [=](int u) { return -oy * stride + (u - ox); }, stride);
        } else {
            // u is y: a step along v (x) is a pixel.
            draw_run(y0, x0, y1, x1, half_width, color, area.top(), area.bottom(), area.left(), area.right(), pixels,
                     [=](int u) { return (u - oy) * stride - ox; }, 1);
        }
    }
}
