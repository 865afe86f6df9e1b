#pragma once
// Building blocks the feature tabs share, so that each builds its labels,
// buttons and tables the same way: their font, their icons, and widgets made
// with a font and a style sheet in one call.

#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QWidget;

// The tabs' typeface at a size in points and a weight.
QFont segoe_font(int points, int weight = QFont::Normal);

// The icon "assets/icons/{name}.svg"; a null icon when the file is missing.
QIcon feature_icon(const QString &name);

// A label; its text keeps the label's default alignment unless one is given.
QLabel *styled_label(const QString &text, const QFont &font, const QString &style, QWidget *parent,
                     Qt::Alignment alignment = {});

// A button with a pointing-hand cursor, at least min_height pixels high.
QPushButton *styled_button(const QIcon &icon, const QString &text, const QFont &font, int min_height,
                           const QString &style, QWidget *parent);

// A table with one column per header, alternating row colours, its last
// column stretched to the edge, at least min_height pixels high.
QTableWidget *styled_table(const QStringList &headers, const QFont &font, int min_height, const QString &style,
                           QWidget *parent);

// A scroll area that scrolls its content up and down only, the content
// stretched to the area's width; the caller styles it.
QScrollArea *vertical_scroll_area(QWidget *parent);

// The style sheet rules of the tabs' slim dark vertical scroll bar.
QString vertical_scroll_bar_style();

// The style sheet rules of the tabs' framed groups: a thin rounded border,
// the title set into it at the top left.
QString group_box_style();
