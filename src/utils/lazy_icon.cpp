#include "utils/lazy_icon.h"

#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace {

// Wraps the icon Qt would build from the file, made on first use. Sizes
// reach this engine in device pixels already, so they are passed on at a
// device pixel ratio of 1 and never scaled twice.
class LazyIconEngine final : public QIconEngine {
public:
    explicit LazyIconEngine(const QString &path) : path_(path) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        const QPixmap pixmap = loaded().pixmap(rect.size() * ratio, 1.0, mode, state);
        painter->drawPixmap(rect, pixmap);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().pixmap(size, 1.0, mode, state);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return loaded().pixmap(size, 1.0, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap pixmap = loaded().pixmap(size, 1.0, mode, state);
        return pixmap.isNull() ? QSize() : pixmap.size();
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().availableSizes(mode, state);
    }

    void addPixmap(const QPixmap &pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        loaded().addPixmap(pixmap, mode, state);
    }

    void addFile(const QString &file_name, const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        loaded().addFile(file_name, size, mode, state);
    }

    QString iconName() override { return loaded().name(); }
    bool isNull() override { return loaded().isNull(); }
    QString key() const override { return QStringLiteral("LazyIconEngine"); }
    QIconEngine *clone() const override { return new LazyIconEngine(*this); }

private:
    QIcon &loaded()
    {
        if (!is_loaded_) {
            icon_ = QIcon(path_);
            is_loaded_ = true;
        }
        return icon_;
    }

    QString path_;
    QIcon icon_;
    bool is_loaded_ = false;
};

} // namespace

QIcon lazy_icon(const QString &path)
{
    if (!QFileInfo::exists(path))
        return QIcon();
    return QIcon(new LazyIconEngine(path));
}
