#pragma once
// The workflow export and import tab (a simple stand-in until it lands).

#include <QWidget>

class ExportImportManager : public QWidget {
    Q_OBJECT
public:
    explicit ExportImportManager(QWidget *parent = nullptr);

};
