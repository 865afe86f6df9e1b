// Merging a run's outputs into an automation's current content, by node id,
// and saving them into the file as it is when the run ends.
#include "core/base/file_io.h"
#include "core/automation/run_outputs.h"
#include "support/test_env.h"

#include <QDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

// Larger than the pieces files are compared in, so a change near the end shows.
const QString LONG_CODE = QStringLiteral("print('x')\n").repeated(20000);

AutomationGraph one_node_graph()
{
    AutomationGraph graph;
    // The empty JsonObject is the node's outputs, which is saved as "outputs": {}. The save test
    // later searches for exactly that text, so giving this node outputs here would break its
    // expected result.
    graph.nodes.push_back({QStringLiteral("a"), QStringLiteral("A"), LONG_CODE, JsonObject{}, QPointF(1, 2)});
    return graph;
}

} // namespace

// The tests go from the parts to the whole: merging into parsed content, comparing a file with
// known bytes, then saving at the end of a run, where the outcome depends on whether the file
// still matches what was loaded.
class TestRunOutputs : public QObject {
    Q_OBJECT
private slots:
    void merge_data()
    {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("set");

        // The run offers outputs for "a", "b" and "l", but only "b" has an entry here, so the
        // count is 1 and no nodes are added. Its old outputs are replaced as a whole, in the same
        // position between "id" and "code".
        QTest::newRow("matched by id, the rest kept")
            << QByteArray("{\"name\":\"N\",\"nodes\":[{\"id\":\"b\",\"outputs\":{\"old\":1},\"code\":\"x\"},"
                          "{\"id\":\"new\",\"outputs\":{\"mine\":2}}],\"connections\":[1]}")
            << QByteArray("{\"name\":\"N\",\"nodes\":[{\"id\":\"b\",\"outputs\":{\"b\":2},\"code\":\"x\"},"
                          "{\"id\":\"new\",\"outputs\":{\"mine\":2}}],\"connections\":[1]}")
            << 1;
        QTest::newRow("missing outputs member appended")
            << QByteArray("{\"nodes\":[{\"id\":\"a\"}]}") << QByteArray("{\"nodes\":[{\"id\":\"a\",\"outputs\":{\"a\":1}}]}")
            << 1;
        // An id that occurs twice receives the outputs once. The second entry keeps its empty
        // object, and the count is 1 rather than 2.
        QTest::newRow("only the first entry of an id")
            << QByteArray("{\"nodes\":[{\"id\":\"a\",\"outputs\":{}},{\"id\":\"a\",\"outputs\":{}}]}")
            << QByteArray("{\"nodes\":[{\"id\":\"a\",\"outputs\":{\"a\":1}},{\"id\":\"a\",\"outputs\":{}}]}") << 1;
        QTest::newRow("names list saved as a map")
            << QByteArray("{\"nodes\":[{\"id\":\"l\"}]}")
            << QByteArray("{\"nodes\":[{\"id\":\"l\",\"outputs\":{\"p\":null}}]}") << 1;
        // None of these entries has a text id: one is a number, one has a numeric id and one has
        // no id. The last is named "a", which must not be taken for a match.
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
        // The parse result is used without a check, so each row must hold valid JSON with an
        // object at the top.
        JsonObject data = json_parse(current)->as_object();
        const std::vector<RunNodeOutputs> outputs{{"a", JsonObject{{"a", 1}}},
                                                  {"b", JsonObject{{"b", 2}}},
                                                  {"l", JsonArray{"p"}}};
        QCOMPARE(merge_run_outputs(data, outputs), set);
        QCOMPARE(json_dump(data), expected);
    }

    void file_holds_compares_bytes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("holds"); // 1 yes, 0 no, -1 cannot tell

