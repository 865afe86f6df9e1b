#include "canvasmanager/canvas_widget.h"

#include "canvasmanager/connection.h"
#include "canvasmanager/curve_hit.h"
#include "canvasmanager/node.h"
#include "canvasmanager/ports.h"
#include "core/automation/automation_file.h"
#include "core/automation/automation_graph.h"
#include "predefined/registry.h"
#include "utils/dialog_provider.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QRubberBand>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLine>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

void NodeMap::insert(const QString &id, NodeWidget *node)
{
    if (by_id_.contains(id)) {
        order_[keys_.indexOf(id)] = node;
    } else {
        order_.append(node);
        keys_.append(id);
    }
    by_id_.insert(id, node);
}

void NodeMap::insert_at(qsizetype index, const QString &id, NodeWidget *node)
{
    index = std::clamp<qsizetype>(index, 0, order_.size());
    order_.insert(index, node);
    keys_.insert(index, id);
    by_id_.insert(id, node);
}

bool NodeMap::remove(const QString &id)
{
    if (!by_id_.remove(id))
        return false;
    const qsizetype i = keys_.indexOf(id);
    keys_.removeAt(i);
    order_.removeAt(i);
    return true;
}

namespace {
// What both constructors set up before the views are built.
void set_up_surface(CanvasWidget *canvas)
{
    canvas->setAcceptDrops(true);
    // Every paint covers its whole area (background, grid and curves are drawn
    // opaque): the window colour Qt would fill in first is never seen.
    canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    // Centres the view once the window has its real size.
    QTimer::singleShot(0, canvas, &CanvasWidget::center_initial_view);
    canvas->setMouseTracking(true);
    canvas->setFocusPolicy(Qt::StrongFocus);
}

// The space bar is up (released, or the focus went): no pan goes on.
void let_go_of_space(CanvasWidget *canvas)
{
    canvas->space_held = false;
    canvas->drag_start.reset();
    canvas->setCursor(Qt::ArrowCursor);
}

JsonObject data_or_empty(const JsonObject &data)
{
    if (!data.empty())
        return data;
    return JsonObject{{QStringLiteral("nodes"), JsonArray{}}, {QStringLiteral("connections"), JsonArray{}}};
}
} // namespace

CanvasWidget::CanvasWidget(const QString &automation_name_, const JsonObject &automation_data_, QWidget *parent)
    : QWidget(parent), automation_name(automation_name_), automation_data(data_or_empty(automation_data_)),
      document_(AutomationDocument::open(automation_file_path(automation_name_), automation_data))
{
    set_up_surface(this);
    make_zoom_settle_timer();
    load_canvas_state();
    follow_document();
}

CanvasWidget::CanvasWidget(std::shared_ptr<AutomationDocument> document, QWidget *parent)
    : QWidget(parent), automation_name(document->name()),
      automation_data(automation_data_from_graph(document->graph())), document_(std::move(document))
{
    set_up_surface(this);
    make_zoom_settle_timer();
    load_canvas_state();
    follow_document();
}

CanvasWidget::~CanvasWidget()
{
    // The document may outlive this view: nothing of it may call back here.
    disconnect(document_.get(), nullptr, this, nullptr);
    qDeleteAll(connections_);
    connections_.clear();
    // The node widgets go while this canvas still stands: the last events of a
    // node (the focus leaving its title editor) call here.
    const QList<NodeWidget *> nodes = nodes_.values();
    nodes_ = NodeMap();
    selected_node = nullptr;
    qDeleteAll(nodes);
}

QString CanvasWidget::coordinate_text(const QPointF &screen) const
{
    const QPointF logical = to_logical(screen);
    return QStringLiteral("X: %1  Y: %2")
        .arg(qint64(std::trunc(logical.x())))
        .arg(qint64(std::trunc(-logical.y())));
}

QList<QLineF> CanvasWidget::grid_lines() const
{
    const double left = -offset.x() / scale;
    const double top = -offset.y() / scale;
    const double right = left + width() / scale;
    const double bottom = top + height() / scale;
    const qint64 ileft = qint64(left), itop = qint64(top), iright = qint64(right), ibottom = qint64(bottom);
    const qint64 first_x = qint64(std::floor(left / grid_size)) * grid_size;
    const qint64 first_y = qint64(std::floor(top / grid_size)) * grid_size;
    QList<QLineF> lines;
    lines.reserve(qsizetype((iright - first_x) / grid_size + (ibottom - first_y) / grid_size + 2));
    for (qint64 x = first_x; x < iright; x += grid_size)
        lines.append(QLineF(x, itop, x, ibottom));
    for (qint64 y = first_y; y < ibottom; y += grid_size)
        lines.append(QLineF(ileft, y, iright, y));
    return lines;
}

void CanvasWidget::update_all_node_positions()
{
    for (NodeWidget *node : nodes_)
        node->place();
    if (!set_drawing_node_looks(scale <= FAR_ZOOM_SCALE))
        show_node_widgets_as_needed();
    update();
}

void CanvasWidget::show_node_widgets_as_needed()
{
    for (NodeWidget *node : nodes_)
        show_node_widget_as_needed(node);
}

bool CanvasWidget::near_view(const NodeWidget *node) const
{
    const QRect around = rect().adjusted(-NEAR_VIEW_MARGIN, -NEAR_VIEW_MARGIN, NEAR_VIEW_MARGIN, NEAR_VIEW_MARGIN);
    return around.intersects(node->geometry().united(node->input_port->geometry()).united(node->output_port->geometry()));
}

void CanvasWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    show_node_widgets_as_needed();
}

bool CanvasWidget::set_drawing_node_looks(bool on)
{
    if (on == drawing_node_looks_)
        return false;
    drawing_node_looks_ = on;
    show_node_widgets_as_needed();
    // The pointing hand of a drawn port is the canvas's own.
    if (!on && !space_held)
        setCursor(Qt::ArrowCursor);
    return true;
}

