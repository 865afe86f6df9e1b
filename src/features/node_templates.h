#pragma once
// The node templates gallery tab (a simple stand-in until the gallery lands).

#include <QWidget>

class NodeTemplateWidget : public QWidget {
    Q_OBJECT
public:
    explicit NodeTemplateWidget(QWidget *parent = nullptr);

};
