/*
 * Shows a centred "Loading" notice for a named feature, adding the label to the layout at the
 * first show event.
 */
#include "ui/placeholder_widget.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderWidget::PlaceholderWidget(const QString &name, QWidget *parent) : QWidget(parent), feature_name(name)
{
    new QVBoxLayout(this);
    label_ = new QLabel(QStringLiteral("Loading %1...").arg(feature_name), this);
    label_->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Poppins"));
    font.setPointSize(14);
    label_->setFont(font);
    label_->setStyleSheet(QStringLiteral("color: #888; padding: 20px;"));
    label_->hide();
}

void PlaceholderWidget::showEvent(QShowEvent *event)
{
    // indexOf() gives -1 until the label has been added, so later show events skip this.
    if (layout()->indexOf(label_) < 0) {
        layout()->addWidget(label_);
        label_->show();
    }
    QWidget::showEvent(event);
}
