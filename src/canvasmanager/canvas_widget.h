#pragma once
// The editor's drawing surface: an infinite, pannable and zoomable plane that
// shows one automation document (its nodes and connections) and sends the
// user's gestures to it; the document keeps the graph, the undo history and
// the file. Its members are spread over canvas_widget.cpp (view, painting,
// input, drops), canvas_nodemethods.cpp (open and delete), ports_handler.cpp
// (connections), saveload_methods.cpp (the file and following the document)
// and canvas_run.cpp (running every node).

#include "core/base/json_value.h"
#include "document/automation_document.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QRegion>
#include <QString>
#include <QStringList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class BezierConnection;
class NodeWidget;
class PortWidget;

// The canvas's node views by id, in the document's order.
class NodeMap final {
public:
    // Adds node under id at the end; an id already present keeps its place.
    void insert(const QString &id, NodeWidget *node);
    // Adds node under id at index (a new id only).
    void insert_at(qsizetype index, const QString &id, NodeWidget *node);
    NodeWidget *value(const QString &id) const { return by_id_.value(id, nullptr); }
    bool contains(const QString &id) const { return by_id_.contains(id); }
    bool remove(const QString &id);
    qsizetype size() const { return order_.size(); }
    bool isEmpty() const { return order_.isEmpty(); }
    // The nodes in insertion order, and their ids in the same order.
    const QList<NodeWidget *> &values() const { return order_; }
    const QStringList &keys() const { return keys_; }
    auto begin() const { return order_.cbegin(); }
    auto end() const { return order_.cend(); }

private:
    QList<NodeWidget *> order_;
    QStringList keys_;
    QHash<QString, NodeWidget *> by_id_;
};

class CanvasWidget final : public QWidget {
    Q_OBJECT
public:
    // A view of the automation's shared document; a document not open yet
    // starts from automation_data (the object the editor window read).
    CanvasWidget(const QString &automation_name, const JsonObject &automation_data, QWidget *parent = nullptr);
    // Another view of an open document.
    explicit CanvasWidget(std::shared_ptr<AutomationDocument> document, QWidget *parent = nullptr);
    ~CanvasWidget() override;

    QString automation_name; // follows a rename of the automation
    const JsonObject automation_data;
    int grid_size = 50;
    QColor grid_color{0x40, 0x40, 0x40};
    QColor bg_color{0x20, 0x20, 0x20};
    QPointF offset{0, 0};
    double scale = 1.0;
    std::optional<QPoint> drag_start;
    bool space_held = false;
    NodeWidget *selected_node = nullptr;
    bool initial_centering_done = false;
    std::unique_ptr<BezierConnection> pending_connection;
    PortWidget *connection_start_port = nullptr;

    // The document shown; the graph and every change of it live there.
    AutomationDocument *document() const { return document_.get(); }
    std::shared_ptr<AutomationDocument> shared_document() const { return document_; }
    // The node views by id, in the document's order.
    const NodeMap &nodes() const { return nodes_; }
    // The connection views, in the document's order.
    const QList<BezierConnection *> &connections() const { return connections_; }
    // Text of the last failed save, empty after a successful one.
    QString last_save_error() const { return document_->last_save_error(); }

    static constexpr double MIN_SCALE = 0.1;
    static constexpr double MAX_SCALE = 10.0;
    static constexpr double ZOOM_FACTOR = 1.1;
    // At this scale and below, hundreds of nodes may show at once: the canvas
    // draws the looks of the nodes itself (from cached pixmaps) instead of
    // painting a widget per node and port.
    static constexpr double FAR_ZOOM_SCALE = 0.35;
    // Node widgets are shown only within this many pixels of the view: far
    // out of it they would only cost (see show_node_widget_as_needed).
    static constexpr int NEAR_VIEW_MARGIN = 360;

