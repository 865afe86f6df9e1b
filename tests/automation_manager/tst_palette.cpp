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
    QList<QStringList> formats;
    QStringList texts;

protected:
    void run_drag(QDrag *drag) override
    {
        formats << drag->mimeData()->formats();
        texts << drag->mimeData()->text();
        drag->deleteLater();
    }
};
} // namespace

class TestPalette : public QObject {
    Q_OBJECT
private slots:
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
            QVERIFY(item->alignment() & Qt::AlignHCenter);
        }
        QCOMPARE(types, QStringList({"File Reader", "Ollama Prompt", "Custom Node"}));
        QStringList headings;
        for (QLabel *label : palette.findChildren<QLabel *>())
            if (!qobject_cast<NodePaletteItem *>(label))
                headings << label->text();
        QCOMPARE(headings, QStringList({"Predefined Nodes", "Custom Nodes"}));
        // Typing in the search field changes nothing.
        QTest::keyClicks(palette.search_field, "zzz");
        for (NodePaletteItem *item : palette.items)
            QVERIFY(!item->isHidden());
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
        QTest::mousePress(&item, Qt::MouseButton(button), {}, QPoint(5, 5));
        QTest::mouseRelease(&item, Qt::MouseButton(button), {}, QPoint(5, 5));
        if (!drags) {
            QVERIFY(item.texts.isEmpty());
            return;
        }
        QCOMPARE(item.texts, QStringList({type}));
        QCOMPARE(item.formats, QList<QStringList>({{"text/plain"}}));
    }

    void payload_is_plain_text_only()
    {
        NodePaletteItem item("Custom Node");
        std::unique_ptr<QMimeData> mime(item.create_mime_data());
        QCOMPARE(mime->formats(), QStringList({"text/plain"}));
        QCOMPARE(mime->text(), QString("Custom Node"));
    }
};

QTEST_MAIN(TestPalette)
#include "tst_palette.moc"
