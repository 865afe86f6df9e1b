#include "utils/lazy_icon.h"

#include <QApplication>
#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace {

// An SVG file drawn as Qt's own SVG icons draw it, but parsed once: Qt's
// engine parses the file again for every size and mode it renders, and once
// more just to check it when the icon is made.
class SvgFileIconEngine final : public QIconEngine {
public:
    explicit SvgFileIconEngine(const QString &path) : shared_(std::make_shared<Shared>())
    {
        shared_->renderer.load(path);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        QSize size = rect.size();
        if (painter->device())
            size *= painter->device()->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(size, mode, state));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        Q_UNUSED(state); // one file serves both states
        const auto key = std::make_tuple(size.width(), size.height(), int(mode));
        if (const auto found = shared_->rendered.find(key); found != shared_->rendered.end())
            return found->second;
        QPixmap result;
        if (shared_->renderer.isValid()) {
            QSize actual = shared_->renderer.defaultSize();
            if (!actual.isNull())
                actual.scale(size, Qt::KeepAspectRatio);
            if (!actual.isEmpty()) {
                result = QPixmap(actual);
                result.fill(Qt::transparent);
                QPainter painter(&result);
                shared_->renderer.render(&painter);
                painter.end();
                // Disabled, active and selected looks come from the style, as for Qt's icons.
                if (QApplication::instance() != nullptr && QApplication::style() != nullptr) {
                    QStyleOption option;
                    option.palette = QGuiApplication::palette();
                    const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, result, &option);
                    if (!generated.isNull())
                        result = generated;
                }
            }
        }
        shared_->rendered.emplace(key, result);
        return result;
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap rendered = pixmap(size, mode, state);
        return rendered.isNull() ? QSize() : rendered.size();
    }

    bool isNull() override { return !shared_->renderer.isValid(); }
    QString key() const override { return QStringLiteral("SvgFileIconEngine"); }
    QIconEngine *clone() const override { return new SvgFileIconEngine(*this); }

private:
    // Shared by the copies of one icon: the parsed file and what was drawn from it.
    struct Shared {
        QSvgRenderer renderer;
        std::map<std::tuple<int, int, int>, QPixmap> rendered;
    };
    std::shared_ptr<Shared> shared_;
};

// Wraps the icon Qt would build, made on first use. Sizes
// reach this engine in device pixels already, so they are passed on at a
// device pixel ratio of 1 and never scaled twice.
class LazyIconEngine final : public QIconEngine {
public:
    explicit LazyIconEngine(std::function<QIcon()> make) : make_(std::move(make)) {}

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
            icon_ = make_();
            is_loaded_ = true;
        }
        return icon_;
    }

    std::function<QIcon()> make_;
    QIcon icon_;
    bool is_loaded_ = false;
};

} // namespace

QIcon lazy_icon(const QString &path)
{
    if (!QFileInfo::exists(path))
        return QIcon();
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
        return lazy_icon([path] { return QIcon(new SvgFileIconEngine(path)); });
    return lazy_icon([path] { return QIcon(path); });
}

QIcon lazy_icon(std::function<QIcon()> make)
{
    return QIcon(new LazyIconEngine(std::move(make)));
}

QIcon LazyIconStyle::standardIcon(StandardPixmap standard_icon, const QStyleOption *option,
                                  const QWidget *widget) const
{
    // Only icons that depend on nothing of the asking widget are made late:
    // the widget may be gone by then.
    if (option == nullptr
        && (standard_icon == SP_ToolBarHorizontalExtensionButton || standard_icon == SP_ToolBarVerticalExtensionButton)) {
        const QPointer<QStyle> base = baseStyle();
        return lazy_icon([base, standard_icon] { return base ? base->standardIcon(standard_icon) : QIcon(); });
    }
    return QProxyStyle::standardIcon(standard_icon, option, widget);
}
