#include "canvasmanager/node.h"

#include "canvasmanager/ports.h"
#include "canvasmanager/canvas_widget.h"
#include "utils/dialog_provider.h"
#include "utils/drawn_once.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace {
// Widget coordinates are ints: a node placed far beyond any screen (a file with
// a position of 1e12, or one zoomed from far away) is parked at this distance
// instead of overflowing the conversion.
constexpr double FAR_AWAY = double(1 << 24);

int screen_coordinate(double v)
{
    return std::isnan(v) ? 0 : qRound(std::clamp(v, -FAR_AWAY, FAR_AWAY));
}

const QColor BODY_COLOR(34, 34, 34);

// The box inside the widget's rectangle: its outline stays within the widget.
QRect node_box() { return QRect(0, 0, NodeWidget::WIDTH, NodeWidget::HEIGHT).adjusted(1, 1, -1, -1); }

// The title line inside box, in the box's own coordinates.
QRectF title_line(const QRect &box)
{
    const int line_height = QFontMetrics(NodeWidget::title_font()).height();
    return QRectF(box.left(), box.top() + (box.height() - line_height) / 2.0, box.width(), line_height);
}

} // namespace

const char *NodeWidget::json_type_name(const JsonValue &v)
{
    switch (v.type()) {
    case JsonValue::Type::Null: return "NoneType";
    case JsonValue::Type::Bool: return "bool";
    case JsonValue::Type::Int: return "int";
    case JsonValue::Type::Double: return "float";
    case JsonValue::Type::String: return "str";
    case JsonValue::Type::Array: return "list";
    case JsonValue::Type::Object: return "dict";
    }
    return "unknown";
}

namespace {

// The buttons' looks, one text each for every node.
const QString &button_style(NodeButton::Kind kind)
{
    static const QString open = QStringLiteral(
        "QPushButton { background-color: #0066aa; color: white; font-size: 15px;"
        " border: none; border-radius: 5px; padding: 0px; }"
        "QPushButton:hover { background-color: #0099ff; }");
    static const QString remove = QStringLiteral(
        "QPushButton { background-color: #aa0000; color: white; font-size: 18px;"
        " border: none; border-radius: 5px; padding: 0px; }"
        "QPushButton:hover { background-color: #ff0000; }");
    return kind == NodeButton::Kind::Open ? open : remove;
}
} // namespace

QPushButton *NodeButton::get() const
{
    if (QPushButton *button = made())
        return button;
    const bool open = kind_ == Kind::Open;
    // Given to the node once known as its button: the node counts any other
    // child widget as a mark that it must be shown.
    auto *button = new QPushButton(open ? QStringLiteral("O") : QStringLiteral("x"));
    button->setFixedSize(NodeWidget::BUTTON_SIZE, NodeWidget::BUTTON_SIZE);
    button->setStyleSheet(button_style(kind_));
    // A click on a button leaves the keyboard with the canvas (Delete, F2, Space).
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(open ? QStringLiteral("Open the node's code") : QStringLiteral("Delete this node (Delete)"));
    QObject::connect(button, &QPushButton::clicked, node_,
                     open ? &NodeWidget::on_open_clicked : &NodeWidget::on_delete_clicked);
    node_->made_buttons_[int(kind_)] = button;
    button->setParent(node_);
    button->hide();
    const int button_x = NodeWidget::WIDTH - NodeWidget::BUTTON_SIZE - NodeWidget::BUTTON_MARGIN;
    const int button_y = NodeWidget::HEIGHT - NodeWidget::BUTTON_SIZE - NodeWidget::BUTTON_MARGIN;
    button->move(open ? button_x - NodeWidget::BUTTON_SIZE - NodeWidget::BUTTON_MARGIN : button_x, button_y);
    return button;
}

std::optional<JsonValue> NodeWidget::normalize_outputs(const JsonValue &outputs)
{
    if (outputs.is_null())
        return JsonValue(JsonObject{});
    if (outputs.is_object())
        return outputs;
    if (outputs.is_array()) {
        JsonObject names;
        for (const JsonValue &name : outputs.as_array())
            if (name.is_string())
                names.set(name.to_string(), JsonValue());
        return JsonValue(std::move(names));
    }
    return std::nullopt;
}

