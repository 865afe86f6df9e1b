#pragma once
// Icons read from their file only when first drawn or asked about, so that
// building a window does not decode images it may never show (menu entries,
// the window icon on platforms that ignore it).

#include <QIcon>
#include <QProxyStyle>
#include <QString>

#include <functional>

// An icon for the image file at path, loaded the first time anything needs
// its pixels or sizes; until then it costs no file access. A null icon when
// the file does not exist now.
QIcon lazy_icon(const QString &path);

// An icon made by make the first time anything needs its pixels or sizes.
QIcon lazy_icon(std::function<QIcon()> make);

// The application's style, unchanged but for the icons of tool bar and menu
// bar extension buttons: every menu bar asks for one when it is built, and
// reading it (a PNG) loads every image format plugin, although the button
// shows only when the window is too narrow for its menus.
class LazyIconStyle final : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap standard_icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
