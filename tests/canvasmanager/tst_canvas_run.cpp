// Running all nodes of a canvas: outputs stored on the nodes and in the file,
// connections followed from their start port, the run-metrics record.
#include "canvas_test_util.h"
#include "support/test_env.h"

#include "canvasmanager/connection.h"
#include "core/base/performance_bus.h"
#include "core/run/workflow_executor.h"
#include "utils/busy_cursor.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <stdexcept>
#include <QtTest>

using namespace canvas_test;

// Most cases put an automation into a canvas, run it once through run_and_capture and then compare
// up to four results: the printed text, the outputs on the node widgets, the saved file and the
// metrics record. The busy cursor case skips the canvas and calls execute_all_nodes directly, with
// a lambda in place of the code runner.
class TestCanvasRun : public QObject {
    Q_OBJECT

    QVariantMap run_and_capture(CanvasWidget *canvas, QString *printed = nullptr)
    {
        // The spy has to exist before the run, because it records only signals emitted after it is
        // connected. The bus is shared by the whole process, so a fresh spy per call keeps the
        // records of earlier runs out of the count.
        QSignalSpy spy(get_performance_bus(), &PerformanceEventBus::metrics_signal);
        StdoutCapture capture;
        canvas->run_all_nodes();
        const QString text = capture.finish();
        if (printed)
            *printed = text;
        // QFAIL and QCOMPARE expand to a bare return, which does not compile in a function that
        // returns a value, so qFail is called directly. It marks the test as failed but does not
        // leave this function.
        if (spy.count() != 1)
            QTest::qFail(qPrintable(QStringLiteral("expected one metrics record, got %1").arg(spy.count())), __FILE__,
                         __LINE__);
        // Execution also gets here after the failure above, so an empty spy has to yield an empty
        // map instead of a read of a first element that does not exist.
        return spy.isEmpty() ? QVariantMap() : spy.first().first().toMap();
    }

private slots:
    void initTestCase()
    {
        install_busy_cursor_hook(); // as the application does at start-up
        use_home_temp_dir();
    }

    // Qt Test calls this before each test function, so the cases do not depend on the order they
    // run in.
    void init() { start_clean(); }

    // Compares pointers: run_and_capture connects its spy to the object it gets here and would
    // miss records published on a second instance.
    void bus_is_one_per_process() { QCOMPARE(get_performance_bus(), get_performance_bus()); }

    void empty_canvas_saves_and_publishes_zeros()
    {
        auto canvas = make_canvas(QStringLiteral("Empty"), {});
        const QVariantMap record = run_and_capture(canvas.get());
        QCOMPARE(record.value("active_nodes").toInt(), 0);
        QCOMPARE(record.value("total_nodes").toInt(), 0);
        QCOMPARE(record.value("workflows_running").toInt(), 0);
        QCOMPARE(record.value("error_count").toInt(), 0);
        // The duration varies from run to run, so only the presence of the key is checked.
        QVERIFY(record.contains("execution_time"));
        QCOMPARE(record.value("node_exec_times").toMap(), QVariantMap());
        QCOMPARE(read_automation(QStringLiteral("Empty")), automation({}));
    }

