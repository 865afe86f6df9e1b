/*
 * Works out sizes and positions of windows from the primary screen's available area. A window's
 * size starts as a share of that area, is raised to its minimum, then cut so that the window and
 * its frame fit, and is finally centred. Overrides replace the screen's rectangles, and fixed
 * rectangles stand in when there is no screen, so every calculation has an area to work with. The
 * overrides are process-wide and last until they are set again.
 */
#include "utils/screen_manager.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {
// Each override works on its own: an empty one leaves its rectangle to the real screen. A set
// override also wins over g_no_screen.
std::optional<QRect> g_full_override;
std::optional<QRect> g_available_override;
bool g_no_screen = false;

QScreen *primary()
{
    // Screens exist only with a QGuiApplication; with no application, or a plain QCoreApplication,
    // the callers use their fixed rectangles.
    if (g_no_screen || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::primaryScreen();
}

// Rounds down for negative values too, where integer division rounds towards zero: -3 gives -2,
// not -1. Negative values occur when a window is larger than the area.
int floor_div2(int v) { return int(std::floor(v / 2.0)); }
} // namespace

void ScreenManager::set_screen_override(std::optional<QRect> full, std::optional<QRect> available)
{
    g_full_override = full;
    g_available_override = available;
}

void ScreenManager::set_no_screen_override(bool no_screen) { g_no_screen = no_screen; }

QRect ScreenManager::get_screen_geometry()
{
    if (g_full_override)
        return *g_full_override;
    if (QScreen *s = primary())
        return s->geometry();
    return QRect(0, 0, 1920, 1080);
}

QSize ScreenManager::get_screen_size() { return get_screen_geometry().size(); }

QRect ScreenManager::get_available_geometry()
{
    if (g_available_override)
        return *g_available_override;
    if (QScreen *s = primary())
        return s->availableGeometry();
    return QRect(0, 0, 1920, 1040);
}

QSize ScreenManager::calculate_window_size(double width_percentage, double height_percentage, int min_width,
                                           int min_height, std::optional<int> max_width,
                                           std::optional<int> max_height)
{
    const QRect area = get_available_geometry();
    int width = int(std::trunc(double(area.width()) * width_percentage));
    int height = int(std::trunc(double(area.height()) * height_percentage));
    // The minimum is applied before the maximum, so the maximum wins if they conflict. A maximum
    // of 0 means no limit, like an absent one.
    width = std::max(width, min_width);
    height = std::max(height, min_height);
    if (max_width && *max_width != 0)
        width = std::min(width, *max_width);
    if (max_height && *max_height != 0)
        height = std::min(height, *max_height);
    return QSize(width, height);
}

QPoint ScreenManager::calculate_window_position(int window_width, int window_height, bool center, int offset_x,
                                                int offset_y)
{
    const QRect area = get_available_geometry();
    int x = area.x();
    int y = area.y();
    if (center) {
        // The area's origin is added because it need not be 0, for example with a panel at the
        // left or top edge.
        x = floor_div2(area.width() - window_width) + area.x();
        y = floor_div2(area.height() - window_height) + area.y();
    }
    return QPoint(x + offset_x, y + offset_y);
}

namespace {
// Room for the window manager's frame around a window's content: its
// borders and, above, its title bar.
constexpr int FRAME_SIDE = 4;
constexpr int FRAME_TITLE = 32;
} // namespace

QSize ScreenManager::fit_to_available(QSize size)
{
    const QRect area = get_available_geometry();
    // Borders count on both sides, the title bar only above: an area of 1366 by 728 leaves at most
    // 1358 by 692 for the content.
    return QSize(std::min(size.width(), area.width() - 2 * FRAME_SIDE),
                 std::min(size.height(), area.height() - FRAME_TITLE - FRAME_SIDE));
}

WindowGeometry ScreenManager::centred(QSize wanted)
{
    // The minimums serve large screens; on a smaller one a window never
    // reaches past the available area, frame included (a title bar or status
    // bar out of reach).
    const QSize size = fit_to_available(wanted);
    QPoint pos = calculate_window_position(size.width(), size.height(), true);
    // A size that was cut leaves little or no margin, so centring alone could push the title bar
    // off the area. With 1200 by 800 wanted on 1366 by 728, the height becomes 692 and the centred
    // y 18, which is raised to 32; content and lower border then end exactly at 728.
    if (size != wanted) {
        const QRect area = get_available_geometry();
        pos.setX(std::max(pos.x(), area.x() + FRAME_SIDE));
        pos.setY(std::max(pos.y(), area.y() + FRAME_TITLE));
    }
    return WindowGeometry{pos.x(), pos.y(), size.width(), size.height()};
}

WindowGeometry ScreenManager::get_main_window_geometry()
{
    // An available area of 1920 by 1040 gives 1440 by 780, centred at 240, 130; the minimums
    // matter only on smaller areas.
    return centred(calculate_window_size(0.75, 0.75, 900, 600));
}

WindowGeometry ScreenManager::get_browse_window_geometry()
{
    return centred(calculate_window_size(0.8, 0.8, 1000, 700));
}

WindowGeometry ScreenManager::get_editor_window_geometry()
{
    return centred(calculate_window_size(0.85, 0.85, 1200, 800));
}

QSize ScreenManager::get_dialog_window_size(double width_percentage, double height_percentage, int min_width,
                                            int min_height)
{
    // No maximum is passed on, so the share of the area and the minimums alone decide the size.
    return calculate_window_size(width_percentage, height_percentage, min_width, min_height);
}
