// The " Templates" gallery: its cards, their order and texts, and the dialog
// of one category.
#include "features/node_templates.h"
#include "utils/dialog_provider.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// An empty cell gives null, and so does a cell whose widget is not a QFrame, so a test checks the
// result before it uses the card.
QFrame *card_at(const NodeTemplateWidget &widget, int row, int column)
{
    QLayoutItem *item = widget.grid_layout->itemAtPosition(row, column);
    return item ? qobject_cast<QFrame *>(item->widget()) : nullptr;
}

// findChildren() searches at every depth, so labels nested in inner layouts or frames count too.
// Labels without text, such as the ones that hold a picture, are dropped; for a card that leaves
// title, description and node count, in that order.
QStringList label_texts(const QWidget *parent)
{
    QStringList texts;
    for (const QLabel *label : parent->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

} // namespace

// The tests read the public members of the gallery and its dialog directly. Where the gallery
// opens a dialog, the handler set in DialogProvider gives the answer, so no test waits for a
// person. The dialog itself is also built straight from a category, without the gallery.
class TestNodeTemplates : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The history outlives a single test. Without clearing it, the check for exactly one
        // request would also count the requests of earlier tests.
        DialogProvider::history().clear();
        // The usual answer accepts requests of kind "dialog" and refuses the others. QtTest runs
        // init() before each test and each data row, so a handler replaced inside one test does
        // not reach the next.
        DialogProvider::set_handler([](const DialogRequest &request) {
            DialogAnswer answer;
            answer.accepted = request.kind == u"dialog";
            return answer;
        });
    }

    void six_cards_in_three_rows_of_two()
    {
        NodeTemplateWidget widget;
        const QStringList titles{"Data Processing", "File Operations", "Web Automation",
                                 "Text Processing", "AI & ML",         "Notifications"};
        const QStringList descriptions{"Extract, transform, and load data between sources",
                                       "File and folder manipulation tools",
                                       "Web scraping and API integration",
                                       "Text manipulation and analysis",
                                       "AI models and machine learning",
                                       "Multi-platform alert systems"};
        // The loop below looks at six cells only; the count is what would reveal a seventh item
        // elsewhere in the grid.
        QCOMPARE(widget.grid_layout->count(), 6);
        for (int i = 0; i < 6; ++i) {
            // Cards fill the grid row by row: i = 3 is row 1, column 1 ("Text Processing"), i = 4
            // is row 2, column 0 ("AI & ML").
            QFrame *card = card_at(widget, i / 2, i % 2);
            QVERIFY2(card, qPrintable(titles[i]));
            // Equal maximum and minimum pin the height, so a taller window cannot stretch a card.
            QCOMPARE(card->maximumHeight(), 200);
            QCOMPARE(card->minimumHeight(), 200);
            QCOMPARE(label_texts(card),
                     (QStringList{titles[i], descriptions[i], QStringLiteral("4 nodes available")}));
            auto *button = card->findChild<QPushButton *>();
            QVERIFY(button);
            QCOMPARE(button->text(), QStringLiteral("  View Nodes"));
            QVERIFY(!button->icon().isNull());
        }
        // The cards stay at the top: the row below the last one takes the spare height.
        QCOMPARE(widget.grid_layout->rowStretch(4), 1);
        // Row 2 holds the last two cards; a stretch here would let it take a share of the spare
        // height.
        QCOMPARE(widget.grid_layout->rowStretch(2), 0);
    }

    void view_nodes_opens_the_category_dialog()
    {
        NodeTemplateWidget widget;
        // Row 2, column 0 is the fifth card, the one whose title the dialog must carry.
        QFrame *card = card_at(widget, 2, 0);
        QVERIFY(card);
        QTest::mouseClick(card->findChild<QPushButton *>(), Qt::LeftButton);
        QCOMPARE(DialogProvider::history().size(), 1);
        QCOMPARE(DialogProvider::history().first().kind, QStringLiteral("dialog"));
        QCOMPARE(DialogProvider::history().first().title, QStringLiteral("AI & ML - Available Nodes"));
    }

    void dialog_lists_nodes_with_tooltips()
    {
        // Index 4 is the same category as the card in row 2, column 0, as data and cards share one
        // order.
        const TemplateCategory ai = NodeTemplateWidget::get_template_data().at(4);
        NodeDetailsDialog dialog(ai);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("AI & ML - Available Nodes"));
        QCOMPARE(dialog.minimumSize(), QSize(600, 500));
        QCOMPARE(dialog.node_list->count(), 4);
        const QStringList names{"  Ollama LLM", "  Image Generator", "  Sentiment Analysis", "  Classifier"};
        const QStringList tips{"Run local LLM models with Ollama", "Generate images using AI models",
                               "Analyze sentiment in text data", "Classify data using trained models"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(dialog.node_list->item(i)->text(), names[i]);
            QCOMPARE(dialog.node_list->item(i)->toolTip(), tips[i]);
            QVERIFY(!dialog.node_list->item(i)->icon().isNull());
        }
        QCOMPARE(dialog.close_button->text(), QStringLiteral("  Close"));
        QVERIFY(label_texts(&dialog).contains(QStringLiteral("Available Nodes:")));

        // The dialog has to be on screen before the click, or the later check that it is hidden
        // would pass without the button doing anything.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(dialog.close_button, Qt::LeftButton);
        QTRY_VERIFY(!dialog.isVisible());
        // Close ends the dialog as Accepted too, so this result alone does not tell that a node
        // was chosen; the gallery's signal does.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Every node of the gallery has a working script, and a "Use" button on
    // its row that hands the node on and closes the dialog.
    void use_buttons_hand_on_the_node_data()
    {
        // Each row carries only the index of its category, and the test looks the category up
        // again with it. A new category gets its own row without a change here.
        QTest::addColumn<int>("category");
        const QList<TemplateCategory> categories = NodeTemplateWidget::get_template_data();
        for (int i = 0; i < categories.size(); ++i)
            QTest::newRow(qPrintable(categories[i].title)) << i;
    }

    void use_buttons_hand_on_the_node()
    {
        QFETCH(int, category);
        const TemplateCategory data = NodeTemplateWidget::get_template_data().at(category);
        NodeDetailsDialog dialog(data);
        // Compared before the loop, because use_buttons is indexed by node below and a shorter
        // list would be read past its end.
        QCOMPARE(dialog.use_buttons.size(), data.nodes.size());
        for (int i = 0; i < data.nodes.size(); ++i) {
            const TemplateNode &node = data.nodes[i];
            // The script has to open with a comment that names its node: for a node called One, "#
            // One:".
            QVERIFY2(node.code().startsWith(QStringLiteral("# ") + node.name + u':'), qPrintable(node.name));
            QPushButton *use = dialog.use_buttons[i];
            QCOMPARE(use->text(), QStringLiteral("Use"));
            // On the node's own row.
            QCOMPARE(dialog.node_list->itemWidget(dialog.node_list->item(i)), use->parentWidget());
        }

        NodeTemplateWidget widget;
        QSignalSpy requested(&widget, &NodeTemplateWidget::use_template_requested);
        // The last node is used, not the first, so a button that handed on the first node whatever
        // its row would be noticed.
        const int last = int(data.nodes.size()) - 1;
        // This handler plays the user while explore_category() waits for its answer. It finds the
        // open dialog among the children of the gallery and presses Use, then reports whether that
        // click ended the dialog as Accepted. With no dialog found the answer is a refusal.
        DialogProvider::set_handler([&](const DialogRequest &) {
            auto *shown = widget.findChild<NodeDetailsDialog *>();
            if (shown)
                QTest::mouseClick(shown->use_buttons[last], Qt::LeftButton);
            DialogAnswer answer;
            answer.accepted = shown && shown->result() == QDialog::Accepted;
            return answer;
        });
        widget.explore_category(data);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().at(0).toString(), data.nodes[last].name);
        QCOMPARE(requested.first().at(1).toString(), data.nodes[last].code());

        // Closed without a Use: nothing is asked for.
        DialogProvider::set_handler([](const DialogRequest &) { return DialogAnswer{}; });
        widget.explore_category(data);
        // The spy still holds the signal of the first call, so a size of 1 means that the second
        // call added none.
        QCOMPARE(requested.size(), 1);
    }

    void missing_icon_keeps_the_layout()
    {
        TemplateCategory category{QStringLiteral("Odd"), QStringLiteral("No picture"),
                                  QStringLiteral("no-such-icon"), 2,
                                  {{QStringLiteral("One"), QStringLiteral("first")}}};
        NodeDetailsDialog dialog(category);
        // The header's picture slot is still there, empty and of its full size.
        QLabel *slot = nullptr;
        // The slot has no name to search for; an empty text together with a minimum size of 36 x
        // 36 tells it from the other labels.
        for (QLabel *label : dialog.findChildren<QLabel *>())
            if (label->text().isEmpty() && label->minimumSize() == QSize(36, 36))
                slot = label;
        QVERIFY(slot);
        QVERIFY(slot->pixmap().isNull());
        // An unknown name gives a null icon instead of an error. The known name on the next line
        // shows that the lookup works at all.
        QVERIFY(NodeTemplateWidget::get_icon(QStringLiteral("no-such-icon")).isNull());
        QVERIFY(!NodeTemplateWidget::get_icon(QStringLiteral("cpu")).isNull());
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after it.
QTEST_MAIN(TestNodeTemplates)
#include "tst_node_templates.moc"
