#pragma once
// One node of an automation on the canvas: a fixed-size box with its title,
// an input and an output port, and open/delete buttons while selected. A view
// of one node of the canvas's document: it reads the node's data (title,
// logical position, script, outputs) from there and sends the user's drags
// and renames to it.

#include "core/base/json_value.h"

#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

class CanvasWidget;
class PortWidget;
class QFont;
class QLineEdit;
class QPushButton;

class NodeWidget;

// One of a node's open and delete buttons, made when it is first wanted: most
// nodes of a large automation are never selected, and a button with its style
// costs far more memory than the node itself. Reads as a QPushButton pointer;
// a copy stands for the same button (the node keeps it).
class NodeButton final {
public:
    enum class Kind { Open = 0, Delete = 1 };
    NodeButton(NodeWidget *node, Kind kind) : node_(node), kind_(kind) {}

    // The button, made now if it was not yet.
    QPushButton *get() const;
    QPushButton *operator->() const { return get(); }
    operator QPushButton *() const { return get(); }
    // The button if it was made, else null; never makes it.
    QPushButton *made() const;

private:
    NodeWidget *node_;
    Kind kind_;
};

class NodeWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 180;
    static constexpr int HEIGHT = 100;
    static constexpr int BUTTON_SIZE = 25;
    static constexpr int BUTTON_MARGIN = 10;
    // Room left free of the title at each side, where the ports reach into the node.
    static constexpr int TITLE_SIDE_ROOM = 12;

    // The view of the node id of the canvas's document (made by the canvas when
    // the document gains the node; CanvasWidget::add_node makes a new node).
    NodeWidget(CanvasWidget *canvas, const QString &id);

    const QString id;
    CanvasWidget *const canvas;
    // The node's data, as the document holds it now.
    QString title() const;
    QPointF logical_pos() const;
    QString code() const;
    const JsonValue &outputs() const;

    bool selected = false;
    bool is_dragging = false;
    QPointF drag_offset;
    bool is_editing = false;
    QPointer<QLineEdit> title_editor;
    PortWidget *input_port = nullptr;
    PortWidget *output_port = nullptr;
    NodeButton delete_button{this, NodeButton::Kind::Delete};
    NodeButton open_button{this, NodeButton::Kind::Open};

    // Converts outputs as a new node takes them: null gives {}, an array of
    // names {name: null, ...}, an object itself; nothing for another kind.
    static std::optional<JsonValue> normalize_outputs(const JsonValue &outputs);
    // The kind of a value as node scripts name it ("str", "dict", ...).
    static const char *json_type_name(const JsonValue &value);

    // Selected nodes are outlined in gold; the open and delete buttons show
    // only with_buttons (the canvas shows them when one node alone is selected).
    void set_selected(bool on, bool with_buttons = true);
    // Places the node and its ports for the canvas's view and repaints its connections.
    void update_position();
    // The placing alone; the caller repaints (the canvas does so once after re-placing every node).
    void place();
    // Where place() puts the widget's top-left corner for the canvas's view now.
    QPoint placed_at() const;
    std::pair<bool, QString> validate_node_name(const QString &new_name) const;
    void start_title_editing();
    void finish_title_editing();
    void cancel_title_editing();
    QRect get_title_rect() const;
    // The title as painted: cut with an ellipsis where it is wider than the box.
    QString shown_title() const;
    bool title_cut() const;
    static QFont title_font();
    // Paints the box of a node (without its title) in node coordinates, as the
    // widget does; the canvas paints the same look when it draws the node itself.
    static void paint_box(QPainter &painter, bool selected);
    // What paint_box paints over a transparent node-sized pixmap at device pixel ratio dpr, made once.
    static QPixmap box_look(bool selected, qreal dpr);
    // The parts of the box that paint_box covers wholly (the body without its
    // rounded corners and the soft edge of its outline), in node coordinates.
    static std::pair<QRect, QRect> opaque_parts();
    // The title line as the widget paints it, over the body's colour, at
    // device pixel ratio dpr; where its top-left corner goes in node coordinates.
    const QPixmap &title_look(qreal dpr, QPoint *at) const;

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
    bool event(QEvent *event) override;

private:
    QRect box_rect() const { return rect().adjusted(1, 1, -1, -1); }
    void end_title_editing();
    // True while the invalid-name warning is up: its focus does not end the editing.
    bool showing_name_warning_ = false;
    // The gesture number of the drag in progress: its steps are one step of the history.
    int drag_gesture_ = 0;
    // A plain press on a node of a selection of many keeps the selection for a
    // drag of them all; released without a move, it selects this node alone.
    bool select_alone_on_release_ = false;
    // shown_title() for the title elided_for_.
    mutable QString elided_title_;
    mutable QString elided_for_;
    // title_look() for the shown title title_look_for_.
    mutable QPixmap title_look_;
    mutable QString title_look_for_;
    // Set once the node's own children are made: later children (run marks,
    // the title editor) change how the canvas shows the node.
    bool built_ = false;
    // The open and delete buttons once made (see NodeButton), by NodeButton::Kind.
    friend class NodeButton;
    QPushButton *made_buttons_[2] = {nullptr, nullptr};
};

inline QPushButton *NodeButton::made() const { return node_->made_buttons_[int(kind_)]; }
