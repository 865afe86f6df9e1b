#pragma once
// Set-up shared by the benchmarks that time widgets in a process of their own:
// a platform that needs no display, letting events settle, and medians.

#include <QApplication>
#include <QEvent>

#include <algorithm>
#include <vector>

namespace bench {

// With no display to draw on, the widgets draw off screen; a platform chosen
// by the caller is kept.
inline void use_offscreen_without_display()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Deletes what was handed to deleteLater and runs the events that are due
// (layouts, paints), so that a timing covers what the user waits for.
inline void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// The middle value (the upper one of the two middle values for an even count).
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double max_of(const std::vector<double> &values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

} // namespace bench
