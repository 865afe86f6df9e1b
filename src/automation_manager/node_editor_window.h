#pragma once
// The window in which one automation is edited and run: the node palette
// beside the canvas, and a run button.

#include "core/json_value.h"

#include <QMainWindow>
#include <QString>

class CanvasWidget;
class NodePalette;
class QAction;
class QPushButton;

class NodeEditorWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit NodeEditorWindow(const QString &automation_name, QWidget *parent = nullptr);

    QString automation_name;
    JsonObject automation_data;
    CanvasWidget *canvas_widget = nullptr;
    QPushButton *play_button = nullptr;
    NodePalette *palette = nullptr;
    // Ctrl+Z; Ctrl+Shift+Z and Ctrl+Y: the automation document's history.
    QAction *undo_action = nullptr;
    QAction *redo_action = nullptr;

    void setup_ui();
    // The undo and redo actions of the window, with their keys.
    void setup_undo_actions();
    // Reads (creating or completing) the automation file; an empty automation when it cannot be used.
    JsonObject load_automation();

    // Why the file could not be used at opening; empty when it could.
    QString load_error;
    // Where the bytes of an unusable file were kept before anything could replace it.
    QString kept_copy_path;
    // Set when an unusable file could not be kept aside: nothing may then write
    // the automation, so the canvas, the palette and the run button are disabled.
    bool read_only = false;
    // The message that told the user about an unusable file (empty when none).
    QString load_notice;

public slots:
    void run_automation_with_cursor();

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Keeps an unusable file's bytes beside it (or turns the window read-only)
    // and tells the user once the window is up.
    void handle_unusable_file();
};