NodeWidget::NodeWidget(CanvasWidget *canvas_, const QString &id_) : QWidget(canvas_), id(id_), canvas(canvas_)
{
    setFixedSize(WIDTH, HEIGHT);
    setMouseTracking(true);

    // Ports live on the canvas so that they can stand half outside the node.
    // They are shown (and so polished) only when the canvas needs the widgets
    // rather than drawing the node itself: see show_node_widget_as_needed.
    input_port = new PortWidget(canvas, this, QStringLiteral("input"));
    output_port = new PortWidget(canvas, this, QStringLiteral("output"));
    for (PortWidget *port : {input_port, output_port}) {
        port->raise();
        connect(port, &PortWidget::clicked, canvas, &CanvasWidget::handle_port_click);
    }
    built_ = true;
}

QString NodeWidget::title() const
{
    const WorkflowNode *node = canvas->document()->node(id);
    return node ? node->title : QString();
}

QPointF NodeWidget::logical_pos() const
{
    const WorkflowNode *node = canvas->document()->node(id);
    return node ? node->position : QPointF();
}

QString NodeWidget::code() const
{
    const WorkflowNode *node = canvas->document()->node(id);
    return node ? node->code : QString();
}

const JsonValue &NodeWidget::outputs() const
{
    static const JsonValue none;
    const WorkflowNode *node = canvas->document()->node(id);
    return node ? node->outputs : none;
}

QFont NodeWidget::title_font()
{
    // Built once: every paint of every node asks for it.
    static const QFont font = [] {
        QFont f(QStringLiteral("Arial"), 15);
        f.setBold(true);
        return f;
    }();
    return font;
}

void NodeWidget::set_selected(bool on, bool with_buttons)
{
    selected = on;
    const bool show_buttons = on && with_buttons;
    // Made when first shown; a node never selected has none to hide.
    for (const NodeButton *button : {&delete_button, &open_button}) {
        if (!show_buttons && !button->made())
            continue;
        button->get()->setVisible(show_buttons);
        if (show_buttons)
            button->get()->raise();
    }
    canvas->show_node_widget_as_needed(this);
    update();
}

void NodeWidget::update_position()
{
    // Connections are drawn by the canvas from the ports' places: repaint where
    // this node's curves were and where they now run (and the node itself,
    // where the canvas draws it).
    auto drawn_rect = [this] {
        return isHidden() && canvas->drawing_node_looks()
                   ? geometry().united(input_port->geometry()).united(output_port->geometry())
                   : QRect();
    };
    QRegion dirty = canvas->connections_region(this);
    dirty += drawn_rect();
    place();
    // Moved into view (or out of it): its widget is shown (or put away).
    canvas->show_node_widget_as_needed(this);
    dirty += canvas->connections_region(this);
    dirty += drawn_rect();
    if (!dirty.isEmpty())
        canvas->update(dirty);
}

QPoint NodeWidget::placed_at() const
{
    const QPointF screen = logical_pos() * canvas->scale + canvas->offset;
    return QPoint(screen_coordinate(screen.x()), screen_coordinate(screen.y()));
}

void NodeWidget::place()
{
    move(placed_at());
    const QRect g = geometry();
    const int y = g.top() + g.height() / 2 - input_port->height() / 2;
    input_port->move(g.left() - input_port->width() / 2, y);
    output_port->move(g.right() - output_port->width() / 2, y);
}

void NodeWidget::paint_box(QPainter &painter, bool selected)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(BODY_COLOR);
    painter.setPen(QPen(selected ? QColor(255, 215, 0) : QColor(136, 136, 136), 2));
    painter.drawRoundedRect(node_box(), 10, 10);
    painter.restore();
}

std::pair<QRect, QRect> NodeWidget::opaque_parts()
{
    // The outline (2 pixels on the box's edge) is solid from one pixel inside
    // the box on; the corners are rounded with a radius of 10.
    const QRect inner = node_box().adjusted(1, 1, -1, -1);
    return {inner.adjusted(10, 0, -10, 0), inner.adjusted(0, 10, 0, -10)};
}