    void run_follows_start_ports_and_saves_outputs()
    {
        // B's input port was clicked first, then A's output port: B is upstream of A.
        write_automation(QStringLiteral("Flow"),
                         automation({node_entry("a", "A", 10.9, 0, "outputs = {'got': b * 2}"),
                                     node_entry("b", "B", 300, 0, "outputs = {'b': 21}"),
                                     node_entry("w", "Warns", 0, 200, "import sys\nsys.stderr.write('w')\noutputs = {'w': 1}"),
                                     node_entry("c", "Cycled", 300, 200, "outputs = {'ran': 1}", JsonArray{"x"})},
                                    {connection_entry("b", "input", "a", "output"),
                                     connection_entry("c", "output", "c", "input")}));
        // A stands before B in the file, but its code reads b, which only B's run provides: B sets
        // b to 21 and A then computes 42. Warns writes to stderr and still sets outputs. Cycled is
        // connected to itself and has a stored list as its outputs.
        auto canvas = make_canvas(QStringLiteral("Flow"), read_automation(QStringLiteral("Flow")));
        QString printed;
        const QVariantMap record = run_and_capture(canvas.get(), &printed);

        QVERIFY(printed.startsWith(QStringLiteral("Running all nodes...\n")));
        // Any text on stderr is reported as an error here, although the code of Warns runs to its
        // end.
        QVERIFY(printed.contains(QString::fromUtf8("❌ Error executing node Warns: w")));
        QVERIFY(printed.contains(QStringLiteral("Run summary:")));
        // The run order comes from the connection, not from the order of the nodes in the file.
        QVERIFY(printed.indexOf(QString::fromUtf8("✅ Executed node: B"))
                < printed.indexOf(QString::fromUtf8("✅ Executed node: A")));

        QCOMPARE(json_dump(node_titled(canvas.get(), "A")->outputs()), QByteArray("{\"got\":42}"));
        // Being counted as an error does not cost Warns its outputs.
        QCOMPARE(json_dump(node_titled(canvas.get(), "Warns")->outputs()), QByteArray("{\"w\":1}"));
        // Cycled never ran, or its outputs would hold 'ran'. Its stored list ["x"] comes back as
        // an object with the key x and a null value.
        QCOMPARE(json_dump(node_titled(canvas.get(), "Cycled")->outputs()), QByteArray("{\"x\":null}"));

        // The file keeps the original node order: A is still entry 0 although B ran first.
        const JsonArray saved = read_automation(QStringLiteral("Flow")).value("nodes").as_array();
        QCOMPARE(json_dump(saved[0].as_object().value("outputs")), QByteArray("{\"got\":42}"));
        // The loaded x of 10.9 is cut to 10 on saving; rounding would have given 11.
        QCOMPARE(json_dump(saved[0].as_object().value("position")), QByteArray("[10,0]"));
        QCOMPARE(json_dump(saved[1].as_object().value("outputs")), QByteArray("{\"b\":21}"));

        // The node in the cycle is included in both counts, though it was not executed.
        QCOMPARE(record.value("active_nodes").toInt(), 4);
        QCOMPARE(record.value("total_nodes").toInt(), 4);
        // Only Warns counts as an error; being left out because of a cycle does not.
        QCOMPARE(record.value("error_count").toInt(), 1);
        QCOMPARE(record.value("workflows_running").toInt(), 0);
        QVERIFY(record.value("execution_time").toDouble() > 0.0);
        const QVariantMap times = record.value("node_exec_times").toMap();
        // QMap returns its keys sorted, so this list says nothing about run order. Cycled has no
        // entry because it was not timed.
        QCOMPARE(times.keys(), (QStringList{"A", "B", "Warns"}));
        for (const QVariant &t : times)
            QVERIFY(t.toDouble() > 0.0);
    }

