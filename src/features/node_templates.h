#pragma once
// The " Templates" tab: a gallery of node template categories, each card
// opening a dialog that lists the category's nodes; each node's "Use" button
// asks for it to be added, with its working script, to an automation.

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
    // The node's working script (a comment at its top says what it expects and publishes).
    QString code() const;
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

signals:
    // A "Use" button was pressed: add a node with this title and code to the
    // open editor, or to a new automation when none is open.
    void use_template_requested(const QString &name, const QString &code);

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
    // One per node, in list order.
    QList<QPushButton *> use_buttons;

signals:
    // The node's "Use" button; the dialog closes after it.
    void template_used(const TemplateNode &node);

private:
    void setup_ui();

    TemplateCategory category_;
};
