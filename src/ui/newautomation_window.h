#pragma once
// Small top-level window that creates a new automation (stand-in until the library lands).

#include <QPointer>
#include <QWidget>

class EnhancedMainWindow;

class NewAutomationWindow : public QWidget {
    Q_OBJECT
public:
    explicit NewAutomationWindow(EnhancedMainWindow *main_window) : main_window(main_window) {}
    EnhancedMainWindow *main_window;
};
