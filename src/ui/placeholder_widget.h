#pragma once
// Light stand-in shown in a tool tab until the tab is first selected.

#include <QWidget>

class QLabel;

class PlaceholderWidget final : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderWidget(const QString &feature_name, QWidget *parent = nullptr);
    QString feature_name;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The "Loading ..." notice: laid out only once the stand-in is first shown,
    // so that sizing the tabs at start-up never measures its text.
    QLabel *label_ = nullptr;
};
