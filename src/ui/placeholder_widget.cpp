#include "ui/placeholder_widget.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderWidget::PlaceholderWidget(const QString &name, QWidget *parent) : QWidget(parent), feature_name(name)
{
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Loading %1...").arg(feature_name), this);
    label->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Poppins"));
    font.setPointSize(14);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #888; padding: 20px;"));
    layout->addWidget(label);
}