void CanvasWidget::show_node_widget_as_needed(NodeWidget *node)
{
    if (!node || !node->input_port || !node->output_port || nodes_.value(node->id) != node)
        return;
    const bool near = near_view(node);
    bool needed = !drawing_node_looks_ || node->selected || node->is_editing;
    if (!needed) {
        // A run mark (or any other child beyond the two buttons) is shown by the widget alone.
        for (const QObject *child : node->children())
            if (child->isWidgetType() && child != static_cast<QObject *>(node->delete_button.made())
                && child != static_cast<QObject *>(node->open_button.made())) {
                needed = true;
                break;
            }
    }
    // Far out of view a widget only costs: every pan moves it, and every paint
    // asks each shown widget what it covers. It is put away there, unless it
    // holds the mouse (a drag) or the keyboard (its title editor).
    if (needed && !near && !node->is_dragging && !node->is_editing && !node->isAncestorOf(QApplication::focusWidget()))
        needed = false;
    // (A widget never shown or hidden yet would follow the canvas when it shows.)
    const bool changed = node->isHidden() == needed || !node->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (!changed)
        return;
    node->setVisible(needed);
    node->input_port->setVisible(needed);
    node->output_port->setVisible(needed);
    // Where the canvas drew the node, or will draw it now (never far out of view).
    if (drawing_node_looks_ && near)
        ++layer_generation_;
    update(node->geometry().united(node->input_port->geometry()).united(node->output_port->geometry()));
}

QWidget *CanvasWidget::drawn_item_at(const QPointF &pos) const
{
    if (!drawing_node_looks_)
        return nullptr;
    // Top first, as the widgets stack: each node's ports lie over it, later nodes over earlier ones.
    const QObjectList &items = children();
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        QWidget *item = qobject_cast<QWidget *>(*it);
        if (!item || !item->isHidden() || !QRectF(item->geometry()).contains(pos))
            continue;
        const NodeWidget *node = qobject_cast<NodeWidget *>(item);
        if (!node)
            if (const auto *port = qobject_cast<PortWidget *>(item))
                node = port->node;
        // (A node on its way out has left nodes_ already.)
        if (node && nodes_.value(node->id) == node)
            return item;
    }
    return nullptr;
}

QRegion CanvasWidget::connections_region(const NodeWidget *node) const
{
    auto touches = [node](const BezierConnection *c) {
        return (c->start_port && c->start_port->node == node) || (c->end_port && c->end_port->node == node);
    };
    QRegion region;
    // The plain curves are drawn as their flattened runs: the rectangles along
    // them are enough. The selected one is stroked whole, wider.
    for (const BezierConnection *connection : connections_)
        if (touches(connection))
            region += connection == selected_connection_ ? QRegion(connection->drawn_rect())
                                                          : connection->drawn_region();
    if (pending_connection && touches(pending_connection.get()))
        region += pending_connection->drawn_rect();
    return region;
}

namespace {
QFont readout_font() { return QFont(QStringLiteral("Arial"), 10); }
} // namespace

QRect CanvasWidget::readout_rect() const
{
    const QFontMetrics metrics(readout_font());
    return QRect(0, height() - 10 - metrics.ascent() - 4, width(), metrics.height() + 8);
}

QRect CanvasWidget::readout_text_rect(const QString &text, int spare) const
{
    // The text starts 10 pixels in; a few pixels more on the right hold its
    // antialiased edge.
    const QFontMetrics metrics(readout_font());
    const QRect strip = readout_rect();
    return QRect(0, strip.top(), 10 + metrics.horizontalAdvance(text) + 4 + spare, strip.height()) & strip;
}

QRect CanvasWidget::readout_dirty_rect(const QPointF &mouse) const
{
    // The text is drawn for where the mouse is when the paint comes, which
    // may lie a little further: room for a few more characters.
    return readout_shown_ | readout_text_rect(coordinate_text(mouse), 32);
}

void CanvasWidget::center_initial_view()
{
    if (initial_centering_done)
        return;
    initial_centering_done = true;
    offset = QPointF(width() / 2.0, height() / 2.0);
    update_all_node_positions();
    update();
}

void CanvasWidget::select_node(NodeWidget *node)
{
    for (NodeWidget *other : nodes_)
        if (other != node && other->selected)
            other->set_selected(false);
    selected_node = node;
    if (node) {
        select_connection(nullptr);
        node->set_selected(true);
    }
}

QList<NodeWidget *> CanvasWidget::selected_nodes() const
{
    QList<NodeWidget *> selected;
    for (NodeWidget *node : nodes_)
        if (node->selected)
            selected.append(node);
    return selected;
}

QStringList CanvasWidget::selected_node_ids() const
{
    QStringList ids;
    for (const NodeWidget *node : nodes_)
        if (node->selected)
            ids.append(node->id);
    return ids;
}

void CanvasWidget::refresh_selection_looks()
{
    const QList<NodeWidget *> selected = selected_nodes();
    // selected_node is the node selected alone; with many, none is.
    selected_node = selected.size() == 1 ? selected.front() : nullptr;
    for (NodeWidget *node : selected)
        node->set_selected(true, selected.size() == 1);
    if (!selected.isEmpty())
        select_connection(nullptr);
}

void CanvasWidget::set_selection(const QStringList &ids)
{
    for (NodeWidget *node : nodes_) {
        const bool on = ids.contains(node->id);
        if (node->selected != on)
            node->set_selected(on);
    }
    refresh_selection_looks();
}

void CanvasWidget::toggle_node_selection(NodeWidget *node)
{
    if (!node || nodes_.value(node->id) != node)
        return;
    QStringList ids = selected_node_ids();
    if (!ids.removeOne(node->id))
        ids.append(node->id);
    set_selection(ids);
}

