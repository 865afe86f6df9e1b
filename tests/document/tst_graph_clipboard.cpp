// Pieces of a graph as clipboard text: the automation file's own form out,
// and back in from that form, a hand-made node or text that holds no nodes.
#include "core/automation/automation_graph.h"
#include "document/graph_clipboard.h"

#include <QtTest>

namespace {

// Builds one node in the JSON form that automation_graph_from_data reads. The position is a
// two-element [x, y] array, and outputs is always an empty object.
JsonObject node(const QString &id, const QString &name, JsonValue x, JsonValue y, const QString &code = {})
{
    return JsonObject{{"id", id}, {"name", name}, {"position", JsonArray{x, y}}, {"code", code}, {"outputs", JsonObject{}}};
}

// The port types are fixed, so a test names only the two ends.
JsonObject link(const QString &from, const QString &to)
{
    return JsonObject{{"from_node_id", from}, {"from_port_type", "output"}, {"to_node_id", to}, {"to_port_type", "input"}};
}

// a -> b -> c, a -> c
AutomationGraph three()
{
    // The smallest x, 0, belongs to "a" and the smallest y, -20, to "c". origin_and_shift needs
    // them on different nodes to tell a bounding corner from the position of some node.
    return automation_graph_from_data(JsonObject{
        {"nodes", JsonArray{node("a", "A", 0, 0, "x = 1"), node("b", "B", 300, 50), node("c", "C", 600, -20)}},
        {"connections", JsonArray{link("a", "b"), link("b", "c"), link("a", "c")}}});
}

// Ids come in the order the graph holds its nodes, so comparing the lists checks the order as well
// as the content.
QStringList ids_of(const AutomationGraph &g)
{
    QStringList ids;
    for (const WorkflowNode &n : g.nodes)
        ids << n.id;
    return ids;
}

// Each connection becomes "source->destination", in the graph's own order.
QStringList links_of(const AutomationGraph &g)
{
    QStringList links;
    for (const WorkflowConnection &c : g.connections)
        links << c.source_id + "->" + c.destination_id;
    return links;
}

} // namespace

class TestGraphClipboard : public QObject {
    Q_OBJECT
private slots:
    void piece_keeps_connections_among_its_nodes_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<QStringList>("links");
        // The ids are asked for as c, a, b but expected as a, b, c: a piece keeps the graph's
        // order, not the order of the request.
        QTest::newRow("all") << QStringList{"c", "a", "b"} << QStringList{"a", "b", "c"}
                             << QStringList{"a->b", "b->c", "a->c"};
        // Leaving out "b" also drops a->b and b->c, since each would lose an end; only a->c has
        // both.
        QTest::newRow("two ends of one link") << QStringList{"a", "c"} << QStringList{"a", "c"}
                                              << QStringList{"a->c"};
        QTest::newRow("one alone") << QStringList{"b"} << QStringList{"b"} << QStringList{};
        QTest::newRow("unknown id") << QStringList{"zz"} << QStringList{} << QStringList{};
    }
    void piece_keeps_connections_among_its_nodes()
    {
        QFETCH(QStringList, ids);
        const AutomationGraph piece = graph_piece(three(), ids);
        // QTEST compares with the named column of the current data row, so only "ids" needs
        // fetching.
        QTEST(ids_of(piece), "nodes");
        QTEST(links_of(piece), "links");
    }

    // What is copied is the file's own text, and reads back the same.
    void text_round_trip()
    {
        const AutomationGraph piece = graph_piece(three(), {"a", "b"});
        const QByteArray text = graph_piece_text(piece);
        QCOMPARE(text, json_dump(JsonValue(automation_data_from_graph(piece)), 4));
        // The comparison above uses the project's own writer on both sides; this pins the literal
        // opening and its four-space indent.
        QVERIFY(text.startsWith("{\n    \"nodes\": ["));
        const std::optional<AutomationGraph> back = graph_piece_from_text(text);
        QVERIFY(back);
        // Both graphs are compared in their JSON form, so whatever that form writes has to survive
        // the trip.
        QCOMPARE(automation_data_from_graph(*back), automation_data_from_graph(piece));
    }

    void text_that_holds_no_nodes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("plain words") << QByteArray("hello world");
        QTest::newRow("a list") << QByteArray("[1, 2]");
        QTest::newRow("object without nodes") << QByteArray("{\"a\": 1}");
        QTest::newRow("empty nodes") << QByteArray("{\"nodes\": [], \"connections\": []}");
        // This text parses and its list is not empty, yet the lone node is refused for want of a
        // position.
        QTest::newRow("nodes without a position") << QByteArray("{\"nodes\": [{\"id\": \"a\", \"name\": \"A\"}]}");
    }
    void text_that_holds_no_nodes()
    {
        QFETCH(QByteArray, text);
        QString error;
        QVERIFY(!graph_piece_from_text(text, &error));
        // Only the opening of the message is fixed; what follows it is free to vary.
        QVERIFY(error.startsWith("The clipboard holds no nodes"));
    }

    void single_node_object_and_loose_connections()
    {
        // One node copied out of a file by hand.
        std::optional<AutomationGraph> one =
            graph_piece_from_text(json_dump(JsonValue(node("n", "N", 5, 6, "print(1)")), 4));
        // QVERIFY leaves the test on failure, so the optional is not dereferenced while empty.
        QVERIFY(one);
        QCOMPARE(ids_of(*one), QStringList{"n"});
        QCOMPARE(one->nodes[0].code, QString("print(1)"));
        // Connections naming nodes not in the text are left out; a bad connections member is ignored.
        std::optional<AutomationGraph> loose = graph_piece_from_text(
            "{\"nodes\": [" + json_dump(JsonValue(node("a", "A", 0, 0))) + "], \"connections\": ["
            + json_dump(JsonValue(link("a", "gone"))) + "]}");
        QVERIFY(loose);
        // The node "a" is kept although its only connection names "gone"; just the connection is
        // dropped.
        QCOMPARE(links_of(*loose), QStringList{});
        QVERIFY(graph_piece_from_text("{\"nodes\": [" + json_dump(JsonValue(node("a", "A", 0, 0)))
                                      + "], \"connections\": 3}"));
    }

    void origin_and_shift()
    {
        AutomationGraph piece = three();
        // The origin is the smallest x and smallest y over the nodes, here 0 from "a" and -20 from
        // "c", a point where no node sits.
        QCOMPARE(graph_piece_origin(piece), QPointF(0, -20));
        shift_graph_piece(piece, QPointF(10, 5));
        // Node "c" moves from (600, -20) by (10, 5) to (610, -15), and the origin moves by the
        // same amount.
        QCOMPARE(piece.nodes[2].position, QPointF(610, -15));
        QCOMPARE(graph_piece_origin(piece), QPointF(10, -15));
    }
};

// No widgets are used, so the test runs on a core application without a display.
QTEST_GUILESS_MAIN(TestGraphClipboard)
#include "tst_graph_clipboard.moc"
