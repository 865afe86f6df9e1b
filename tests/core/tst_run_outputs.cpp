// Merging a run's outputs into an automation's current content, by node id.
#include "core/run_outputs.h"

#include <QtTest>

// Feeds small JSON texts through merge_run_outputs() and compares both the count it returns and
// the dump of the object it changed. merge() runs once for each row of merge_data() and passes the
// same outputs, for a, b and l, each time, so the node ids in a row decide which of them apply. A
// separate case checks how a RunSummary is reduced to the list of outputs that gets stored.
class TestRunOutputs : public QObject {
    Q_OBJECT
private slots:
    void merge_data()
    {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("set");

        // Only b has an entry here, so the count is 1. Its outputs are replaced whole, not merged
        // key by key: old is gone.
        QTest::newRow("matched by id, the rest kept")
            << QByteArray("{\"name\":\"N\",\"nodes\":[{\"id\":\"b\",\"outputs\":{\"old\":1},\"code\":\"x\"},"
                          "{\"id\":\"new\",\"outputs\":{\"mine\":2}}],\"connections\":[1]}")
            << QByteArray("{\"name\":\"N\",\"nodes\":[{\"id\":\"b\",\"outputs\":{\"b\":2},\"code\":\"x\"},"
                          "{\"id\":\"new\",\"outputs\":{\"mine\":2}}],\"connections\":[1]}")
            << 1;
        QTest::newRow("missing outputs member appended")
            << QByteArray("{\"nodes\":[{\"id\":\"a\"}]}") << QByteArray("{\"nodes\":[{\"id\":\"a\",\"outputs\":{\"a\":1}}]}")
            << 1;
        QTest::newRow("only the first entry of an id")
            << QByteArray("{\"nodes\":[{\"id\":\"a\",\"outputs\":{}},{\"id\":\"a\",\"outputs\":{}}]}")
            << QByteArray("{\"nodes\":[{\"id\":\"a\",\"outputs\":{\"a\":1}},{\"id\":\"a\",\"outputs\":{}}]}") << 1;
        // The outputs for l are the array ["p"]; each name becomes a key with the value null.
        QTest::newRow("names list saved as a map")
            << QByteArray("{\"nodes\":[{\"id\":\"l\"}]}")
            << QByteArray("{\"nodes\":[{\"id\":\"l\",\"outputs\":{\"p\":null}}]}") << 1;
        // A number, an id that is no string and an entry without an id match nothing.
        QTest::newRow("odd entries passed over")
            << QByteArray("{\"nodes\":[3,{\"id\":7},{\"name\":\"a\"}]}")
            << QByteArray("{\"nodes\":[3,{\"id\":7},{\"name\":\"a\"}]}") << 0;
        QTest::newRow("no nodes") << QByteArray("{\"x\":1}") << QByteArray("{\"x\":1}") << 0;
    }

    void merge()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, expected);
        QFETCH(int, set);
        JsonObject data = json_parse(current)->as_object();
        const std::vector<RunNodeOutputs> outputs{{"a", JsonObject{{"a", 1}}},
                                                  {"b", JsonObject{{"b", 2}}},
                                                  {"l", JsonArray{"p"}}};
        QCOMPARE(merge_run_outputs(data, outputs), set);
        QCOMPARE(json_dump(data), expected);
    }

    void refused_outputs_are_not_stored()
    {
        RunSummary summary;
        summary.node_outputs.push_back({0, "a", JsonObject{{"a", 1}}, true});
        // Marked false in its last field, unlike the entry for a.
        summary.node_outputs.push_back({1, "deep", JsonObject{}, false});
        const std::vector<RunNodeOutputs> stored = stored_run_outputs(summary);
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(stored[0].node_id, QStringLiteral("a"));
    }
};

QTEST_GUILESS_MAIN(TestRunOutputs)
#include "tst_run_outputs.moc"