void CanvasWidget::select_all_nodes() { set_selection(nodes_.keys()); }

bool CanvasWidget::delete_selection()
{
    const QStringList ids = selected_node_ids();
    if (ids.isEmpty() || graph_locked)
        return false;
    auto selected_port = [&ids](const PortWidget *port) { return port && ids.contains(port->node->id); };
    if (pending_connection && (selected_port(pending_connection->start_port) || selected_port(connection_start_port)))
        cancel_connection();
    const bool done = document_->delete_nodes(ids);
    update();
    return done;
}

void CanvasWidget::update_rubber_band(const QPoint &pos)
{
    const QRect band = QRect(*band_origin_, pos).normalized();
    if (!rubber_band_)
        rubber_band_ = new QRubberBand(QRubberBand::Rectangle, this);
    rubber_band_->setGeometry(band);
    rubber_band_->show();
    rubber_band_->raise();
    // Every node the band touches is selected while the band lasts.
    QStringList ids = band_kept_;
    for (const NodeWidget *node : nodes_) {
        const QRectF box(to_screen(node->logical_pos()), QSizeF(NodeWidget::WIDTH, NodeWidget::HEIGHT));
        if (box.intersects(QRectF(band)) && !ids.contains(node->id))
            ids.append(node->id);
    }
    if (ids != selected_node_ids())
        set_selection(ids);
}

void CanvasWidget::select_connection(BezierConnection *connection)
{
    if (connection == selected_connection_)
        return;
    if (selected_connection_) {
        selected_connection_->selected = false;
        update(selected_connection_->drawn_rect());
    }
    selected_connection_ = connection;
    if (connection) {
        for (NodeWidget *node : nodes_)
            if (node->selected)
                node->set_selected(false);
        selected_node = nullptr;
        connection->selected = true;
        update(connection->drawn_rect());
    }
}

BezierConnection *CanvasWidget::connection_at(const QPointF &pos) const
{
    // The selected curve is drawn over the others, and a later one over an earlier one.
    if (selected_connection_ && curve_hit(selected_connection_->path(), pos))
        return selected_connection_;
    for (auto it = connections_.crbegin(); it != connections_.crend(); ++it) {
        BezierConnection *connection = *it;
        const QRectF near = connection->bounds().adjusted(-CURVE_HIT_TOLERANCE, -CURVE_HIT_TOLERANCE,
                                                          CURVE_HIT_TOLERANCE, CURVE_HIT_TOLERANCE);
        if (near.contains(pos) && curve_hit(connection->path(), pos))
            return connection;
    }
    return nullptr;
}

bool CanvasWidget::delete_connection(BezierConnection *connection)
{
    const qsizetype index = connection ? connections_.indexOf(connection) : -1;
    if (index < 0)
        return false;
    // Views and document list the connections in the same order; the view goes with the document's signal.
    return document_->disconnect(int(index));
}

void CanvasWidget::update_node_position(const QString &node_id, const QPointF &logical_pos, int gesture)
{
    // A node of a selection of many drags them all, as one step.
    const NodeWidget *dragged = nodes_.value(node_id);
    if (dragged && dragged->selected) {
        const QList<NodeWidget *> selected = selected_nodes();
        if (selected.size() > 1) {
            const QPointF shift = logical_pos - dragged->logical_pos();
            std::vector<std::pair<QString, QPointF>> positions;
            for (const NodeWidget *node : selected)
                positions.emplace_back(node->id, node->logical_pos() + shift);
            document_->move_nodes(positions, gesture, gesture != 0);
            return;
        }
    }
    // The document moves the node (the view follows its signal) and saves; the
    // steps of a drag are saved in the background, so none waits for the disk.
    document_->move_node(node_id, logical_pos, gesture, gesture != 0);
}

NodeWidget *CanvasWidget::add_node(const QString &title, const QPointF &logical_pos, const JsonValue &outputs,
                                   const QString &code)
{
    std::optional<JsonValue> normalized = NodeWidget::normalize_outputs(outputs);
    if (!normalized)
        throw std::invalid_argument(std::string("Unexpected outputs type: ") + NodeWidget::json_type_name(outputs));
    const QString id = document_->add_node(title, logical_pos, code, *normalized);
    return nodes_.value(id);
}

CanvasWidget::GridStripes CanvasWidget::grid_stripes() const
{
    // The lines of grid_lines() as pixel columns and rows. A line is
    // max(1, int(1 / scale)) logical units wide, at least one pixel.
    GridStripes stripes;
    stripes.thick = std::max(1, int(std::lround(std::max(1, int(1.0 / scale)) * scale)));
    const double half = (stripes.thick - 1) / 2.0;
    for (const QLineF &line : grid_lines()) {
        if (line.x1() == line.x2())
            stripes.columns.push_back(int(std::floor(line.x1() * scale + offset.x() - half)));
        else
            stripes.rows.push_back(int(std::floor(line.y1() * scale + offset.y() - half)));
    }
    return stripes;
}

void CanvasWidget::draw_grid(QPainter &painter, const QRect &area, const GridStripes &stripes) const
{
    // Filled as rectangles: a scaled pen costs many times more for the same pixels.
    for (const int x : stripes.columns) {
        const QRect r = QRect(x, area.top(), stripes.thick, area.height()) & area;
        if (!r.isEmpty())
            painter.fillRect(r, grid_color);
    }
    for (const int y : stripes.rows) {
        const QRect r = QRect(area.left(), y, area.width(), stripes.thick) & area;
        if (!r.isEmpty())
            painter.fillRect(r, grid_color);
    }
}

