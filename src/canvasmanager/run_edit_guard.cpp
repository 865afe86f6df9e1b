#include "canvasmanager/run_edit_guard.h"

#include "canvasmanager/node.h"
#include "canvasmanager/nodeeditor_dialog.h"
#include "canvasmanager/ports.h"
#include "canvasmanager/canvas_widget.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextEdit>

RunEditGuard::RunEditGuard(CanvasWidget *canvas, QObject *parent) : QObject(parent), canvas_(canvas) {}

RunEditGuard::~RunEditGuard() { set_active(false); }

QString RunEditGuard::refused_text()
{
    return QStringLiteral("A run is in progress: the automation cannot be changed until it ends or is stopped.");
}

void RunEditGuard::set_active(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    // Application-wide, as the code dialog is a window of its own.
    if (active)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool RunEditGuard::inside_canvas(const QObject *object) const
{
    for (const QObject *o = object; o; o = o->parent()) {
        if (o == canvas_.data())
            return true;
    }
    return false;
}

bool RunEditGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (!active_ || !canvas_ || !watched->isWidgetType())
        return false;
    const QEvent::Type type = event->type();

    // The code dialog of one of this canvas's nodes: readable, not savable.
    if (type == QEvent::Show) {
        if (auto *dialog = qobject_cast<NodeEditorDialog *>(watched); dialog && dialog->node && dialog->node->canvas == canvas_.data()) {
            dialog->code_edit->setReadOnly(true);
            if (QPushButton *save = dialog->button_box->button(QDialogButtonBox::Save))
                save->setEnabled(false);
            dialog->setWindowTitle(dialog->windowTitle() + QStringLiteral(" (read-only while a run is in progress)"));
        }
        return false;
    }
    if (!inside_canvas(watched))
        return false;

    bool refuse = false;
    auto *node = qobject_cast<NodeWidget *>(watched);
    switch (type) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        refuse = watched == canvas_.data(); // a new node from the palette
        break;
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (qobject_cast<PortWidget *>(watched))
            refuse = true; // connecting
        else if (watched == canvas_.data() && mouse->button() == Qt::RightButton)
            refuse = true; // creating a node
        else if (auto *button = qobject_cast<QPushButton *>(watched)) {
            auto *owner = qobject_cast<NodeWidget *>(button->parent());
            refuse = owner && button == owner->delete_button.made();
        }
        break;
    }
    case QEvent::MouseMove:
        // Dragging a node to a new place; a plain hover moves nothing.
        refuse = node && static_cast<QMouseEvent *>(event)->buttons().testFlag(Qt::LeftButton);
        break;
    case QEvent::MouseButtonDblClick:
        refuse = node != nullptr; // renaming
        break;
    case QEvent::ContextMenu:
        refuse = node != nullptr || watched == canvas_.data(); // renaming, removing a connection
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        refuse = key == Qt::Key_Delete || key == Qt::Key_Backspace;
        break;
    }
    default:
        break;
    }
    if (refuse) {
        // A refused drop is ignored, so the drag shows it cannot land; a
        // refused click or key is accepted, so it does not travel on to the
        // canvas below, which would act on it (a press near a port connects).
        const bool is_drag = type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
        event->setAccepted(!is_drag);
        emit refused();
    }
    return refuse;
}
