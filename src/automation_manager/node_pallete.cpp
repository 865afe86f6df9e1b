/*
 * Builds the sidebar's entries once and turns a left press on one of them into a drag that carries
 * its node type as text. The constructor puts every entry both in items and in a section of
 * sections_. Each change of the search text runs apply_filter, which walks sections_ alone and
 * only hides or shows existing widgets. An entry added to items but to no section would therefore
 * never be filtered.
 */
#include "automation_manager/node_pallete.h"

#include "predefined/registry.h"

#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QVBoxLayout>

// The label text and node_type start out equal, but the search and the drag payload read
// node_type, so changing the label text alone affects neither.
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
    // The drag takes ownership of the mime data, so nothing here deletes it.
    drag->setMimeData(create_mime_data());
    run_drag(drag);
}

void NodePaletteItem::run_drag(QDrag *drag)
{
    // exec runs its own event loop and returns only after the drop or the cancel, so the drag
    // object must stay alive until then.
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
    search_field->setClearButtonEnabled(true);
    search_field->setToolTip(QStringLiteral("Type to show only the nodes whose name contains the text"));
    connect(search_field, &QLineEdit::textChanged, this, &NodePalette::apply_filter);
    layout->addWidget(search_field);

    Section predefined{make_heading(QStringLiteral("Predefined Nodes"), this), {}};
    layout->addWidget(predefined.heading);
    for (const QString &name : PredefinedNodeRegistry::get_node_names()) {
        auto *item = new NodePaletteItem(name, this);
        items << item;
        predefined.entries << item;
        layout->addWidget(item);
    }
    Section custom_section{make_heading(QStringLiteral("Custom Nodes"), this), {}};
    layout->addWidget(custom_section.heading);
    auto *custom = new NodePaletteItem(QStringLiteral("Custom Node"), this);
    items << custom;
    custom_section.entries << custom;
    layout->addWidget(custom);
    // The sections are copied here, so this has to follow the last append to either local list.
    // The copies hold the same widget pointers.
    sections_ = {predefined, custom_section};

    no_match_label = new QLabel(QStringLiteral("No matching nodes"), this);
    no_match_label->setAlignment(Qt::AlignCenter);
    no_match_label->setStyleSheet(QStringLiteral("QLabel { color: #888888; padding: 8px; }"));
    no_match_label->hide();
    layout->addWidget(no_match_label);
    // The stretch takes the spare height, which keeps the remaining entries packed at the top when
    // a search hides others.
    layout->addStretch();
}

void NodePalette::apply_filter(const QString &text)
{
    const QString wanted = text.trimmed();
    bool any_shown = false;
    for (const Section &section : std::as_const(sections_)) {
        bool section_shown = false;
        for (NodePaletteItem *item : section.entries) {
            // For example, " CUSTOM " is trimmed to "CUSTOM", which "Custom Node" contains when
            // case is ignored, so that entry and its heading stay. A text of blanks only trims to
            // empty and shows everything.
            const bool show = wanted.isEmpty() || item->node_type.contains(wanted, Qt::CaseInsensitive);
            item->setHidden(!show);
            section_shown = section_shown || show;
        }
        section.heading->setHidden(!section_shown);
        any_shown = any_shown || section_shown;
    }
    no_match_label->setHidden(any_shown);
}