const QPixmap &NodeWidget::title_look(qreal dpr, QPoint *at) const
{
    // Over the body's colour and inside the outline, like the widget's own
    // title: opaque, so that drawing it is a plain copy.
    const QRect box = node_box();
    const QRectF line = title_line(box);
    const QRect area(box.left() + 2, int(std::floor(line.top())), box.width() - 4,
                     int(std::ceil(line.bottom())) - int(std::floor(line.top())));
    *at = area.topLeft();
    const QString text = shown_title();
    if (title_look_.isNull() || title_look_for_ != text || title_look_.devicePixelRatio() != dpr) {
        title_look_ = QPixmap((QSizeF(area.size()) * dpr).toSize());
        title_look_.setDevicePixelRatio(dpr);
        title_look_.fill(BODY_COLOR);
        QPainter painter(&title_look_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(title_font());
        painter.setPen(Qt::white);
        painter.translate(-area.topLeft());
        painter.setClipRect(area);
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
        title_look_for_ = text;
    }
    return title_look_;
}

QPixmap NodeWidget::box_look(bool selected, qreal dpr)
{
    // Every node's box looks the same: stroking its rounded outline costs far
    // more than copying it, and a canvas repaints dozens of nodes at a time.
    return drawn_once(QStringLiteral("quorvel-node-box-%1-%2").arg(selected ? 1 : 0).arg(dpr), QSizeF(WIDTH, HEIGHT),
                      dpr, [selected](QPainter &painter) { paint_box(painter, selected); });
}

void NodeWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal dpr = devicePixelRatioF();
    painter.drawPixmap(0, 0, box_look(selected, dpr));
    if (!is_editing) {
        // The title as shaped once, an opaque copy inside the outline.
        QPoint at;
        const QPixmap &title = title_look(dpr, &at);
        painter.drawPixmap(at, title);
    }
}

void NodeWidget::mousePressEvent(QMouseEvent *event)
{
    // No press on a node reaches the canvas; the keyboard goes there all the same.
    event->accept();
    canvas->setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton)
        return;
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl+click adds the node to the selection or takes it out; no drag.
        canvas->toggle_node_selection(this);
        return;
    }
    select_alone_on_release_ = selected && canvas->selected_nodes().size() > 1;
    if (!select_alone_on_release_)
        canvas->select_node(this);
    is_dragging = true;
    drag_offset = event->position();
    drag_gesture_ = AutomationDocument::next_gesture();
}

void NodeWidget::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!is_dragging || !selected)
        return;
    const QPointF corner = QPointF(pos()) + event->position() - drag_offset;
    if (corner != QPointF(pos()))
        select_alone_on_release_ = false;
    // The document moves the node and saves; this view follows its signal.
    canvas->update_node_position(id, canvas->to_logical(corner), drag_gesture_);
}

void NodeWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const bool was_dragging = is_dragging;
    is_dragging = false;
    drag_gesture_ = 0;
    if (std::exchange(select_alone_on_release_, false) && was_dragging)
        canvas->select_node(this);
    canvas->save_canvas_state();
    // Let go far out of view, the widget is put away like any other there.
    canvas->show_node_widget_as_needed(this);
}

void NodeWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        start_title_editing();
}

void NodeWidget::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("node_context_menu"));
    QAction *rename = menu.addAction(QStringLiteral("Rename Node"));
    menu.addSeparator();
    canvas->add_node_run_actions(&menu, id);
    if (menu.exec(event->globalPos()) == rename)
        start_title_editing();
}

void NodeWidget::enterEvent(QEnterEvent *) { update(); }

void NodeWidget::leaveEvent(QEvent *) { update(); }

std::pair<bool, QString> NodeWidget::validate_node_name(const QString &new_name) const
{
    const QString name = new_name.trimmed();
    if (name.isEmpty())
        return {false, QStringLiteral("Node name cannot be empty")};
    for (const WorkflowNode &other : canvas->document()->graph().nodes)
        if (other.id != id && other.title == name)
            return {false, QStringLiteral("A node with name '%1' already exists").arg(name)};
    return {true, name};
}

QRect NodeWidget::get_title_rect() const
{
    const QRect box = box_rect();
    const int line_height = QFontMetrics(title_font()).height();
    QRect r = box;
    r.setTop(box.top() + (box.height() - line_height) / 2);
    r.setHeight(line_height);
    // The ports stand half inside the node's edges: the editor stays clear of them.
    r.setLeft(TITLE_SIDE_ROOM);
    r.setRight(WIDTH - 1 - TITLE_SIDE_ROOM);
    return r;
}

QString NodeWidget::shown_title() const
{
    // Cutting a title costs a text layout: it is done again only when the title changes.
    const QString whole = title();
    if (whole != elided_for_ || elided_title_.isNull()) {
        const int room = box_rect().width() - 2 * (TITLE_SIDE_ROOM - 1);
        elided_title_ = QFontMetrics(title_font()).elidedText(whole, Qt::ElideRight, room);
        elided_for_ = whole;
    }
    return elided_title_;
}

bool NodeWidget::title_cut() const { return shown_title() != title(); }

