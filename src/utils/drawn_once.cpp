/*
 * Paints a look on the first request and answers later ones from the cache; key alone decides a
 * hit, so it has to tell apart every size, dpr and appearance.
 */
#include "utils/drawn_once.h"

#include <QPainter>
#include <QPixmapCache>

QPixmap drawn_once(const QString &key, const QSizeF &size, qreal dpr, const std::function<void(QPainter &)> &paint)
{
    QPixmap look;
    if (QPixmapCache::find(key, &look))
        return look;
    look = QPixmap((size * dpr).toSize());
    look.setDevicePixelRatio(dpr);
    look.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is cached and returned.
        QPainter painter(&look);
        paint(painter);
    }
    QPixmapCache::insert(key, look);
    return look;
}
