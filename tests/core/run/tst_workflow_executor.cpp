// The workflow executor on small graphs: order and tie-breaks, input merging,
// failures, cycles, repeated and reversed connections, callbacks.

#include "core/base/json_value.h"
#include "core/run/node_runner.h"
#include "core/run/workflow_executor.h"
#include "support/test_env.h"
#include "support/workflow_graphs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

#include <stdexcept>

namespace {

using workflow_graphs::make_connections;
using workflow_graphs::make_nodes;

// Puts the nodes in vector order, which is canvas order and not run order, so the expected text
// stays the same whichever node ran first. Two nodes give, for example, A={"a":1} B={}.
QString outputs_text(const std::vector<WorkflowNode> &nodes)
{
    QStringList parts;
    for (const WorkflowNode &node : nodes)
        parts << node.title + QLatin1Char('=') + QString::fromUtf8(json_dump(node.outputs));
    return parts.join(QLatin1Char(' '));
}

// The names an upstream node gave this node, as node code sees them.
const QString SEEN = QStringLiteral(
    "outputs = {'seen': {k: v for k, v in globals().items() if not k.startswith('_') and k not in ('json', 'sys', 'traceback')}}");

} // namespace

// Qt Test calls a slot named with _data first and then runs its partner once per row. Most tests
// give the executor Python snippets as node code; the ones about runner errors and the busy hook
// pass a C++ lambda as the node runner instead, so no Python is involved there.
class TestWorkflowExecutor : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests; when this check fails, Qt Test does not run the test slots.
    void initTestCase() { QVERIFY(use_home_temp_dir(true)); }

    // Connections are written start>end. Rows that end in SEEN show which names the last node got
    // from upstream, since that snippet returns its globals without the private ones and without
    // json, sys and traceback.
    void graphs_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QStringList>("connections");
        // Titles in the order the executed callback reported them. A node missing here never ran,
        // and graphs() empties its outputs before comparing, so it appears as {} in
        // expected_outputs.
        QTest::addColumn<QString>("expected_order");
        QTest::addColumn<QString>("expected_outputs");
        QTest::addColumn<int>("expected_errors");

        // C sees b and saw_a but not a: inputs come from direct upstream nodes only, so a value
        // travels further only if the node between passes it on.
        QTest::newRow("chain passes outputs one step down")
            << QStringList{"A", "B", "C"}
            << QStringList{"outputs = {'a': 1}", "outputs = {'b': a + 1, 'saw_a': 'a' in globals()}", SEEN}
            << QStringList{"A>B", "B>C"} << "A,B,C"
            << "A={\"a\":1} B={\"b\":2,\"saw_a\":true} C={\"seen\":{\"b\":2,\"saw_a\":true}}" << 0;
        QTest::newRow("unconnected nodes run in canvas order")
            << QStringList{"Second", "First"} << QStringList{"outputs = {'n': 2}", "outputs = {'n': 1}"}
            << QStringList{} << "Second,First" << "Second={\"n\":2} First={\"n\":1}" << 0;
        // B stands before C on the canvas, but A>C is listed before A>B, so finishing A releases C
        // first and the order is A,C,B.
        QTest::newRow("dependents join in connection order")
            << QStringList{"A", "B", "C"} << QStringList{"outputs = {'a': 1}", "", ""} << QStringList{"A>C", "A>B"}
            << "A,C,B" << "A={\"a\":1} B={} C={}" << 0;
        // A and B are ready at the start. Finishing A releases D, while C still waits for B;
        // finishing B then puts C behind D, which gives A,B,D,C.
        QTest::newRow("a node waits for its last upstream node")
            << QStringList{"A", "B", "C", "D"} << QStringList{"", "", "", ""} << QStringList{"A>C", "B>C", "A>D"}
            << "A,B,D,C" << "A={} B={} C={} D={}" << 0;
        // Inputs are merged key by key in connection order. Y>Z comes last, so k becomes y, while
        // only_x has no rival and survives from X.
        QTest::newRow("later connection wins a shared key")
            << QStringList{"X", "Y", "Z"} << QStringList{"outputs = {'k': 'x', 'only_x': 1}", "outputs = {'k': 'y'}", SEEN}
            << QStringList{"X>Z", "Y>Z"} << "X,Y,Z"
            << "X={\"k\":\"x\",\"only_x\":1} Y={\"k\":\"y\"} Z={\"seen\":{\"k\":\"y\",\"only_x\":1}}" << 0;
        // The run order is still X,Y, but the connections are swapped, so k ends as x. Connection
        // order decides the merge, not which node finished last.
        QTest::newRow("earlier connection loses a shared key")
            << QStringList{"X", "Y", "Z"} << QStringList{"outputs = {'k': 'x'}", "outputs = {'k': 'y'}", SEEN}
            << QStringList{"Y>Z", "X>Z"} << "X,Y,Z" << "X={\"k\":\"x\"} Y={\"k\":\"y\"} Z={\"seen\":{\"k\":\"x\"}}" << 0;
        // A and B wait for each other and C waits for B, so none of the three becomes ready. That
        // is no failure: the error count stays 0 and D, which has no connection, runs.
        QTest::newRow("cycle and what is below it never run")
            << QStringList{"A", "B", "C", "D"} << QStringList{"outputs = {'ran': 1}", "outputs = {'ran': 1}", "outputs = {'ran': 1}", "outputs = {'ran': 1}"}
            << QStringList{"A>B", "B>A", "B>C"} << "D" << "A={} B={} C={} D={\"ran\":1}" << 0;
        QTest::newRow("self loop never runs")
            << QStringList{"A"} << QStringList{"outputs = {'ran': 1}"} << QStringList{"A>A"} << "" << "A={}" << 0;
        // Text on stderr is enough to count the node as failed even when the code ends normally,
        // yet its outputs are stored and D receives w.
        QTest::newRow("stderr counts as failed but outputs flow on")
            << QStringList{"W", "D"} << QStringList{"sys.stderr.write('careful')\noutputs = {'w': 1}", SEEN}
            << QStringList{"W>D"} << "W,D" << "W={\"w\":1} D={\"seen\":{\"w\":1}}" << 1;
        // The outputs assigned before the raise are lost, so F ends with {}. D is released all the
        // same and simply finds no names from upstream.
        QTest::newRow("raising node fails, its dependents still run")
            << QStringList{"F", "D"} << QStringList{"outputs = {'f': 1}\nraise RuntimeError('no')", SEEN}
            << QStringList{"F>D"} << "F,D" << "F={} D={\"seen\":{}}" << 1;
        // The exit comes before the outputs are handed back, so E ends with {} although the
        // variable was set; code 0 keeps it out of the error count.
        QTest::newRow("exit call with 0 is no failure")
            << QStringList{"E"} << QStringList{"outputs = {'e': 1}\nsys.exit(0)"} << QStringList{} << "E" << "E={}" << 0;
        QTest::newRow("exit call with 2 is a failure")
            << QStringList{"E"} << QStringList{"sys.exit(2)"} << QStringList{} << "E" << "E={}" << 1;
        // A list has no keys that could become variable names, so D sees nothing, while L keeps
        // the list as its own outputs.
        QTest::newRow("list outputs are stored but give no inputs")
            << QStringList{"L", "D"} << QStringList{"outputs = ['a', 'b']", SEEN} << QStringList{"L>D"} << "L,D"
            << "L=[\"a\",\"b\"] D={\"seen\":{}}" << 0;
        // The duplicate must neither start B twice nor leave it waiting for a second release from
        // A, which finishes only once.
        QTest::newRow("repeated connection runs the node once")
            << QStringList{"A", "B"} << QStringList{"outputs = {'a': 1}", SEEN} << QStringList{"A>B", "A>B"} << "A,B"
            << "A={\"a\":1} B={\"seen\":{\"a\":1}}" << 0;
        // A comes first on the canvas, but B is the start of the connection, so B runs first and A
        // gets its b.
        QTest::newRow("reversed connection: start node is upstream")
            << QStringList{"A", "B"} << QStringList{SEEN, "outputs = {'b': 1}"} << QStringList{"B>A"} << "B,A"
            << "A={\"seen\":{\"b\":1}} B={\"b\":1}" << 0;
        // graphs() gives the node stale outputs beforehand. Empty code produces none, and the run
        // must store that empty result over the old value.
        QTest::newRow("outputs of an earlier run are replaced")
            << QStringList{"A"} << QStringList{""} << QStringList{} << "A" << "A={}" << 0;
    }

    // Runs one row through the executor's default runner and checks three views of the same run
    // against each other: the callbacks, the nodes' stored outputs and the returned summary.
    void graphs()
    {
        QFETCH(QStringList, titles);
        QFETCH(QStringList, codes);
        QFETCH(QStringList, connections);
        QFETCH(QString, expected_order);
        QFETCH(QString, expected_outputs);
        QFETCH(int, expected_errors);

        std::vector<WorkflowNode> nodes = make_nodes(titles, codes);
        for (WorkflowNode &node : nodes)
            node.outputs = JsonObject{{QStringLiteral("stale"), 1}};
        // Nodes that never run keep what they had; clear it for the comparison below.
        QStringList order;
        QStringList failed;
        const RunSummary summary = execute_all_nodes(
            nodes, make_connections(connections),
            [&](WorkflowNode &node, const QString &error) {
                // Inside a lambda QVERIFY returns from the lambda only, so a failure is recorded
                // while the run itself goes on.
                QVERIFY(!error.isEmpty());
                failed << node.title;
            },
            [&](WorkflowNode &node, double duration_s) {
                QVERIFY(duration_s > 0.0);
                order << node.title;
            });

        // A node that did not run must still hold its stale value, which proves the executor left
        // it alone. Only after that check is it emptied, so that the rows can write {} for it.
        for (WorkflowNode &node : nodes) {
            if (!order.contains(node.title)) {
                QCOMPARE(json_dump(node.outputs), QByteArray("{\"stale\":1}"));
                node.outputs = JsonObject{};
            }
        }
        QCOMPARE(order.join(QLatin1Char(',')), expected_order);
        QCOMPARE(outputs_text(nodes), expected_outputs);
        QCOMPARE(summary.error_count, expected_errors);
        // The error callback has to come exactly once per counted error.
        QCOMPARE(int(failed.size()), expected_errors);
        // Failed nodes count as executed too: the row with the raising node has two executed nodes
        // and one error.
        QCOMPARE(summary.executed_count, int(order.size()));
        QCOMPARE(summary.total_nodes, int(titles.size()));
        QCOMPARE(int(summary.node_outputs.size()), int(order.size()));
        // Entries follow run order, while node_index points back into the canvas vector. In the
        // row that runs B before A, entry 0 is B with index 1. The comparison with titles relies
        // on the helper giving nodes their title as id.
        for (size_t i = 0; i < summary.node_outputs.size(); ++i) {
            const NodeOutputs &entry = summary.node_outputs[i];
            QCOMPARE(entry.node_id, order[qsizetype(i)]);
            QCOMPARE(json_dump(entry.outputs), json_dump(nodes[size_t(entry.node_index)].outputs));
        }
        QVERIFY(summary.total_duration_s >= 0.0);
    }

    // A part of the graph: the nodes named run in dependency order among
    // themselves; every other node keeps its outputs and gives them as inputs.
    void part_of_graph_data()
    {
        QTest::addColumn<QStringList>("connections");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("downstream"); // the start node and everything below it, or it alone
        QTest::addColumn<QString>("expected_part");
        QTest::addColumn<QString>("expected_order");
        QTest::addColumn<QString>("expected_outputs");

        const QStringList diamond{"A>B", "B>C", "D>C"};
        QTest::newRow("one node takes its upstream node's stored outputs")
            << diamond << "B" << false << "B" << "B"
            << "A={\"a\":\"old\"} B={\"b\":\"new\",\"got\":{\"a\":\"old\"}} C={\"c\":\"old\"} D={\"d\":\"old\"}";
        // Neither A nor B is in the part, so C merges the stored outputs of both.
        QTest::newRow("one node merges new and stored outputs of several upstream nodes")
            << QStringList{"A>C", "B>C"} << "C" << false << "C" << "C"
            << "A={\"a\":\"old\"} B={\"b\":\"old\"} C={\"c\":\"new\",\"got\":{\"a\":\"old\",\"b\":\"old\"}} D={\"d\":\"old\"}";
        // C gets b fresh from this run and d from storage, as D is not below B. B's outputs
        // contain a key got as well, so it reaches C as an input and shows up nested inside C's
        // own got.
        QTest::newRow("from here: the node, then below it with the other inputs stored")
            << diamond << "B" << true << "B,C" << "B,C"
            << "A={\"a\":\"old\"} B={\"b\":\"new\",\"got\":{\"a\":\"old\"}} "
               "C={\"c\":\"new\",\"got\":{\"b\":\"new\",\"got\":{\"a\":\"old\"},\"d\":\"old\"}} D={\"d\":\"old\"}";
        QTest::newRow("from the top is the whole branch")
            << diamond << "A" << true << "A,B,C" << "A,B,C"
            << "A={\"a\":\"new\",\"got\":{}} B={\"b\":\"new\",\"got\":{\"a\":\"new\",\"got\":{}}} "
               "C={\"c\":\"new\",\"got\":{\"b\":\"new\",\"got\":{\"a\":\"new\",\"got\":{}},\"d\":\"old\"}} D={\"d\":\"old\"}";
        // Only connections within the part make a node wait. B is outside it, so the cycle does
        // not hold A back and A reads B's stored outputs.
        QTest::newRow("a node of a cycle runs alone with the other's outputs")
            << QStringList{"A>B", "B>A"} << "A" << false << "A" << "A"
            << "A={\"a\":\"new\",\"got\":{\"b\":\"old\"}} B={\"b\":\"old\"} C={\"c\":\"old\"} D={\"d\":\"old\"}";
        // Here the whole cycle is in the part: A and B wait for each other and C for B. The part
        // has three nodes, yet none of them runs and the old outputs stay.
        QTest::newRow("from a node on a cycle nothing runs")
            << QStringList{"A>B", "B>A", "B>C"} << "A" << true << "A,B,C" << ""
            << "A={\"a\":\"old\"} B={\"b\":\"old\"} C={\"c\":\"old\"} D={\"d\":\"old\"}";
        // The downstream search gives an empty set for an unknown start, and the run is then asked
        // for the id Z, which matches no node, so its size is 0.
        QTest::newRow("an unknown node runs nothing")
            << diamond << "Z" << true << "" << ""
            << "A={\"a\":\"old\"} B={\"b\":\"old\"} C={\"c\":\"old\"} D={\"d\":\"old\"}";
    }

    // Starts with old outputs on all four nodes, so the final text tells the nodes that ran (new)
    // from those that only served as a source of inputs (old).
    void part_of_graph()
    {
        QFETCH(QStringList, connections);
        QFETCH(QString, start);
        QFETCH(bool, downstream);
        QFETCH(QString, expected_part);
        QFETCH(QString, expected_order);
        QFETCH(QString, expected_outputs);

        const QStringList titles{"A", "B", "C", "D"};
        QStringList codes;
        // For B this becomes outputs = {'b': 'new', 'got': dict(_node_inputs)}, which records the
        // merged inputs exactly as the node received them.
        for (const QString &title : titles)
            codes << QStringLiteral("outputs = {'%1': 'new', 'got': dict(_node_inputs)}").arg(title.toLower());
        std::vector<WorkflowNode> nodes = make_nodes(titles, codes, [&titles](int i) {
            return JsonObject{{titles[i].toLower(), QStringLiteral("old")}};
        });
        const std::vector<WorkflowConnection> graph_connections = make_connections(connections);

        RunControl control;
        control.only_ids = downstream ? node_and_downstream(start, nodes, graph_connections) : QSet<QString>{start};
        QStringList part = control.only_ids.values();
        part.sort();
        // For a single start node the set is built by the test itself, so there is nothing to
        // compare; expected_part then serves only for the size check below.
        if (downstream)
            QCOMPARE(part.join(u','), expected_part);
        if (control.only_ids.isEmpty()) // "every node": an unknown start is asked as such
            control.only_ids = {start};

        QStringList order;
        const RunSummary summary = execute_all_nodes(
            nodes, graph_connections, {}, [&](WorkflowNode &node, double) { order << node.title; }, {}, control);
        QCOMPARE(order.join(u','), expected_order);
        QCOMPARE(outputs_text(nodes), expected_outputs);
        QCOMPARE(summary.executed_count, int(order.size()));
        QCOMPARE(summary.error_count, 0);
        // The run's size is the part's, so "1 of 1 nodes ran" for a node alone.
        QCOMPARE(summary.total_nodes, int(expected_part.isEmpty() ? 0 : expected_part.count(u',') + 1));
        // Nodes held back by a cycle or left out of the part do not make the run a stopped one.
        QVERIFY(!summary.stopped);
    }

    // With no nodes the callbacks, runner and control can be left out, and the summary comes back
    // with zero counts and no entries.
    void empty_graph()
    {
        std::vector<WorkflowNode> nodes;
        const RunSummary summary = execute_all_nodes(nodes, {});
        QCOMPARE(summary.executed_count, 0);
        QCOMPARE(summary.error_count, 0);
        QCOMPARE(summary.total_nodes, 0);
        QVERIFY(summary.node_outputs.empty());
    }

    // The rows fix the precedence: stderr text wins, then for a non-zero return code the error
    // field, then a fixed text. An empty result means the node did not fail.
    void error_text_choice_data()
    {
        QTest::addColumn<QString>("stderr_text");
        QTest::addColumn<int>("returncode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("expected");
        QTest::newRow("success") << "" << 0 << "" << "";
        // With return code 0 and empty stderr the error field is ignored, so a node that left
        // through sys.exit(0) is no failure.
        QTest::newRow("exit 0 without marker") << "" << 0 << "no_outputs_marker" << "";
        QTest::newRow("stderr first") << "trace" << 1 << "no_outputs_marker" << "trace";
        QTest::newRow("stderr alone fails") << "warn" << 0 << "" << "warn";
        QTest::newRow("error when stderr is empty") << "" << -1 << "spawn failed" << "spawn failed";
        QTest::newRow("unknown error") << "" << 3 << "" << "Unknown error";
    }

    void error_text_choice()
    {
        QFETCH(QString, stderr_text);
        QFETCH(int, returncode);
        QFETCH(QString, error);
        QFETCH(QString, expected);
        NodeRunResult result;
        result.stderr_text = stderr_text;
        result.returncode = returncode;
        // Left at its default when the row has no text, as for a result where no error was set.
        if (!error.isEmpty())
            result.error = error;
        QCOMPARE(node_failure_text(result), expected);
    }

    // A node that runs out of time is treated like one that raised: it counts as executed and
    // failed, ends with empty outputs, and the node below it still runs, without inputs.
    void time_out_fails_node_and_releases_dependents()
    {
        std::vector<WorkflowNode> nodes = make_nodes({"Slow", "After"}, {"import time\ntime.sleep(60)", SEEN});
        QString error_text;
        const RunSummary summary = execute_all_nodes(
            nodes, make_connections({"Slow>After"}), [&](WorkflowNode &, const QString &e) { error_text = e; }, {},
            [](const QString &code, const JsonObject &inputs) {
                // Only the slow node gets the short time-out: on a loaded machine
                // Python alone may take a second to start.
                const int timeout_s = code.contains(QLatin1String("time.sleep")) ? 1 : 120;
                return _run_node_code_subprocess(code, inputs, timeout_s);
            });
        QCOMPARE(summary.error_count, 1);
        QCOMPARE(summary.executed_count, 2);
        // Only the end is compared, so the message may have other text in front.
        QVERIFY(error_text.endsWith(QStringLiteral("Node execution timed out after 1 seconds.")));
        QCOMPARE(outputs_text(nodes), QStringLiteral("Slow={} After={\"seen\":{}}"));
    }

    // Exceptions from either callback must not leave the executor or change its counts. A fails
    // and also counts as executed, so the error callback fires once and the executed callback
    // twice.
    void failing_callbacks_are_ignored()
    {
        std::vector<WorkflowNode> nodes = make_nodes({"A", "B"}, {"raise ValueError('x')", "outputs = {'b': 1}"});
        int errors_seen = 0;
        int executed_seen = 0;
        const RunSummary summary = execute_all_nodes(
            nodes, make_connections({"A>B"}),
            [&](WorkflowNode &, const QString &) {
                ++errors_seen;
                throw std::runtime_error("callback broke");
            },
            [&](WorkflowNode &, double) {
                ++executed_seen;
                // An int is not a std::exception, so the executor has to catch anything thrown,
                // not just the standard types.
                throw 42;
            });
        QCOMPARE(errors_seen, 1);
        QCOMPARE(executed_seen, 2);
        QCOMPARE(summary.executed_count, 2);
        QCOMPARE(summary.error_count, 1);
        QCOMPARE(outputs_text(nodes), QStringLiteral("A={} B={\"b\":1}"));
    }

    // A runner that throws gives no result at all, unlike a node whose code fails. Broken is
    // counted as an error but not as executed and does not release Below; Other hangs on A alone
    // and still runs.
    void runner_that_throws_blocks_only_that_branch()
    {
        std::vector<WorkflowNode> nodes = make_nodes({"A", "Broken", "Below", "Other"}, {"a", "broken", "below", "other"});
        QStringList errors;
        QStringList ran;
        const RunSummary summary = execute_all_nodes(
            nodes, make_connections({"A>Broken", "Broken>Below", "A>Other"}),
            [&](WorkflowNode &node, const QString &e) { errors << node.title + QLatin1Char(':') + e; },
            [&](WorkflowNode &node, double) { ran << node.title; },
            [](const QString &code, const JsonObject &) -> NodeRunResult {
                if (code == QLatin1String("broken"))
                    throw std::runtime_error("runner lost its child");
                NodeRunResult result;
                // The code text doubles as the output key, so these nodes need no Python.
                result.outputs = JsonObject{{code, true}};
                return result;
            });
        QCOMPARE(errors, QStringList{"Broken:runner lost its child"});
        QCOMPARE(ran, (QStringList{"A", "Other"}));
        QCOMPARE(summary.executed_count, 2);
        QCOMPARE(summary.error_count, 1);
        QCOMPARE(json_dump(nodes[1].outputs), QByteArray("{}")); // not stored
    }

    // The busy hook brackets each run, also one whose node runner throws, and
    // sees nothing of the nodes themselves.
    void busy_hook_brackets_the_run()
    {
        QStringList seen;
        // The hook is set for the process, not for one run, and it captures the local list by
        // reference, so it must be cleared before this function ends.
        set_run_busy_hook([&](bool busy) { seen << (busy ? QStringLiteral("busy") : QStringLiteral("idle")); });
        std::vector<WorkflowNode> nodes = make_nodes({"A", "B"}, {"fine", "throws"});
        execute_all_nodes(nodes, {}, {}, {}, [&](const QString &code, const JsonObject &) -> NodeRunResult {
            seen << code;
            if (code == QLatin1String("throws"))
                throw std::runtime_error("lost");
            return NodeRunResult{};
        });
        // A run without nodes still reports busy and then idle.
        std::vector<WorkflowNode> none;
        execute_all_nodes(none, {});
        set_run_busy_hook({});
        execute_all_nodes(none, {}); // no hook: nothing to tell
        // The first run gives four entries, the empty run two, and the last run, made after the
        // hook was cleared, adds none.
        QCOMPARE(seen, (QStringList{"busy", "fine", "throws", "idle", "busy", "idle"}));
    }

    // A stop keeps what finished, ends the running node (which keeps its old
    // outputs and counts neither as run nor as failed) and starts nothing more.
    void stop_data()
    {
        QTest::addColumn<QString>("stop_at"); // "before", or "start:T" / "end:T" for node T
        QTest::addColumn<QString>("expected_ran");
        QTest::addColumn<QString>("expected_outputs");
        QTest::addColumn<bool>("expected_stopped");
        QTest::newRow("before the first node") << "before" << ""
                                               << "A={\"old\":0} B={\"old\":1} C={\"old\":2}" << true;
        // The cancel comes from the started callback, so B has begun but does not finish: it keeps
        // old 1 and is missing from the executed list.
        QTest::newRow("while a node runs") << "start:B" << "A"
                                           << "A={\"a\":1} B={\"old\":1} C={\"old\":2}" << true;
        // The cancel comes from A's executed callback. A's result is already kept, and B is not
        // started.
        QTest::newRow("between two nodes") << "end:A" << "A"
                                           << "A={\"a\":1} B={\"old\":1} C={\"old\":2}" << true;
        // A cancel that arrives when nothing is left to run changes nothing, so the run counts as
        // complete and not as stopped.
        QTest::newRow("after the last node") << "end:C" << "A,B,C"
                                             << "A={\"a\":1} B={\"b\":2} C={\"c\":3}" << false;
    }

    // One cancellation object is triggered before the run, from the started callback or from the
    // executed callback, depending on the row; the same checks then apply to all four cases.
    void stop()
    {
        QFETCH(QString, stop_at);
        QFETCH(QString, expected_ran);
        QFETCH(QString, expected_outputs);
        QFETCH(bool, expected_stopped);
        std::vector<WorkflowNode> nodes = make_nodes(
            {"A", "B", "C"}, {"outputs = {'a': 1}", "import time\ntime.sleep(1000)\noutputs = {'b': 2}",
                              "outputs = {'c': 3}"});
        for (int i = 0; i < 3; ++i)
            nodes[size_t(i)].outputs = JsonObject{{"old", i}};
        // Only a run that goes to its end must not sleep in B.
        if (stop_at == QLatin1String("end:C"))
            nodes[1].code = QStringLiteral("outputs = {'b': 2}");

        // The control holds only a pointer to this object, so it has to outlive the run.
        RunCancellation cancellation;
        if (stop_at == QLatin1String("before"))
            cancellation.cancel();
        RunControl control;
        control.cancellation = &cancellation;
        control.on_node_started = [&](WorkflowNode &node) {
            if (stop_at == QLatin1String("start:") + node.title)
                cancellation.cancel();
        };
        QStringList ran;
        int errors = 0;
        QElapsedTimer clock;
        clock.start();
        const RunSummary summary = execute_all_nodes(
            nodes, make_connections({"A>B", "B>C"}), [&](WorkflowNode &, const QString &) { ++errors; },
            [&](WorkflowNode &node, double) {
                ran << node.title;
                if (stop_at == QLatin1String("end:") + node.title)
                    cancellation.cancel();
            },
            {}, control);
        // B would sleep for 1000 seconds. Ending within 120 shows that the stop cut the running
        // node short instead of waiting for it.
        QVERIFY2(clock.elapsed() < 120000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(ran.join(QLatin1Char(',')), expected_ran);
        QCOMPARE(outputs_text(nodes), expected_outputs);
        QCOMPARE(summary.stopped, expected_stopped);
        QCOMPARE(errors, 0);
        QCOMPARE(summary.error_count, 0);
        QCOMPARE(summary.executed_count, int(ran.size()));
        QCOMPARE(summary.node_outputs.size(), size_t(ran.size()));
        // The total stays at the size of the graph, however few nodes ran before the stop.
        QCOMPARE(summary.total_nodes, 3);
        QCOMPARE(format_run_summary(summary).contains(QStringLiteral("Stopped")), expected_stopped);
        const QVariantMap record = make_run_metrics_record(3, summary, {});
        // The key is present only for a stopped run; a complete one leaves it out instead of
        // storing false.
        QCOMPARE(record.contains(QStringLiteral("stopped")), expected_stopped);
    }

    void metrics_record()
    {
        RunSummary summary;
        summary.total_nodes = 3;
        summary.executed_count = 2;
        summary.error_count = 1;
        summary.total_duration_s = 1.5;
        const QVariantMap times{{QStringLiteral("A"), 0.5}};
        const QVariantMap record = make_run_metrics_record(4, summary, times);
        // QVariantMap sorts its keys, so the list is alphabetical. It must match completely, which
        // also shows that a run that was not stopped adds no further key.
        QCOMPARE(record.keys(), (QStringList{"active_nodes", "error_count", "execution_time", "node_exec_times",
                                             "total_nodes", "workflows_running"}));
        // The first argument is passed through as it is: 4 active nodes stand beside a run of 3.
        QCOMPARE(record.value("active_nodes").toInt(), 4);
        QCOMPARE(record.value("total_nodes").toInt(), 3);
        QCOMPARE(record.value("workflows_running").toInt(), 0);
        QCOMPARE(record.value("execution_time").toDouble(), 1.5);
        QCOMPARE(record.value("error_count").toInt(), 1);
        QCOMPARE(record.value("node_exec_times").toMap(), times);
    }

    // Every node of a run has a process of its own that ends with it, and
    // nothing of one node (globals, module changes, imports, the random
    // generator) reaches the next. By default they are the children of one
    // prepared interpreter per run, which ends with the run; with
    // QUORVEL_COLD_START=1, children of the runner itself.
    void each_node_runs_in_a_fresh_process()
    {
        // Reports three possible leaks before anything else happens in the node: a leftover
        // global, a changed json module and an imported colorsys.
        const QString probe = QStringLiteral(
            "import os, random\n"
            "outputs = {'leaks': ['leaked' in globals(), hasattr(json, 'leaked'), 'colorsys' in sys.modules],\n"
            "           'draw': random.random(), 'pid': os.getpid(), 'parent': os.getppid()}\n");
        const QString polluter = probe + QStringLiteral("import colorsys\nleaked = json.leaked = 1\n");
        // The polluter runs first, as unconnected nodes go in canvas order, so B and C would find
        // whatever it left behind. It probes before it pollutes, so its own three answers must be
        // false as well.
        std::vector<WorkflowNode> nodes = make_nodes({"A", "B", "C"}, {polluter, probe, probe});
        const RunSummary summary = execute_all_nodes(nodes, {});
        QCOMPARE(summary.error_count, 0);
        QCOMPARE(summary.executed_count, 3);

        const bool warm = qEnvironmentVariable("QUORVEL_COLD_START") != QLatin1String("1");
        // The parent pid seen by A is the reference; the loop checks that B and C have the same
        // parent.
        const qint64 parent = nodes[0].outputs.as_object().value(QStringLiteral("parent")).to_int();
        QSet<qint64> pids;
        QSet<double> draws;
        for (const WorkflowNode &node : nodes) {
            const JsonObject &outputs = node.outputs.as_object();
            QCOMPARE(json_dump(outputs.value(QStringLiteral("leaks"))), QByteArray("[false,false,false]"));
            QCOMPARE(qint64(outputs.value(QStringLiteral("parent")).to_int()), parent);
            pids << outputs.value(QStringLiteral("pid")).to_int();
            draws << outputs.value(QStringLiteral("draw")).to_double();
        }
        QCOMPARE(pids.size(), 3);
        // Children of one prepared interpreter that took over its random state unchanged would all
        // draw the same number, so three different draws show that they do not share it.
        QCOMPARE(draws.size(), 3);
        // In the warm case the parent is the prepared interpreter; in the cold case it is this
        // test process.
        QCOMPARE(parent != QCoreApplication::applicationPid(), warm);
#ifdef Q_OS_UNIX
        // Nothing of the run is left: no node, no prepared interpreter.
        for (qint64 pid : pids)
            QCOMPARE(::kill(pid_t(pid), 0), -1);
        // Signal 0 sends nothing and only asks whether the pid exists. In the cold case the parent
        // is this process, which is of course alive, so the check applies to the warm case only.
        if (warm)
            QCOMPARE(::kill(pid_t(parent), 0), -1);
#endif
    }
};

// Supplies a main with a QCoreApplication and no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestWorkflowExecutor)
#include "tst_workflow_executor.moc"
