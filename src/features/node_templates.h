#pragma once
// The " Templates" tab: a read-only gallery of node template categories, each
// card opening a dialog that lists the category's nodes.

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

class QFrame;
class QGridLayout;
class QListWidget;
class QPushButton;

// One node of a template category, as listed in its dialog.
struct TemplateNode {
    QString name;
    QString description;
};

// One category of the gallery; `count` is the figure shown on the card.
struct TemplateCategory {
    QString title;
    QString description;
    QString icon;
    int count = 0;
    QList<TemplateNode> nodes;
};

// The gallery page: a title, a subtitle and a scrolling grid of category cards.
class NodeTemplateWidget final : public QWidget {
    Q_OBJECT
public:
    explicit NodeTemplateWidget(QWidget *parent = nullptr);

    static QList<TemplateCategory> get_template_data();
    static QIcon get_icon(const QString &icon_name);

    QGridLayout *grid_layout = nullptr;

public slots:
    void explore_category(const TemplateCategory &category_data);

private:
    void setup_ui();
    void create_template_cards();
    QFrame *create_template_card(const TemplateCategory &template_data);
};

// The modal list of one category's nodes, with their descriptions as tooltips.
class NodeDetailsDialog final : public QDialog {
    Q_OBJECT
public:
    explicit NodeDetailsDialog(const TemplateCategory &category_data, QWidget *parent = nullptr);

    static QIcon get_icon(const QString &icon_name);

    QListWidget *node_list = nullptr;
    QPushButton *close_button = nullptr;

private:
    void setup_ui();

    TemplateCategory category_;
};