    // The console shows the listing of nodes and connections, then per node
    // its failure (if any) before the line saying it ran, and its outputs.
    void run_prints_the_listing_and_a_block_per_node()
    {
        // One node succeeds and one raises, so both kinds of block appear. The value True also
        // shows that outputs are printed in Python notation, not as JSON's true.
        write_automation(QStringLiteral("Listing"),
                         automation({node_entry("a", "A", 0, 0, "outputs = {'a': 1, 't': True}"),
                                     node_entry("b", "B", 300, 0, "raise ValueError('bad')")},
                                    {connection_entry("a", "output", "b", "input")}));
        auto canvas = make_canvas(QStringLiteral("Listing"), read_automation(QStringLiteral("Listing")));
        QString printed;
        run_and_capture(canvas.get(), &printed);

        // A single arg() call replaces all four %1 marks in the listing with this line of 67
        // dashes.
        const QString rule(67, QLatin1Char('-'));
        const QString listing = QStringLiteral("Running all nodes...\n"
                                               "List of all nodes:\n\n\n"
                                               "Node A\n%1\noutputs = {'a': 1, 't': True}\n%1\n"
                                               "Node B\n%1\nraise ValueError('bad')\n%1\n"
                                               "\n\nList of all connections:\n\n\n"
                                               "Connection: ")
                                    .arg(rule);
        // The fixed text stops at "Connection: " because the descriptions after it are not fixed;
        // the expression below accepts any non-empty text for them.
        QVERIFY2(printed.startsWith(listing), qPrintable(printed));
        static const QRegularExpression ports(
            QStringLiteral("\nStart Port: [^\n]+, PortNode: A, PortType: output\n"
                           "End Port: [^\n]+, PortNode: B, PortType: input \n\n"));
        QVERIFY2(ports.match(printed).hasMatch(), qPrintable(printed));
        QVERIFY(printed.contains(QString::fromUtf8("\n\n✅ Executed node: A\nOutputs: {'a': 1, 't': True}\n")));
        // The search includes "Traceback" so that it finds the start of B's error block. A node
        // that raised still gets its "Executed node" line afterwards, with empty outputs.
        const qsizetype error_at = printed.indexOf(QString::fromUtf8("❌ Error executing node B: Traceback"));
        const qsizetype ran_at = printed.indexOf(QString::fromUtf8("\n\n✅ Executed node: B\nOutputs: {}\n"));
        // indexOf returns -1 for missing text, so these two conditions also fail if either block
        // was not printed.
        QVERIFY(error_at > 0 && ran_at > error_at);
        QVERIFY(printed.indexOf(QStringLiteral("ValueError: bad"), error_at) < ran_at);
        QVERIFY(printed.indexOf(QStringLiteral("Run summary:")) > ran_at);
    }

    // The executor shows the busy cursor while nodes run and removes it
    // afterwards, also when a node's run escapes with an exception.
    void executor_shows_the_busy_cursor_while_it_runs()
    {
        // With no override cursor at the start, one seen inside the callback must have been set
        // during the run.
        QVERIFY(!QGuiApplication::overrideCursor());
        // The third member is the code handed to the callback. Here it is a plain word that the
        // lambda compares, and no Python is run.
        std::vector<WorkflowNode> nodes{WorkflowNode{"a", "A", "fine", JsonObject{}, {}},
                                        WorkflowNode{"b", "B", "throws", JsonObject{}, {}}};
        QList<int> shapes;
        const RunSummary summary = execute_all_nodes(
            nodes, {}, {}, {}, [&](const QString &code, const JsonObject &) -> NodeRunResult {
                const QCursor *cursor = QGuiApplication::overrideCursor();
                // -1 stands for "no override cursor", so a missing cursor shows up as a wrong list
                // entry instead of a null dereference.
                shapes << (cursor ? int(cursor->shape()) : -1);
                if (code == QLatin1String("throws"))
                    throw std::runtime_error("lost");
                return NodeRunResult{};
            });
        // Two entries mean that the callback was called once per node and that the cursor was up
        // both times.
        QCOMPARE(shapes, (QList<int>{int(Qt::WaitCursor), int(Qt::WaitCursor)}));
        // The exception does not leave execute_all_nodes; it is turned into one counted error.
        QCOMPARE(summary.error_count, 1);
        // Override cursors form a stack, so a null result means that every cursor set during the
        // run was also removed.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void run_does_not_use_outputs_of_an_earlier_run()
    {
        // A has no code but carries the stored output old = 1. B looks for that name among its
        // globals, which is where upstream outputs arrive.
        write_automation(QStringLiteral("Stale"),
                         automation({node_entry("a", "A", 0, 0, "", JsonObject{{"old", 1}}),
                                     node_entry("b", "B", 300, 0, "outputs = {'saw_old': 'old' in globals()}")},
                                    {connection_entry("a", "output", "b", "input")}));
        auto canvas = make_canvas(QStringLiteral("Stale"), read_automation(QStringLiteral("Stale")));
        run_and_capture(canvas.get());
        // Running A replaces its stored outputs even though its code sets none.
        QCOMPARE(json_dump(node_titled(canvas.get(), "A")->outputs()), QByteArray("{}"));
        QCOMPARE(json_dump(node_titled(canvas.get(), "B")->outputs()), QByteArray("{\"saw_old\":false}"));
    }
};

// The macro supplies main() with the application object that the widgets need. The moc include
// below is required because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestCanvasRun)
#include "tst_canvas_run.moc"
