#pragma once
// Sizes and places top-level windows as fractions of the primary screen's
// available area, with pixel minimums, centred in that area.

#include <QRect>
#include <QSize>
#include <optional>

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    QRect rect() const { return QRect(x, y, width, height); }
};

class ScreenManager final {
public:
    ScreenManager() = delete;

    static QRect get_screen_geometry();
    static QSize get_screen_size();
    static QRect get_available_geometry();

    static QSize calculate_window_size(double width_percentage = 0.75, double height_percentage = 0.75,
                                       int min_width = 800, int min_height = 600,
                                       std::optional<int> max_width = std::nullopt,
                                       std::optional<int> max_height = std::nullopt);
    static QPoint calculate_window_position(int window_width, int window_height, bool center = true,
                                            int offset_x = 0, int offset_y = 0);

    static WindowGeometry get_main_window_geometry();
    static WindowGeometry get_browse_window_geometry();
    static WindowGeometry get_editor_window_geometry();
    // size, narrowed and lowered where it is larger than the available area.
    static QSize fit_to_available(QSize size);
    static QSize get_dialog_window_size(double width_percentage = 0.3, double height_percentage = 0.25,
                                        int min_width = 400, int min_height = 200);

    // Test seam: pretend the primary screen has these geometries; a pair of
    // nullopt goes back to the real screen, and `no_screen` pretends there is none.
    static void set_screen_override(std::optional<QRect> full, std::optional<QRect> available);
    static void set_no_screen_override(bool no_screen);

private:
    static WindowGeometry centred(QSize size);
};
