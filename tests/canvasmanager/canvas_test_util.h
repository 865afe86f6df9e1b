#pragma once
// Shared fixture for the node editor's widget tests: automation files in the
// test's private home, a shown canvas of fixed size, synthetic input events,
// and a capture of what the code prints to standard output.

#include "canvasmanager/node.h"
#include "canvasmanager/ports.h"
#include "canvasmanager/canvas_widget.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "core/base/json_value.h"
#include "utils/dialog_provider.h"
#include "support/dialogs/dialog_script.h"
#include "support/editor_tests.h"
#include "support/stdout_capture.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <QBackingStore>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <QWheelEvent>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace canvas_test {

inline QString automation_path(const QString &name) { return QDir(AUTOMATIONS_DIR()).filePath(name + ".json"); }

using editor_tests::clear_automations;
using editor_tests::start_clean;

inline void write_automation(const QString &name, const JsonObject &data, int indent = 4)
{
    QDir().mkpath(AUTOMATIONS_DIR());
    QVERIFY(write_json_file(automation_path(name), JsonValue(data), indent));
}

inline QByteArray file_bytes(const QString &name) { return read_file(automation_path(name)).value_or(QByteArray()); }

inline JsonObject read_automation(const QString &name)
{
    std::optional<JsonValue> v = json_parse(file_bytes(name));
    return v ? v->as_object() : JsonObject();
}

inline JsonObject node_entry(const QString &id, const QString &name, JsonValue x, JsonValue y,
                             const QString &code = {}, JsonValue outputs = JsonObject{})
{
    return JsonObject{{"id", id}, {"name", name}, {"position", JsonArray{x, y}}, {"code", code}, {"outputs", outputs}};
}

inline JsonObject connection_entry(const QString &from, const QString &from_type, const QString &to,
                                   const QString &to_type)
{
    return JsonObject{{"from_node_id", from}, {"from_port_type", from_type}, {"to_node_id", to}, {"to_port_type", to_type}};
}

inline JsonObject automation(JsonArray nodes, JsonArray connections = {})
{
    return JsonObject{{"nodes", std::move(nodes)}, {"connections", std::move(connections)}};
}

// A canvas shown as its own window at a fixed size, centred by its timer.
inline std::unique_ptr<CanvasWidget> make_canvas(const QString &name, const JsonObject &data, QSize size = {800, 600})
{
    auto canvas = std::make_unique<CanvasWidget>(name, data);
    canvas->resize(size);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        QTest::qFail("canvas window not exposed", __FILE__, __LINE__);
    QCoreApplication::processEvents();
    return canvas;
}

// Mouse events delivered straight to a widget (and on to its parents when not accepted).
inline void send_mouse(QWidget *w, QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
                       Qt::MouseButtons buttons = Qt::NoButton)
{
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
        buttons |= button;
    QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

inline void send_wheel(QWidget *w, QPointF pos, int delta_y, int delta_x = 0)
{
    QWheelEvent event(pos, w->mapToGlobal(pos), QPoint(), QPoint(delta_x, delta_y), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

inline NodeWidget *node_titled(CanvasWidget *canvas, const QString &title)
{
    for (NodeWidget *node : canvas->nodes())
        if (node->title() == title)
            return node;
    return nullptr;
}

inline QPoint port_centre(const PortWidget *port) { return port->rect().center(); }

// The colour an image of a widget shows at a point given in the widget's
// coordinates, whatever the image's device pixel ratio.
inline QColor shown_pixel(const QImage &image, QPointF at)
{
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(QPointF(at.x() * dpr, at.y() * dpr).toPoint());
}

// What a full repaint of w draws now, and what its window shows now (the
// pixels kept from the paints so far), both in device pixels.
inline QImage full_repaint(QWidget *w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }
inline QImage window_shows(QWidget *w)
{
    QCoreApplication::processEvents();
    // The window's own pixels: the screen's grab of a window is cut to its
    // size in logical pixels when the screen is scaled.
    QPaintDevice *device = w->backingStore() ? w->backingStore()->paintDevice() : nullptr;
    if (w->isWindow() && device && device->devType() == QInternal::Image) {
        const auto *store = static_cast<const QImage *>(device);
        const qreal dpr = w->devicePixelRatioF();
        QImage shown = store->copy(QRect(QPoint(0, 0), (QSizeF(w->size()) * dpr).toSize()))
                           .convertToFormat(QImage::Format_RGB32);
        shown.setDevicePixelRatio(dpr);
        return shown;
    }
    return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The scripted dialogs every widget test shares.
using test_dialogs::answer_dialogs;
using test_dialogs::button_answer;
using test_dialogs::text_answer;

} // namespace canvas_test
