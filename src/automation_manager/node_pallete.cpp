#include "automation_manager/node_pallete.h"

#include "predefined/registry.h"

#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QVBoxLayout>

NodePaletteItem::NodePaletteItem(const QString &node_type_, QWidget *parent)
    : QLabel(node_type_, parent), node_type(node_type_)
{
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("QLabel { padding: 8px; background-color: #444444; border-radius: 5px; }"
                                 "QLabel:hover { background-color: #666666; }"));
}

QMimeData *NodePaletteItem::create_mime_data() const
{
    auto *mime = new QMimeData;
    mime->setText(node_type);
    return mime;
}

void NodePaletteItem::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(create_mime_data());
    run_drag(drag);
}

void NodePaletteItem::run_drag(QDrag *drag)
{
    drag->exec(Qt::MoveAction);
    drag->deleteLater();
}

namespace {
QLabel *make_heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("QLabel { font-size: 14px; font-weight: bold; padding: 8px 5px 5px 5px;"
                                        " color: #aaaaaa; }"));
    return label;
}
} // namespace

NodePalette::NodePalette(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("NodePalette"));
    setFixedWidth(250);
    setStyleSheet(QStringLiteral("QFrame#NodePalette { background-color: #202020; }"));
    auto *layout = new QVBoxLayout(this);

    search_field = new QLineEdit(this);
    search_field->setPlaceholderText(QStringLiteral("Search nodes..."));
    search_field->setStyleSheet(
        QStringLiteral("QLineEdit { padding: 5px; font-size: 14px; background-color: #333333; }"));
    layout->addWidget(search_field);

    layout->addWidget(make_heading(QStringLiteral("Predefined Nodes"), this));
    for (const QString &name : PredefinedNodeRegistry::get_node_names()) {
        auto *item = new NodePaletteItem(name, this);
        items << item;
        layout->addWidget(item);
    }
    layout->addWidget(make_heading(QStringLiteral("Custom Nodes"), this));
    auto *custom = new NodePaletteItem(QStringLiteral("Custom Node"), this);
    items << custom;
    layout->addWidget(custom);
    layout->addStretch();
}