        const QByteArray large = LONG_CODE.toUtf8();
        QByteArray last_byte_changed = large;
        // The final line break becomes 'X' and the length stays at 220000 bytes, so the difference
        // shows only if the comparison reads to the very end.
        last_byte_changed.back() = 'X';
        QTest::newRow("same") << "file" << QByteArray("{}") << QByteArray("{}") << 1;
        QTest::newRow("empty") << "file" << QByteArray() << QByteArray() << 1;
        QTest::newRow("same, large") << "file" << large << large << 1;
        QTest::newRow("last byte of a large file changed") << "file" << last_byte_changed << large << 0;
        QTest::newRow("first byte changed") << "file" << QByteArray("[]") << QByteArray("{]") << 0;
        QTest::newRow("longer") << "file" << QByteArray("{} ") << QByteArray("{}") << 0;
        QTest::newRow("shorter") << "file" << QByteArray("{") << QByteArray("{}") << 0;
        // A missing file is not the same as an empty one: although the expected bytes are empty
        // too, the answer is "cannot tell" and not yes.
        QTest::newRow("missing") << "missing" << QByteArray() << QByteArray() << -1;
        QTest::newRow("directory") << "directory" << QByteArray() << QByteArray() << -1;
        QTest::newRow("pipe, never opened") << "fifo" << QByteArray() << QByteArray() << -1;
    }

    void file_holds_compares_bytes()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, expected);
        QFETCH(int, holds);
        const QString dir = test_home() + QStringLiteral("/holds");
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/f.json");
        if (kind == QLatin1String("file"))
            QVERIFY(write_file_atomic(path, written));
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);

        QString error;
        const std::optional<bool> result = ::file_holds(path, expected, &error);
        QCOMPARE(result.has_value() ? int(*result) : -1, holds);
        // A file that differs is a proper answer and sets no error. The text is filled just when
        // no answer could be given, that is for -1.
        QCOMPARE(error.isEmpty(), holds >= 0);
    }

    // The whole graph while the file is as it was loaded; the outputs merged
    // into its content when it changed in any byte, even one far into it.
    void save_into_the_file_as_it_is_now_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("whole_graph");
        QTest::addColumn<QString>("error");

        QTest::newRow("unchanged") << "none" << true << QString();
        QTest::newRow("last byte of the code changed") << "last code byte" << false << QString();
        // Exchanging "A" for "B" keeps the length, so comparing sizes would take the file for
        // unchanged and overwrite the new name with the old one.
        QTest::newRow("renamed in place, same size") << "name" << false << QString();
        QTest::newRow("removed") << "remove" << false << QStringLiteral("The file was removed during the run");
        QTest::newRow("replaced by a pipe")
            << "fifo" << false << QStringLiteral("The file changed during the run and cannot be read: Not a regular file: ");
    }

    void save_into_the_file_as_it_is_now()
    {
        QFETCH(QString, change);
        QFETCH(bool, whole_graph);
        QFETCH(QString, error);
        const QString dir = test_home() + QStringLiteral("/save");
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/Flow.json");
        const AutomationGraph loaded = one_node_graph();
        QVERIFY(save_automation_graph(path, loaded));
        const QByteArray loaded_bytes = read_file(path).value_or(QByteArray());
        // The replacement further down relies on this exact spacing. Without this check a change
        // in the saved layout would turn the "name" row into a second "unchanged" row unnoticed.
        QVERIFY(loaded_bytes.contains("\"name\": \"A\""));

        QByteArray now = loaded_bytes;
        if (change == QLatin1String("last code byte")) {
            // In the file the last line break of the code is a backslash and an n, followed by the
            // closing quote. The search finds that backslash, so the byte before it is the final
            // ')'. The check that follows makes sure it lies beyond the first 65536 bytes.
            const qsizetype at = now.lastIndexOf("\\n\"");
            QVERIFY(at > 64 * 1024);
            now[at - 1] = 'Y'; // the last ')' of the code
        } else if (change == QLatin1String("name")) {
            now.replace("\"name\": \"A\"", "\"name\": \"B\"");
        }
        if (now != loaded_bytes)
            QVERIFY(write_file_atomic(path, now));
        // The pipe also needs the old file gone first, because mkfifo fails when the path exists.
        if (change == QLatin1String("remove") || change == QLatin1String("fifo"))
            QVERIFY(QFile::remove(path));
        if (change == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);

        AutomationGraph ran = loaded;
        ran.nodes[0].outputs = JsonObject{{QStringLiteral("n"), 5}};
        // The same outputs are handed over twice, inside the graph and as a list by node id. Which
        // of them is used depends on whether the file still equals loaded_bytes.
        const std::vector<RunNodeOutputs> outputs{{QStringLiteral("a"), JsonObject{{QStringLiteral("n"), 5}}}};
        QString got_error;
        const bool saved = save_run_outputs(path, loaded_bytes, ran, outputs, &got_error);
        QCOMPARE(saved, error.isEmpty());
        // The pipe's message goes on with its path, so only the beginning is compared. Since any
        // text starts with an empty one, the second condition is needed to catch an unexpected
        // error in the rows that succeed.
        QVERIFY2(got_error.startsWith(error) && got_error.isEmpty() == error.isEmpty(), qPrintable(got_error));
        if (!saved)
            return;
        const QByteArray after = read_file(path).value_or(QByteArray());
        if (whole_graph) {
            AutomationGraph expected = ran;
            // The expected bytes come from saving the same graph to a second file, so this test
            // does not depend on the details of the layout.
            const QString reference = dir + QStringLiteral("/reference.json");
            QVERIFY(save_automation_graph(reference, expected));
            QCOMPARE(after, read_file(reference).value_or(QByteArray()));
        } else {
            // Everything changed meanwhile is kept; only the outputs are new.
            QByteArray merged = now;
            // The node's members are indented by twelve spaces, so the new member has sixteen and
            // the closing brace twelve. Starting from now, not loaded_bytes, keeps the change made
            // during the run in the expected text.
            merged.replace("\"outputs\": {}", "\"outputs\": {\n                \"n\": 5\n            }");
            QCOMPARE(after, merged);
        }
    }

    void refused_outputs_are_not_stored()
    {
        RunSummary summary;
        summary.node_outputs.push_back({0, "a", JsonObject{{"a", 1}}, true});
        // The last value marks whether the outputs were accepted. With false the entry is left out
        // altogether, instead of being stored as an empty object that would wipe the node's
        // earlier outputs.
        summary.node_outputs.push_back({1, "deep", JsonObject{}, false});
        const std::vector<RunNodeOutputs> stored = stored_run_outputs(summary);
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(stored[0].node_id, QStringLiteral("a"));
    }
};

QTEST_GUILESS_MAIN(TestRunOutputs)
#include "tst_run_outputs.moc"