namespace {
// Strokes the stretches of a curve's flattened form that reach area: a long
// curve costs in proportion to its whole length, most of it outside. Inside
// area the pixels are those of the whole curve: a run left out lies farther
// from area than the stroke reaches.
void draw_runs_in(QPainter &painter, const BezierConnection &connection, const QRectF &area)
{
    const QPolygonF &polygon = connection.polygon();
    constexpr double margin = BezierConnection::STROKE_MARGIN;
    const QRectF reach = area.adjusted(-margin, -margin, margin, margin);
    auto run_reaches = [&](qsizetype i) {
        const QPointF &a = polygon[i - 1], &b = polygon[i];
        return std::max(a.x(), b.x()) >= reach.left() && std::min(a.x(), b.x()) <= reach.right()
               && std::max(a.y(), b.y()) >= reach.top() && std::min(a.y(), b.y()) <= reach.bottom();
    };
    // Only the runs across the area's columns can reach it: on a curve that
    // runs one way across, they are found by halving, not by walking all of it.
    qsizetype first = 1, last = polygon.size() - 1;
    if (const int order = connection.x_order(); order != 0 && polygon.size() > 2) {
        const QPointF *begin = polygon.constData(), *end = begin + polygon.size();
        auto x_before = [&](double x) { return [x, order](const QPointF &p) { return order * p.x() < order * x; }; };
        // The first point past the near edge ends the first run that may reach;
        // the first point past the far edge ends the last one.
        const double near_edge = order > 0 ? reach.left() : reach.right();
        const double far_edge = order > 0 ? reach.right() : reach.left();
        first = std::max<qsizetype>(1, std::partition_point(begin, end, x_before(near_edge)) - begin);
        auto beyond = std::partition_point(begin, end, [&](const QPointF &p) { return order * p.x() <= order * far_edge; });
        last = std::min<qsizetype>(polygon.size() - 1, beyond - begin);
    }
    qsizetype i = first;
    while (i <= last) {
        if (!run_reaches(i)) {
            ++i;
            continue;
        }
        const qsizetype from = i - 1;
        while (i <= last && run_reaches(i))
            ++i;
        painter.drawPolyline(polygon.constData() + from, int(i - from));
    }
}
} // namespace

std::vector<const NodeWidget *> CanvasWidget::live_nodes() const
{
    // A drag moves the pressed node, and with it every selected node.
    std::vector<const NodeWidget *> live;
    const bool dragging = std::any_of(nodes_.begin(), nodes_.end(), [](const NodeWidget *n) { return n->is_dragging; });
    if (!dragging)
        return live;
    for (const NodeWidget *node : nodes_)
        if (node->is_dragging || node->selected)
            live.push_back(node);
    return live;
}

bool CanvasWidget::touches_live(const BezierConnection *connection, const std::vector<const NodeWidget *> &live) const
{
    if (live.empty())
        return false;
    auto in = [&live](const PortWidget *port) {
        return port && std::find(live.cbegin(), live.cend(), port->node) != live.cend();
    };
    return in(connection->start_port) || in(connection->end_port);
}

CanvasWidget::LayerKey CanvasWidget::layer_key() const
{
    LayerKey key;
    key.offset = offset;
    key.scale = scale;
    key.size = size();
    key.dpr = devicePixelRatioF();
    key.generation = layer_generation_;
    key.looks = drawing_node_looks_;
    key.selected = selected_connection_;
    key.live = live_nodes();
    return key;
}

void CanvasWidget::refresh_live_curves()
{
    if (!layer_valid_)
        return;
    const std::vector<const NodeWidget *> live = live_nodes();
    if (live == layer_key_.live)
        return;
    QRegion changed;
    for (const BezierConnection *connection : std::as_const(connections_))
        if (touches_live(connection, live) != touches_live(connection, layer_key_.live))
            changed += connection->drawn_region();
    update(changed);
}

void CanvasWidget::invalidate_layer()
{
    ++layer_generation_;
    update();
}

void CanvasWidget::draw_node_looks(QPainter &painter, const QRect &area)
{
    const NodeWidget *first = nodes_.isEmpty() ? nullptr : nodes_.values().front();
    if (!first)
        return;
    const qreal dpr = painter.device()->devicePixelRatioF();
    // Every node box looks the same; the first node tells where the ports stand.
    const QPoint in_at = first->input_port->pos() - first->pos();
    const QPoint out_at = first->output_port->pos() - first->pos();
    const QRect box_area = QRect(0, 0, NodeWidget::WIDTH, NodeWidget::HEIGHT)
                               .united(QRect(in_at, first->input_port->size()))
                               .united(QRect(out_at, first->output_port->size()));
    if (node_box_look_.isNull() || node_box_look_.devicePixelRatio() != dpr
        || node_box_look_.size() != (QSizeF(box_area.size()) * dpr).toSize()) {
        node_box_look_ = QPixmap((QSizeF(box_area.size()) * dpr).toSize());
        node_box_look_.setDevicePixelRatio(dpr);
        node_box_look_.fill(Qt::transparent);
        QPainter look(&node_box_look_);
        look.translate(-box_area.topLeft());
        NodeWidget::paint_box(look, false);
        // Ports lie over their node.
        PortWidget::paint_dot(look, QRectF(QRect(in_at, first->input_port->size())), first->input_port->default_color);
        PortWidget::paint_dot(look, QRectF(QRect(out_at, first->output_port->size())),
                              first->output_port->default_color);
    }
    // Bottom first, as the widgets stack: later nodes lie over earlier ones.
    for (QObject *child : children()) {
        // Most children are ports: NodeWidget is final, so an exact type check
        // is enough and far cheaper than a cast through the class hierarchy.
        if (child->metaObject() != &NodeWidget::staticMetaObject)
            continue;
        auto *node = static_cast<NodeWidget *>(child);
        if (!node->isHidden() || nodes_.value(node->id) != node)
            continue;
        const QPoint origin = node->pos() + box_area.topLeft();
        if (!QRect(origin, box_area.size()).intersects(area))
            continue;
        painter.drawPixmap(origin, node_box_look_);
        QPoint title_at;
        const QPixmap &title = node->title_look(dpr, &title_at);
        painter.drawPixmap(node->pos() + title_at, title);
    }
}

