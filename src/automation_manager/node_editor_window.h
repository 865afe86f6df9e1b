#pragma once
// The editor window of one automation (stand-in until the editor lands).

#include <QWidget>

class NodeEditorWindow : public QWidget {
    Q_OBJECT
public:
    explicit NodeEditorWindow(const QString &automation_name, QWidget *parent = nullptr)
        : QWidget(parent), automation_name(automation_name) {}
    QString automation_name;
signals:
    void closed();
};