    // View transform.
    QPointF to_logical(const QPointF &screen) const { return (screen - offset) / scale; }
    QPointF to_screen(const QPointF &logical) const { return logical * scale + offset; }
    // Readout text for a canvas position: "X: {x}  Y: {y}", y growing upward.
    QString coordinate_text(const QPointF &screen) const;
    // One wheel step around the screen point m: up zooms in, anything else out.
    void zoom_step(bool zoom_in, const QPointF &m);
    // Ctrl+0: back to scale 1.0, the logical point at the canvas's centre staying there.
    void reset_zoom();
    // The scale (at most 1.0) and offset that show every node whole, centred;
    // with no nodes, the logical origin at the centre at scale 1.0.
    void fit_all_nodes();
    // F and the editor's fit button: the selected nodes when any, else every node.
    void fit_to_view();
    // Grid lines, in logical coordinates, covering the visible rectangle only.
    QList<QLineF> grid_lines() const;
    // Re-places every node and its ports for the current view, and repaints.
    void update_all_node_positions();
    // Where the connections at node's ports (the pending one included) are drawn now.
    QRegion connections_region(const NodeWidget *node) const;
    // The strip at the bottom where the coordinate readout is drawn.
    QRect readout_rect() const;
    // The part of the strip that text covers, with spare pixels more on its right.
    QRect readout_text_rect(const QString &text, int spare = 0) const;
    // True while zoomed far out (FAR_ZOOM_SCALE): node widgets are shown only
    // where they are needed (selected, being renamed, carrying a run mark) and
    // the canvas draws the others, sends them the clicks on them and keeps
    // them where they are, so that they still act as before.
    bool drawing_node_looks() const { return drawing_node_looks_; }
    // Shows or hides the widgets of node (and its ports) for its state, the
    // zoom and how near the view it lies.
    void show_node_widget_as_needed(NodeWidget *node);
    // The node or port drawn by the canvas (its widget hidden) at pos, the top one; null for none.
    QWidget *drawn_item_at(const QPointF &pos) const;

    void center_initial_view();
    // Selects node alone (null: none); a selected connection is no longer selected.
    void select_node(NodeWidget *node);

    // ---- Selection of many ----
    // The selected nodes, in the document's order.
    QList<NodeWidget *> selected_nodes() const;
    QStringList selected_node_ids() const;
    // Selects exactly the nodes named by ids (unknown ids are passed over).
    void set_selection(const QStringList &ids);
    // Ctrl+click: adds node to the selection, or takes it out.
    void toggle_node_selection(NodeWidget *node);
    // Ctrl+A.
    void select_all_nodes();
    // Removes every selected node with its connections as one step of the history.
    bool delete_selection();
    // The rubber band of a drag on the empty canvas, while it lasts (null otherwise).
    class QRubberBand *rubber_band() const { return rubber_band_; }

    // ---- Copy and paste, as the automation file's JSON ----
    // Ctrl+C: the selected nodes and the connections among them onto the clipboard.
    bool copy_selection();
    // Ctrl+X: copy, then delete as one step.
    bool cut_selection();
    // Ctrl+V: the clipboard's nodes, with new ids, as one step; they become the
    // selection. Their box's top-left corner goes to at (logical), or, without
    // at, PASTE_OFFSET from where they were. Returns the new ids (none when the
    // text holds no nodes).
    QStringList paste_text(const QByteArray &text, std::optional<QPointF> at = std::nullopt);
    QStringList paste_from_clipboard();
    // Ctrl+D: a copy of the selection beside it, as one step, selected.
    QStringList duplicate_selection();
    static constexpr double PASTE_OFFSET = 40.0;
    // Set by the editor window while a run lasts: cut, paste, duplicate and
    // deleting a selection of many do nothing then (copying still works).
    bool graph_locked = false;
    // The connection chosen by a click on its curve, drawn highlighted; null for none.
    BezierConnection *selected_connection() const { return selected_connection_; }
    // Selects connection (null: none); a selected node is no longer selected.
    void select_connection(BezierConnection *connection);
    // The connection whose curve passes within a few pixels of pos (the
    // selected one first, then the one drawn last); null for none.
    BezierConnection *connection_at(const QPointF &pos) const;
    // Removes connection from the document (one step of the history, saved);
    // false when it is not one of this canvas's connections.
    bool delete_connection(BezierConnection *connection);
    // Moves the node in the document. The steps of one drag share a gesture
    // number; their saves are coalesced and written in the background, and the
    // save at the end of the drag writes the final place.
    void update_node_position(const QString &node_id, const QPointF &logical_pos, int gesture = 0);
    void open_node(NodeWidget *node);
    void delete_node(NodeWidget *node);
    // Inputs a node would receive from the outputs of its upstream nodes.
    JsonObject gather_node_inputs(NodeWidget *node) const;