void CanvasWidget::draw_scene(QPainter &painter, const QRegion &region, const LayerKey &key, bool readout)
{
    if (region.isEmpty())
        return;
    // The curves that reach the region, found once for all its rectangles.
    const QRect bounds = region.boundingRect();
    std::vector<std::pair<const BezierConnection *, QRect>> curves;
    for (const BezierConnection *connection : std::as_const(connections_)) {
        if (connection == key.selected || touches_live(connection, key.live))
            continue;
        // (The padded rectangle: a straight curve's own hull is empty.)
        const QRect drawn = connection->drawn_rect();
        if (!drawn.isEmpty() && drawn.intersects(bounds) && region.intersects(drawn))
            curves.emplace_back(connection, drawn);
    }
    const GridStripes stripes = grid_stripes();
    const QRect readout_area = readout ? readout_text_rect(coordinate_text(paint_mouse_)) : QRect();
    const QPen curve_pen = BezierConnection::pen(false);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (const QRect &area : region) {
        painter.setClipRect(area);
        painter.fillRect(area, bg_color);
        draw_grid(painter, area, stripes);
        if (area.intersects(readout_area))
            draw_coordinates(painter);
        // Each curve from its cached path, those that reach the area only.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(curve_pen);
        const QRectF reach = QRectF(area).adjusted(-BezierConnection::STROKE_MARGIN, -BezierConnection::STROKE_MARGIN,
                                                   BezierConnection::STROKE_MARGIN, BezierConnection::STROKE_MARGIN);
        for (const auto &[connection, drawn] : curves)
            if (drawn.intersects(area) && connection->may_pass_through(reach))
                draw_runs_in(painter, *connection, area);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Zoomed far out, the nodes whose widgets are hidden, over the curves as the widgets would be.
        if (key.looks)
            draw_node_looks(painter, area);
    }
    painter.restore();
}

QRegion CanvasWidget::node_cover(const QRect &area) const
{
    // Inside its outline a node's box is opaque and its widget paints over
    // the canvas, whatever the canvas drew there.
    const auto [across, down] = NodeWidget::opaque_parts();
    QRegion cover;
    for (const NodeWidget *node : nodes_) {
        if (node->isHidden())
            continue;
        const QRect g = node->geometry();
        if (!g.intersects(area))
            continue;
        cover += across.translated(g.topLeft());
        cover += down.translated(g.topLeft());
    }
    return cover;
}

void CanvasWidget::ensure_layer()
{
    const LayerKey key = layer_key();
    if (layer_valid_ && !layer_lag_.isNull()) {
        // Panned since it was drawn: moved along, with only the strips brought in drawn.
        const QPoint lag = std::exchange(layer_lag_, QPoint());
        LayerKey shifted = layer_key_;
        shifted.offset += QPointF(lag);
        if (shifted == key && std::abs(lag.x()) < width() && std::abs(lag.y()) < height()) {
            const qreal dpr = layer_.devicePixelRatio();
            layer_.scroll(qRound(lag.x() * dpr), qRound(lag.y() * dpr), layer_.rect());
            layer_key_ = key;
            const QRegion exposed = QRegion(rect()) - QRegion(rect().translated(lag));
            QPainter painter(&layer_);
            draw_scene(painter, exposed, key, false);
            return;
        }
        layer_valid_ = false;
    }
    if (layer_valid_ && key == layer_key_)
        return;
    const QSize device_size = (QSizeF(size()) * key.dpr).toSize();
    if (layer_.size() != device_size || layer_.devicePixelRatio() != key.dpr) {
        layer_ = QPixmap(device_size);
        layer_.setDevicePixelRatio(key.dpr);
    }
    layer_key_ = key;
    layer_lag_ = QPoint();
    layer_valid_ = !layer_.isNull();
    if (!layer_valid_)
        return;
    QPainter painter(&layer_);
    draw_scene(painter, QRegion(rect()), key, false);
}

void CanvasWidget::pan_by(const QPoint &delta)
{
    if (delta.isNull())
        return;
    const QRegion pending_before = pending_connection ? QRegion(pending_connection->drawn_rect()) : QRegion();
    offset += QPointF(delta);
    // The window's pixels and the child widgets move along; Qt paints the strips brought in.
    scroll(delta.x(), delta.y());
    // Every node widget moved along, shown or not; one whose place rounds
    // otherwise (or that is parked far away) is placed again. Those coming
    // near the view are shown, those leaving it put away.
    for (NodeWidget *node : nodes_) {
        if (node->pos() != node->placed_at())
            node->place();
        show_node_widget_as_needed(node);
    }
    // The layer follows later, when a paint needs more of it than the strips
    // brought in: a pan paints those from the scene directly.
    if (layer_valid_)
        layer_lag_ += delta;
    // The readout's text moved along with the window: where it went, and
    // where it is drawn for the mouse now.
    update(readout_shown_.translated(delta) | readout_dirty_rect(mapFromGlobal(QCursor::pos())));
    if (pending_connection)
        update(pending_before.translated(delta) + pending_before + pending_connection->drawn_rect());
}

void CanvasWidget::make_zoom_settle_timer()
{
    zoom_settle_timer_ = new QTimer(this);
    zoom_settle_timer_->setSingleShot(true);
    zoom_settle_timer_->setInterval(16); // one frame
    connect(zoom_settle_timer_, &QTimer::timeout, this, &CanvasWidget::settle_zoom);
}

void CanvasWidget::settle_zoom()
{
    if (!std::exchange(zoom_stand_in_, false))
        return;
    update();
}

