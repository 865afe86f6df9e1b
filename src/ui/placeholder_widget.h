#pragma once
// Light stand-in shown in a tool tab until the tab is first selected.

#include <QWidget>

class PlaceholderWidget final : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderWidget(const QString &feature_name, QWidget *parent = nullptr);
    QString feature_name;
};
