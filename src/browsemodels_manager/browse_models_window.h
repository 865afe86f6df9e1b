#pragma once
// The browse-models window (stand-in until the catalogue browser lands).

#include <QWidget>

class BrowseModelsWindow : public QWidget {
    Q_OBJECT
public:
    explicit BrowseModelsWindow(QWidget *parent = nullptr) : QWidget(parent) {}
};