bool CanvasWidget::direct_paint_is_cheaper(const QRegion &region) const
{
    // Thin strips cost less to draw than moving the whole layer along.
    qint64 area = 0;
    for (const QRect &r : region)
        area += qint64(r.width()) * r.height();
    return area * 4 < qint64(width()) * height();
}

void CanvasWidget::paintEvent(QPaintEvent *event)
{
    // What the node widgets hide is never seen: it is not painted.
    const QRegion region = event->region() - node_cover(event->region().boundingRect());
    QPainter painter(this);
    const LayerKey key = layer_key();
    LayerKey same_view = layer_key_;
    same_view.offset = key.offset;
    same_view.scale = key.scale;
    // The readout's text changes with every move of the mouse: where it shows
    // it is drawn from the scene at each paint, between the grid and the curves.
    paint_mouse_ = mapFromGlobal(QCursor::pos());
    const QRect readout_now = readout_text_rect(coordinate_text(paint_mouse_));
    const QRegion readout_strip = region & readout_now;
    readout_shown_ = region.contains(readout_now) ? readout_now : readout_shown_ | readout_now;
    if (zoom_stand_in_ && layer_valid_ && same_view == key) {
        // A zoom goes on: the layer of the view before stands in, scaled, until it settles.
        const double k = key.scale / layer_key_.scale;
        const QPointF origin = key.offset - layer_key_.offset * k;
        const QRectF scaled(origin, QSizeF(size()) * k);
        // The background only where the scaled layer may leave pixels uncovered
        // (zoomed out, or at its edges); the readout's text is drawn apart.
        const QRect inner(QPoint(int(std::ceil(scaled.left())), int(std::ceil(scaled.top()))),
                          QPoint(int(std::floor(scaled.right())) - 1, int(std::floor(scaled.bottom())) - 1));
        const QRegion layer_part = region - readout_strip;
        for (const QRect &r : layer_part - inner)
            painter.fillRect(r, bg_color);
        // One rectangle at a time: a scaled copy is fast only under a rectangular clip.
        const QTransform transform = QTransform::fromTranslate(origin.x(), origin.y()).scale(k, k);
        for (const QRect &r : layer_part & scaled.toAlignedRect()) {
            painter.setClipRect(r);
            painter.setTransform(transform);
            painter.drawPixmap(QPointF(0, 0), layer_);
            painter.resetTransform();
        }
        painter.setClipping(false);
        // The readout is not scaled: it tells where the mouse is now.
        draw_scene(painter, readout_strip, key, true);
    } else if (!layer_lag_.isNull() && direct_paint_is_cheaper(region)) {
        // The strips a pan brings in (and the readout): drawn from the scene,
        // the layer is moved along later.
        draw_scene(painter, region, key, true);
    } else {
        ensure_layer();
        const qreal dpr = layer_.devicePixelRatio();
        for (const QRect &r : region - readout_strip)
            painter.drawPixmap(r, layer_, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
        draw_scene(painter, readout_strip, key, true);
    }

    // The live curves over the layer: those of the nodes being dragged, the
    // selected one (wider) and the pending one.
    std::vector<std::pair<const BezierConnection *, bool>> live;
    QRegion live_area;
    const QRect area = region.boundingRect();
    auto add_live = [&](const BezierConnection *connection, bool selected) {
        const QRect drawn = connection->drawn_rect();
        if (drawn.isEmpty() || !drawn.intersects(area))
            return;
        live.emplace_back(connection, selected);
        live_area += drawn;
    };
    if (!key.live.empty())
        for (const BezierConnection *connection : std::as_const(connections_))
            if (connection != selected_connection_ && touches_live(connection, key.live))
                add_live(connection, false);
    if (selected_connection_)
        add_live(selected_connection_, true);
    if (pending_connection)
        add_live(pending_connection.get(), false);
    if (live.empty())
        return;
    live_area &= region;
    const bool looks = key.looks && !zoom_stand_in_;
    if (looks) {
        // Zoomed far out the drawn nodes lie over these curves too: where
        // they run, the scene is drawn again under them, and the nodes over them.
        LayerKey under = key;
        under.looks = false;
        draw_scene(painter, live_area, under, true);
        painter.setClipRegion(live_area);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const auto &[connection, selected] : live) {
        painter.setPen(BezierConnection::pen(selected));
        draw_runs_in(painter, *connection, area);
    }
    painter.restore();
    if (looks)
        draw_node_looks(painter, live_area.boundingRect());
}

bool CanvasWidget::event(QEvent *event)
{
    // A tool tip asked for over a node or port drawn by the canvas is that item's.
    if (event->type() == QEvent::ToolTip && drawing_node_looks_) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (QWidget *item = drawn_item_at(help->pos())) {
            QHelpEvent copy(QEvent::ToolTip, help->pos() - item->pos(), help->globalPos());
            QCoreApplication::sendEvent(item, &copy);
            return true;
        }
    }
    return QWidget::event(event);
}

void CanvasWidget::forward_mouse_event(QWidget *target, QMouseEvent *event)
{
    QMouseEvent copy(event->type(), event->position() - QPointF(target->pos()), event->scenePosition(),
                     event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                     event->pointingDevice());
    // The node and port widgets take every mouse event: none comes back here.
    copy.setAccepted(false);
    QCoreApplication::sendEvent(target, &copy);
    event->accept();
}

void CanvasWidget::draw_coordinates(QPainter &painter)
{
    painter.setPen(Qt::white);
    painter.setFont(readout_font());
    painter.drawText(QPointF(10, height() - 10), coordinate_text(paint_mouse_));
}

std::optional<QString> CanvasWidget::ask_node_name()
{
    bool ok = false;
    const QString name = DialogProvider::get_text(this, QStringLiteral("Create Node"),
                                                  QStringLiteral("Enter node name:"), QString(), &ok);
    if (!ok || name.isEmpty())
        return std::nullopt;
    return name;
}

