// The node palette: its entries in order and what a drag of one carries.
#include "automation_manager/node_pallete.h"
#include "predefined/registry.h"

#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QtTest>

namespace {
// A palette entry that records its drags instead of running them.
class WatchedItem : public NodePaletteItem {
public:
    using NodePaletteItem::NodePaletteItem;
    // Both lists grow by one per drag, so empty lists mean that no drag was started.
    QList<QStringList> formats;
    QStringList texts;

protected:
    // The payload is read here because a real drag would run its own event loop until the drop,
    // which a test cannot finish.
    void run_drag(QDrag *drag) override
    {
        formats << drag->mimeData()->formats();
        texts << drag->mimeData()->text();
        // deleteLater keeps the drag alive until control is back in the event loop, so the caller
        // may still use its pointer after this returns.
        drag->deleteLater();
    }
};
} // namespace

class TestPalette : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests, so the predefined nodes are registered before the first palette
    // is built.
    void initTestCase() { register_predefined_nodes(); }

    void entries_in_order()
    {
        NodePalette palette;
        QCOMPARE(palette.width(), 250);
        QCOMPARE(palette.minimumWidth(), 250);
        QCOMPARE(palette.maximumWidth(), 250);
        QCOMPARE(palette.search_field->placeholderText(), QString("Search nodes..."));
        QStringList types;
        for (NodePaletteItem *item : palette.items) {
            types << item->node_type;
            QCOMPARE(item->text(), item->node_type);
            // The alignment also holds a vertical flag, so only the horizontal bit is tested, not
            // equality.
            QVERIFY(item->alignment() & Qt::AlignHCenter);
        }
        QCOMPARE(types, QStringList({"File Reader", "Ollama Prompt", "Custom Node"}));
        QStringList headings;
        // The entries turn up in a search for QLabel children too; the cast leaves them out, so
        // that the headings remain.
        for (QLabel *label : palette.findChildren<QLabel *>())
            if (!qobject_cast<NodePaletteItem *>(label))
                headings << label->text();
        headings.removeAll(palette.no_match_label->text());
        QCOMPARE(headings, QStringList({"Predefined Nodes", "Custom Nodes"}));
        // isHidden reads the label's own flag. isVisible would be false for every child here,
        // since the palette is never shown.
        QVERIFY(palette.no_match_label->isHidden());
    }

    // What the palette shows while the user types into its search field.
    void search_filters_as_the_user_types_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("headings");
        const QStringList both{"Predefined Nodes", "Custom Nodes"};
        QTest::newRow("nothing typed") << "" << QStringList{"File Reader", "Ollama Prompt", "Custom Node"} << both;
        QTest::newRow("letter case ignored") << "READ" << QStringList{"File Reader"} << QStringList{"Predefined Nodes"};
        // The typed text runs across the space: "Custom Node" holds "om N", and case is ignored.
        QTest::newRow("any part of the name") << "om n" << QStringList{"Custom Node"} << QStringList{"Custom Nodes"};
        // "Ollama Prompt" has no "e", but "File Reader" keeps the predefined heading in place.
        QTest::newRow("common to both") << "e" << QStringList{"File Reader", "Custom Node"} << both;
        // Untrimmed, the text would match nothing, as no name has two spaces before "node" or one
        // after it.
        QTest::newRow("spaces at the ends dropped") << "  node " << QStringList{"Custom Node"} << QStringList{"Custom Nodes"};
        QTest::newRow("no match") << "zzz" << QStringList{} << QStringList{};
    }

    void search_filters_as_the_user_types()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, headings);
        NodePalette palette;
        // isVisible is true only when the parents are shown as well, so the palette has to be on
        // screen for the checks below.
        palette.show();
        QVERIFY(QTest::qWaitForWindowExposed(&palette));
        palette.search_field->setFocus();
        QTest::keyClicks(palette.search_field, typed);
        // Reads the widgets anew at each call, so it serves both before and after the field is
        // cleared.
        auto visible = [&] {
            QStringList types;
            for (NodePaletteItem *item : palette.items)
                if (item->isVisible())
                    types << item->node_type;
            return types;
        };
        auto visible_headings = [&] {
            QStringList texts;
            // The no-match notice is a QLabel child as well and would count as a heading in the
            // "zzz" row.
            for (QLabel *label : palette.findChildren<QLabel *>())
                if (!qobject_cast<NodePaletteItem *>(label) && label != palette.no_match_label && label->isVisible())
                    texts << label->text();
            return texts;
        };
        QCOMPARE(visible(), shown);
        QCOMPARE(visible_headings(), headings);
        QCOMPARE(palette.no_match_label->isVisible(), shown.isEmpty());

        // Clearing the field brings every entry back.
        palette.search_field->clear();
        QCOMPARE(visible(), QStringList({"File Reader", "Ollama Prompt", "Custom Node"}));
        QCOMPARE(visible_headings(), QStringList({"Predefined Nodes", "Custom Nodes"}));
        QVERIFY(!palette.no_match_label->isVisible());
    }

    void drag_payload_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("drags");
        QTest::newRow("custom, left") << "Custom Node" << int(Qt::LeftButton) << true;
        QTest::newRow("predefined, left") << "File Reader" << int(Qt::LeftButton) << true;
        QTest::newRow("right") << "Custom Node" << int(Qt::RightButton) << false;
        QTest::newRow("middle") << "Custom Node" << int(Qt::MiddleButton) << false;
    }
    void drag_payload()
    {
        QFETCH(QString, type);
        QFETCH(int, button);
        QFETCH(bool, drags);
        WatchedItem item(type);
        item.show();
        QVERIFY(QTest::qWaitForWindowExposed(&item));
        // There is no move between press and release, so a left press alone has to start the drag,
        // and just once.
        QTest::mousePress(&item, Qt::MouseButton(button), {}, QPoint(5, 5));
        QTest::mouseRelease(&item, Qt::MouseButton(button), {}, QPoint(5, 5));
        if (!drags) {
            QVERIFY(item.texts.isEmpty());
            return;
        }
        // One text in the list also proves that there was exactly one drag.
        QCOMPARE(item.texts, QStringList({type}));
        QCOMPARE(item.formats, QList<QStringList>({{"text/plain"}}));
    }

    void payload_is_plain_text_only()
    {
        NodePaletteItem item("Custom Node");
        // No QDrag takes this object over, so the test owns it and frees it.
        std::unique_ptr<QMimeData> mime(item.create_mime_data());
        QCOMPARE(mime->formats(), QStringList({"text/plain"}));
        QCOMPARE(mime->text(), QString("Custom Node"));
    }
};

QTEST_MAIN(TestPalette)
#include "tst_palette.moc"
