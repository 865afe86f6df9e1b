#pragma once
// Small top-level window that asks for a name, writes the new automation's
// file and hands over to the editor in place of the main window.

#include <QPointer>
#include <QWidget>

class EnhancedMainWindow;
class NodeEditorWindow;
class QLineEdit;
class QPushButton;

class NewAutomationWindow final : public QWidget {
    Q_OBJECT
public:
    explicit NewAutomationWindow(EnhancedMainWindow *main_window);
    ~NewAutomationWindow() override;

    QPointer<EnhancedMainWindow> main_window;
    QLineEdit *name_input = nullptr;
    QPushButton *create_button = nullptr;
    // The editor opened from here; owned by this window.
    QPointer<NodeEditorWindow> node_editor;

public slots:
    void on_create_button_clicked();
    void reopen_main_window();

protected:
    // Return (in the field or on the button) creates; Escape closes the window.
    void keyPressEvent(QKeyEvent *event) override;
};