void CanvasWidget::mousePressEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // A node or port the canvas draws takes its clicks as its widget would.
    if (!space_held && !mouse_target_) {
        if (QWidget *item = drawn_item_at(pos)) {
            mouse_target_ = item;
            forward_mouse_event(item, event);
            return;
        }
    } else if (mouse_target_) {
        forward_mouse_event(mouse_target_, event);
        return;
    }
    // A press on a curve picks its connection, unless it ends a pending
    // connection or starts a pan.
    menu_connection_ = nullptr;
    BezierConnection *hit = pending_connection || space_held || get_port_at(pos) ? nullptr : connection_at(pos);
    if (event->button() == Qt::LeftButton) {
        // A plain press on the empty canvas clears the selection; with Ctrl it
        // is kept and the rubber band adds to it.
        const bool keep = (event->modifiers() & Qt::ControlModifier) && !space_held && !hit;
        band_kept_ = keep ? selected_node_ids() : QStringList();
        if (!keep)
            set_selection({});
        if (space_held) {
            drag_start = pos.toPoint();
        } else {
            select_connection(hit);
            // A plain drag on the empty canvas draws a rubber band: panning
            // needs the space bar, so the drag had no meaning before.
            if (!hit && !pending_connection && !get_port_at(pos))
                band_origin_ = pos.toPoint();
        }
    }
    if (event->button() == Qt::RightButton) {
        if (hit) {
            // Its menu, not the "Create Node" dialog, follows (contextMenuEvent).
            select_connection(hit);
            menu_connection_ = hit;
        } else if (std::optional<QString> name = ask_node_name()) {
            add_node(*name, to_logical(pos));
        }
    }
    if (PortWidget *port = get_port_at(pos))
        handle_port_click(port);
    else if (pending_connection)
        cancel_connection();
    update();
}

void CanvasWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (mouse_target_) {
        forward_mouse_event(mouse_target_, event);
        return;
    }
    if (drawing_node_looks_ && !space_held) {
        // The pointing hand over a port, as its widget shows.
        const bool on_port = qobject_cast<PortWidget *>(drawn_item_at(event->position()));
        const Qt::CursorShape shape = on_port ? Qt::PointingHandCursor : Qt::ArrowCursor;
        if (cursor().shape() != shape)
            setCursor(shape);
    }
    // Only what changed is repainted: the readout's text, and the loose curve where it was and is.
    QRegion dirty = readout_dirty_rect(event->position());
    if (pending_connection) {
        dirty += pending_connection->drawn_rect();
        pending_connection->set_end_point(event->position());
        dirty += pending_connection->drawn_rect();
    }
    if (band_origin_ && (event->buttons() & Qt::LeftButton))
        update_rubber_band(pos);
    if (drag_start && (event->buttons() & Qt::LeftButton)) {
        if (space_held) {
            const QPoint delta = pos - *drag_start;
            drag_start = pos;
            pan_by(delta);
        } else {
            // The space bar was let go: the pan is over even though the button is down.
            drag_start.reset();
        }
    }
    update(dirty);
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (QPointer<QWidget> target = mouse_target_) {
        if (event->buttons() == Qt::NoButton)
            mouse_target_ = nullptr;
        forward_mouse_event(target, event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        drag_start.reset();
        band_origin_.reset();
        band_kept_.clear();
        if (rubber_band_)
            rubber_band_->hide();
    }
}

