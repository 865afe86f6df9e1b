#pragma once
// The installed models tab (stand-in until the models manager lands).

#include <QWidget>

class ModelManagerWidget : public QWidget {
    Q_OBJECT
public:
    explicit ModelManagerWidget(QWidget *parent = nullptr) : QWidget(parent) {}
};
