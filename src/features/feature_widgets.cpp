/*
 * Makes the fonts, icons, widgets and style sheet texts that the feature tabs are assembled from.
 * The functions keep no state and do not depend on each other, so they can be called in any order.
 * Each widget is created with its parent, which then owns it through Qt; with a null parent the
 * caller has to delete it.
 */
#include "features/feature_widgets.h"

#include "core/base/app_paths.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>

QFont segoe_font(int points, int weight)
{
    QFont font(QStringLiteral("Segoe UI"), points);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QIcon feature_icon(const QString &name)
{
    const QString path = resource_path(QStringLiteral("assets/icons/%1.svg").arg(name));
    return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

QLabel *styled_label(const QString &text, const QFont &font, const QString &style, QWidget *parent,
                     Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    // An empty alignment means none was given. Passing it on would clear the label's default,
    // which is left and vertically centred.
    if (alignment)
        label->setAlignment(alignment);
    label->setStyleSheet(style);
    return label;
}

QPushButton *styled_button(const QIcon &icon, const QString &text, const QFont &font, int min_height,
                           const QString &style, QWidget *parent)
{
    auto *button = new QPushButton(icon, text, parent);
    button->setFont(font);
    button->setMinimumHeight(min_height);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(style);
    return button;
}

QTableWidget *styled_table(const QStringList &headers, const QFont &font, int min_height, const QString &style,
                           QWidget *parent)
{
    auto *table = new QTableWidget(0, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setFont(font);
    table->setMinimumHeight(min_height);
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setStyleSheet(style);
    return table;
}

QScrollArea *vertical_scroll_area(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    // Content follows the area's width, which matters because the horizontal bar is off: anything
    // wider than the area is cut off with no bar to reach it.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

QString vertical_scroll_bar_style()
{
    return QStringLiteral(R"(QScrollBar:vertical {
    background: #2d2d30;
    width: 12px;
    border-radius: 6px;
}
QScrollBar::handle:vertical {
    background: #3e3e42;
    border-radius: 6px;
    min-height: 30px;
}
QScrollBar::handle:vertical:hover {
    background: #4e4e52;
}
)");
}

QString group_box_style()
{
    // The title is placed in the group's margin, so the 10px top margin is the room it is drawn
    // in.
    return QStringLiteral(R"(
QGroupBox {
    border: 1px solid #3e3e42;
    border-radius: 6px;
    margin-top: 10px;
    padding: 10px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0 5px;
}
)");
}