void CanvasWidget::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Space) {
        // A held key repeats as release/press pairs: a repeated press changes
        // nothing, except when the real press went elsewhere (the focus came
        // here while the bar was down), where it tells that the bar is held.
        if (!space_held) {
            space_held = true;
            setCursor(Qt::OpenHandCursor);
        }
        event->accept();
        return;
    }
    // The other keys act once per press, never per repeat.
    if (event->isAutoRepeat() && event->key() != Qt::Key_Escape) {
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_A:
        if (mods == Qt::ControlModifier) {
            select_all_nodes();
            event->accept();
            return;
        }
        break;
    case Qt::Key_C:
    case Qt::Key_X:
    case Qt::Key_V:
    case Qt::Key_D:
        if (mods == Qt::ControlModifier) {
            if (event->key() == Qt::Key_C)
                copy_selection();
            else if (event->key() == Qt::Key_X)
                cut_selection();
            else if (event->key() == Qt::Key_V)
                paste_from_clipboard();
            else
                duplicate_selection();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Delete:
        if (mods == Qt::NoModifier && selected_nodes().size() > 1) {
            // Many at once: one step of the history, undone by Ctrl+Z, so no question.
            delete_selection();
            event->accept();
            return;
        }
        if (mods == Qt::NoModifier && selected_connection_) {
            // Undoable at once, like the drag it may follow: no confirmation.
            delete_connection(selected_connection_);
            event->accept();
            return;
        }
        if (mods == Qt::NoModifier && selected_node) {
            // The same confirmation as the node's x button.
            selected_node->on_delete_clicked();
            event->accept();
            return;
        }
        break;
    case Qt::Key_F2:
        if (mods == Qt::NoModifier && selected_node) {
            selected_node->start_title_editing();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Escape:
        if (pending_connection) {
            cancel_connection();
            event->accept();
            return;
        }
        if (selected_connection_) {
            select_connection(nullptr);
            event->accept();
            return;
        }
        if (!selected_node_ids().isEmpty()) {
            set_selection({});
            event->accept();
            return;
        }
        break;
    case Qt::Key_0:
        if (mods == Qt::ControlModifier) {
            reset_zoom();
            event->accept();
            return;
        }
        break;
    case Qt::Key_F:
        if (mods == Qt::NoModifier) {
            fit_to_view();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void CanvasWidget::reset_zoom()
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QPointF logical = to_logical(centre);
    scale = 1.0;
    offset = centre - logical * scale;
    update_all_node_positions();
}

void CanvasWidget::fit_all_nodes() { fit_nodes(nodes_.values()); }

void CanvasWidget::fit_to_view()
{
    const QList<NodeWidget *> selected = selected_nodes();
    fit_nodes(selected.isEmpty() ? nodes_.values() : selected);
}

void CanvasWidget::fit_nodes(const QList<NodeWidget *> &nodes)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    if (nodes.isEmpty()) {
        scale = 1.0;
        offset = centre;
        update_all_node_positions();
        return;
    }
    double left = 0, top = 0, right = 0, bottom = 0;
    bool first = true;
    for (const NodeWidget *node : nodes) {
        const QPointF p = node->logical_pos();
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            continue;
        left = first ? p.x() : std::min(left, p.x());
        top = first ? p.y() : std::min(top, p.y());
        right = first ? p.x() : std::max(right, p.x());
        bottom = first ? p.y() : std::max(bottom, p.y());
        first = false;
    }
    // Nodes keep their pixel size at every zoom: only the distances between
    // their corners scale; the room left beside the last node's box is a margin.
    constexpr double MARGIN = 40.0;
    const double room_x = width() - NodeWidget::WIDTH - 2 * MARGIN;
    const double room_y = height() - NodeWidget::HEIGHT - 2 * MARGIN;
    double fit = 1.0;
    if (right > left)
        fit = std::min(fit, room_x / (right - left));
    if (bottom > top)
        fit = std::min(fit, room_y / (bottom - top));
    scale = std::clamp(fit, MIN_SCALE, 1.0);
    const QPointF box_centre((left + right) * scale / 2.0 + NodeWidget::WIDTH / 2.0,
                             (top + bottom) * scale / 2.0 + NodeWidget::HEIGHT / 2.0);
    offset = centre - box_centre;
    update_all_node_positions();
}

void CanvasWidget::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space) {
        // A held key repeats as release/press pairs; only the real release counts.
        if (!event->isAutoRepeat())
            let_go_of_space(this);
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void CanvasWidget::focusOutEvent(QFocusEvent *event)
{
    // The release of a space bar held while the focus leaves never arrives here.
    if (space_held)
        let_go_of_space(this);
    QWidget::focusOutEvent(event);
}

void CanvasWidget::zoom_step(bool zoom_in, const QPointF &m)
{
    const double old_scale = scale;
    double new_scale = old_scale * (zoom_in ? ZOOM_FACTOR : 1.0 / ZOOM_FACTOR);
    new_scale = std::clamp(new_scale, MIN_SCALE, MAX_SCALE);
    scale = new_scale;
    if (new_scale != old_scale) {
        // Keep the logical point under the mouse where it is.
        const QPointF before = (m - offset) / old_scale;
        const QPointF after = (m - offset) / new_scale;
        offset += (after - before) * new_scale;
    }
    update_all_node_positions();
}

void CanvasWidget::wheelEvent(QWheelEvent *event)
{
    // Wheel steps come in bursts: until one frame passes without another, the
    // layer of the view before stands in, scaled, instead of being drawn again at every step.
    zoom_stand_in_ = layer_valid_;
    zoom_settle_timer_->start();
    zoom_step(event->angleDelta().y() > 0, event->position());
    event->accept();
}

void CanvasWidget::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    // After a right press on a curve, that connection's menu; after any other
    // right press, none (the press has offered to create a node). From the
    // keyboard, the selected connection's menu, at the middle of its curve.
    BezierConnection *connection = nullptr;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse && !menu_connection_) {
        // The menu of a node the canvas draws is the node's own.
        if (QWidget *item = drawn_item_at(event->pos())) {
            QContextMenuEvent copy(event->reason(), event->pos() - item->pos(), event->globalPos(),
                                   event->modifiers());
            QCoreApplication::sendEvent(item, &copy);
            return;
        }
    }
    if (event->reason() == QContextMenuEvent::Mouse) {
        connection = std::exchange(menu_connection_, nullptr);
    } else if (selected_connection_) {
        connection = selected_connection_;
        at = mapToGlobal(connection->path().pointAtPercent(0.5).toPoint());
    }
    if (connection)
        show_connection_menu(connection, at);
}

void CanvasWidget::show_connection_menu(BezierConnection *connection, const QPoint &global_pos)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("connection_context_menu"));
    QAction *remove = menu.addAction(QStringLiteral("Delete Connection"));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    // The menu's own loop may see the connection go (an undo in another view):
    // on_connection_removed then clears menu_connection_.
    menu_connection_ = connection;
    QAction *chosen = menu.exec(global_pos);
    BezierConnection *target = std::exchange(menu_connection_, nullptr);
    if (chosen == remove && target)
        delete_connection(target);
    setFocus(Qt::OtherFocusReason);
}

void CanvasWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void CanvasWidget::dropEvent(QDropEvent *event)
{
    // The drag came from the palette: the keys are the canvas's again.
    setFocus(Qt::OtherFocusReason);
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    const QString node_type = event->mimeData()->text();
    const QPointF logical = to_logical(event->position());
    if (node_type == QLatin1String("Custom Node")) {
        const std::optional<QString> name = ask_node_name();
        if (!name) {
            event->ignore();
            return;
        }
        add_node(*name, logical);
    } else if (auto type = PredefinedNodeRegistry::get_node(node_type)) {
        const JsonObject data = type->get_node_data();
        add_node(data.value(QStringLiteral("name")).to_string(), logical, data.value(QStringLiteral("outputs")),
                 data.value(QStringLiteral("code")).to_string());
    } else {
        add_node(node_type, logical);
    }
    event->acceptProposedAction();
}