    // Writes the document's graph to its file now.
    void save_canvas_state();
    // Ends an edit gesture: the document saved a change it took; a gesture that
    // changed nothing (the same title, the same code) saves the file all the same.
    void save_edit(bool changed);
    // Builds the views of the document's nodes and connections.
    void load_canvas_state();
    // The document's file; empty for a name that cannot be a file name.
    QString automation_file() const;
    // The object save_canvas_state writes.
    JsonObject canvas_state() const;

    void start_connection(PortWidget *port);
    void complete_connection(PortWidget *target_port);
    void cancel_connection();
    PortWidget *get_port_at(const QPointF &pos) const;

    // Adds a node to the document (one step of the history, saved) and returns
    // its view. outputs: null (none), an array of names (each maps to null) or
    // an object; any other kind is a programming error: throws
    // std::invalid_argument "Unexpected outputs type: {type}".
    NodeWidget *add_node(const QString &title, const QPointF &logical_pos, const JsonValue &outputs = JsonValue(),
                         const QString &code = QString());

    // Puts "Run this node" and "Run from here" for the node into menu; they
    // ask for the run through run_node_requested, and are disabled while the
    // graph is locked by a run.
    void add_node_run_actions(class QMenu *menu, const QString &node_id);

public slots:
    void handle_port_click(PortWidget *port);
    void run_all_nodes();

signals:
    // A node's menu asked to run that node alone, or (with_downstream) it and
    // every node below it; the editor window runs it.
    void run_node_requested(const QString &node_id, bool with_downstream);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void draw_coordinates(class QPainter &painter);
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The "Delete Connection" menu of connection at the global position.
    void show_connection_menu(BezierConnection *connection, const QPoint &global_pos);
    void follow_document();
    void on_node_added(const QString &id, int index);
    void on_node_removed(const QString &id);
    void on_node_moved(const QString &id);
    void on_node_changed(const QString &id);
    void on_connection_added(int index);
    void on_connection_removed(int index);

    std::shared_ptr<AutomationDocument> document_;
    NodeMap nodes_;
    // Finished connections, one view per connection of the document; owned by the canvas.
    QList<BezierConnection *> connections_;
    BezierConnection *selected_connection_ = nullptr;
    // The connection a right press landed on: its menu comes with the context-menu event.
    BezierConnection *menu_connection_ = nullptr;
    bool drawing_node_looks_ = false;
    // The drawn item a press landed on: the rest of that click goes to it too.
    QPointer<QWidget> mouse_target_;
    // The look of a node box with its two ports, without its title (see NodeWidget::paint_box).
    QPixmap node_box_look_;

