#pragma once
// The debug console tab (a simple stand-in until the console lands).

#include <QWidget>

class DebugConsole : public QWidget {
    Q_OBJECT
public:
    explicit DebugConsole(QWidget *parent = nullptr);

};