bool NodeWidget::event(QEvent *event)
{
    // The node paints every pixel itself, from fixed colours and its own font:
    // the application's style sheet has nothing to give it, and polishing a
    // widget with the sheet keeps several KB of rules and palette for it, which
    // across a large automation is most of the editor's memory. Its children
    // (buttons, title editor, run marks) are polished as usual.
    if (event->type() == QEvent::Polish)
        return true;
    // A run mark or the title editor came or went: the canvas may have to show the widget.
    if (built_ && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved))
        canvas->show_node_widget_as_needed(this);
    // A title cut short shows whole as the tool tip.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (title_cut() && !is_editing)
            QToolTip::showText(help->globalPos(), title(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void NodeWidget::start_title_editing()
{
    if (is_editing)
        return;
    is_editing = true;
    canvas->show_node_widget_as_needed(this);
    auto *editor = new QLineEdit(title(), this);
    editor->setStyleSheet(QStringLiteral(
        "QLineEdit { background-color: #1e1e1e; color: #ffffff; border: 2px solid #007acc;"
        " border-radius: 4px; padding: 2px 4px; font-family: Arial; font-size: 15px; font-weight: bold;"
        " selection-background-color: #007acc; }"));
    editor->setGeometry(get_title_rect());
    editor->selectAll();
    connect(editor, &QLineEdit::returnPressed, this, &NodeWidget::finish_title_editing);
    // Escape and the loss of focus are seen here; see eventFilter.
    editor->installEventFilter(this);
    title_editor = editor;
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    update();
}

void NodeWidget::finish_title_editing()
{
    if (!is_editing || !title_editor)
        return;
    const auto [valid, result] = validate_node_name(title_editor->text());
    if (valid) {
        // The document renames and saves; an unchanged title is saved all the same.
        canvas->save_edit(canvas->document()->rename_node(id, result));
        end_title_editing();
        return;
    }
    showing_name_warning_ = true;
    DialogProvider::warning(this, QStringLiteral("Invalid Name"), result);
    showing_name_warning_ = false;
    if (is_editing && title_editor) {
        title_editor->setFocus(Qt::OtherFocusReason);
        title_editor->selectAll();
    }
}

void NodeWidget::cancel_title_editing()
{
    if (!is_editing)
        return;
    end_title_editing();
}

void NodeWidget::end_title_editing()
{
    is_editing = false;
    if (QLineEdit *editor = title_editor) {
        // Return and Escape give the keyboard back to the canvas; a click
        // elsewhere has already taken it where it belongs.
        if (editor->hasFocus())
            canvas->setFocus(Qt::OtherFocusReason);
        title_editor = nullptr;
        editor->removeEventFilter(this);
        editor->hide();
        // The editor may be inside one of its own signals or events.
        editor->deleteLater();
    }
    canvas->show_node_widget_as_needed(this);
    update();
}

bool NodeWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == title_editor && is_editing) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            cancel_title_editing();
            return true;
        }
        if (event->type() == QEvent::FocusOut && !showing_name_warning_) {
            auto *focus = static_cast<QFocusEvent *>(event);
            // The editor's own context menu borrows the focus without ending the editing.
            QWidget *popup = QApplication::activePopupWidget();
            const bool own_popup = focus->reason() == Qt::PopupFocusReason && popup
                                   && popup->parentWidget() == title_editor;
            if (!own_popup)
                cancel_title_editing();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NodeWidget::on_open_clicked() { canvas->open_node(this); }

void NodeWidget::on_delete_clicked()
{
    const QString text = QStringLiteral("Delete node '%1'?").arg(title());
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete node"), text,
                    QMessageBox::Yes | QMessageBox::No, canvas);
    // A title such as "<b>x</b>" is shown as typed, not as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(
        QStringLiteral("This will remove the node and all its connections. Undo (Ctrl+Z) brings them back."));
    box.setDefaultButton(QMessageBox::No);
    if (DialogProvider::exec(box, box.windowTitle(), text) != QMessageBox::Yes)
        return;
    try {
        canvas->delete_node(this);
    } catch (const std::exception &error) {
        QMessageBox failed(QMessageBox::Critical, QStringLiteral("Delete failed"),
                           QStringLiteral("Failed to delete the node."), QMessageBox::Ok, canvas);
        failed.setTextFormat(Qt::PlainText);
        failed.setInformativeText(QString::fromUtf8(error.what()));
        DialogProvider::exec(failed, failed.windowTitle(), failed.text());
    }
    canvas->setFocus(Qt::OtherFocusReason);
}