    // What every paint copies from: the background, the grid, every curve
    // that is not live and, zoomed far out, the nodes the canvas draws, in
    // device pixels at the canvas's pixel ratio, for the view it was drawn at.
    // Live curves (those of the nodes being dragged, the selected one and the
    // pending one) are drawn over it at each paint.
    struct LayerKey {
        QPointF offset;
        double scale = 0;
        QSize size;
        qreal dpr = 0;
        quint64 generation = 0;
        bool looks = false;
        const BezierConnection *selected = nullptr;
        std::vector<const NodeWidget *> live;
        bool operator==(const LayerKey &) const = default;
    };
    QPixmap layer_;
    LayerKey layer_key_;
    // Where the readout's text may show now (the window keeps it until painted over).
    QRect readout_shown_;
    // Where the mouse was when the paint under way began: the readout's text
    // is the same in every rectangle of one paint, and the pointer is asked
    // for once (a round trip to the display server on some systems).
    QPointF paint_mouse_;
    // What to repaint when the readout's text changes, the mouse being at mouse.
    QRect readout_dirty_rect(const QPointF &mouse) const;
    // How far the view has been panned since the layer was last moved along.
    QPoint layer_lag_;
    // True when drawing region from the scene costs less than bringing the layer up to date first.
    bool direct_paint_is_cheaper(const QRegion &region) const;
    bool layer_valid_ = false;
    // Raised by every change that alters what the layer holds (a connection's
    // ends, a connection added or gone, a drawn node's look).
    quint64 layer_generation_ = 0;
    // While a wheel zoom goes on, the layer drawn at its old view stands in,
    // scaled, until the zoom settles.
    bool zoom_stand_in_ = false;
    class QTimer *zoom_settle_timer_ = nullptr;

    // The layer's key for the view and state now.
    LayerKey layer_key() const;
    // The nodes whose curves are drawn live: those moved by a drag in progress.
    std::vector<const NodeWidget *> live_nodes() const;
    bool touches_live(const BezierConnection *connection, const std::vector<const NodeWidget *> &live) const;
    // Repaints the curves that are drawn live now but were not when the layer
    // was drawn, or the other way round.
    void refresh_live_curves();
    // Marks the layer out of date and repaints the whole canvas.
    void invalidate_layer();
    // Draws the layer again for the view now when it is out of date.
    void ensure_layer();
    // Draws what the layer holds inside region (logical pixels) with painter,
    // clipped to it; with readout, the coordinate readout too, between the grid
    // and the curves.
    void draw_scene(QPainter &painter, const QRegion &region, const LayerKey &key, bool readout);
    // The opaque insides of the node widgets shown that touch area: whatever
    // the canvas would paint there is hidden by them.
    QRegion node_cover(const QRect &area) const;
    // Zoomed far out, the nodes the canvas draws, bottom first, those touching area.
    void draw_node_looks(QPainter &painter, const QRect &area);
    // Moves the view by delta pixels: the window and the layer are scrolled,
    // and only the strips brought into view are drawn.
    void pan_by(const QPoint &delta);
    // The end of a wheel zoom: the layer is drawn again for the new view.
    void settle_zoom();
    void make_zoom_settle_timer();

    // Switches the far-zoom drawing on or off; true when it changed (the
    // widgets were then shown or hidden for it).
    bool set_drawing_node_looks(bool on);
    bool near_view(const NodeWidget *node) const;
    void show_node_widgets_as_needed();
    // Where the grid's lines cross the canvas now, in pixels: columns and rows thick pixels wide.
    struct GridStripes {
        int thick = 1;
        std::vector<int> columns;
        std::vector<int> rows;
    };
    GridStripes grid_stripes() const;
    void draw_grid(QPainter &painter, const QRect &area, const GridStripes &stripes) const;
    // Sends a copy of a mouse event at canvas position to target, in its coordinates.
    void forward_mouse_event(QWidget *target, QMouseEvent *event);

    // The nodes' box, scaled and centred in the view.
    void fit_nodes(const QList<NodeWidget *> &nodes);
    // Buttons only on a node selected alone.
    void refresh_selection_looks();
    // Where the rubber band started, and the selection kept under it (Ctrl held).
    class QRubberBand *rubber_band_ = nullptr;
    std::optional<QPoint> band_origin_;
    QStringList band_kept_;
    void update_rubber_band(const QPoint &pos);

    // Asks for a node name with the "Create Node" dialog; nothing on cancel or empty text.
    std::optional<QString> ask_node_name();
};
