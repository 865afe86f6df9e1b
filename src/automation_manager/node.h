#pragma once
// One node of an automation on the canvas: a fixed-size box with its title,
// an input and an output port, and open/delete buttons while selected. Holds
// the node's stored data: id, title, logical position, script and outputs.

#include "core/json_value.h"

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

class CanvasWidget;
class PortWidget;
class QFont;
class QLineEdit;
class QPushButton;

class NodeWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 180;
    static constexpr int HEIGHT = 100;
    static constexpr int BUTTON_SIZE = 25;
    static constexpr int BUTTON_MARGIN = 10;

    // outputs: null (none), an array of names (each maps to null) or an object.
    // Any other kind is a programming error: throws std::invalid_argument
    // "Unexpected outputs type: {type}".
    NodeWidget(const QString &title, CanvasWidget *canvas, const QPointF &pos = QPointF(),
               const JsonValue &outputs = JsonValue());

    QString id;
    CanvasWidget *canvas = nullptr;
    QString title;
    QPointF logical_pos;
    QString code;
    JsonValue outputs;
    bool selected = false;
    bool is_dragging = false;
    QPointF drag_offset;
    bool is_editing = false;
    QPointer<QLineEdit> title_editor;
    PortWidget *input_port = nullptr;
    PortWidget *output_port = nullptr;
    QPushButton *delete_button = nullptr;
    QPushButton *open_button = nullptr;

    // Converts outputs as the constructor takes them; nothing for another kind.
    static std::optional<JsonValue> normalize_outputs(const JsonValue &outputs);

    void set_selected(bool on);
    // Places the node and its ports for the canvas's view and repaints its connections.
    void update_position();
    // The placing alone; the caller repaints (the canvas does so once after re-placing every node).
    void place();
    std::pair<bool, QString> validate_node_name(const QString &new_name) const;
    void start_title_editing();
    void finish_title_editing();
    void cancel_title_editing();
    QRect get_title_rect() const;
    static QFont title_font();

public slots:
    void on_open_clicked();
    void on_delete_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect box_rect() const { return rect().adjusted(1, 1, -1, -1); }
    void end_title_editing();
    // True while the invalid-name warning is up: its focus does not end the editing.
    bool showing_name_warning_ = false;
};
