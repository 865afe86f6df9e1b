#include "features/feature_widgets.h"

#include "core/app_paths.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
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

QLabel *styled_label(const QString &text, const QFont &font, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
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
