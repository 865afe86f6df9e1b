// The run worker: the executor on a thread of its own, with the event loop of
// the calling thread free, node states in order, results equal to a blocking
// run's, and Stop ending the running node's whole process group.

#include "core/base/json_value.h"
#include "core/run/run_log.h"
#include "core/run/run_worker.h"
#include "core/run/workflow_executor.h"
#include "support/process_groups.h"
#include "support/test_env.h"
#include "support/workflow_graphs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Each node starts with outputs {"old": its index}, as if left from an earlier run.
std::vector<WorkflowNode> make_nodes(const QStringList &titles, const QStringList &codes)
{
    return workflow_graphs::make_nodes(titles, codes, [](int i) { return JsonObject{{"old", i}}; });
}

using workflow_graphs::make_connections;

QList<qint64> read_ids(const QString &path)
{
    QFile file(path);
    QList<qint64> ids;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &part : file.readAll().split(' '))
            ids << part.toLongLong();
    }
    return ids;
}

} // namespace

class TestRunWorker : public QObject {
    Q_OBJECT

    QString ids_file;
    QStringList states;       // "title:state[:detail]" in the order they arrived
    bool off_thread = false;  // a state arrived on another thread than this one's

    // A started worker whose states are recorded, for the run's whole life.
    std::unique_ptr<RunWorker> start(std::vector<WorkflowNode> nodes, std::vector<WorkflowConnection> connections,
                                     QSet<QString> only_ids = {})
    {
        states.clear();
        off_thread = false;
        auto worker =
            std::make_unique<RunWorker>(QString(), std::move(nodes), std::move(connections), std::move(only_ids));
        // States queued before the worker is destroyed still arrive after it
        // is gone, so the slot keeps its own copy of the snapshot.
        const std::vector<WorkflowNode> snapshot = worker->snapshot_nodes();
        connect(worker.get(), &RunWorker::node_state_changed, this,
                [this, snapshot](int index, const QString &id, RunWorker::NodeState state, double, const QString &detail) {
                    if (QThread::currentThread() != thread())
                        off_thread = true;
                    QString entry = snapshot[size_t(index)].title + QLatin1Char(':')
                                    + QString::fromLatin1(QMetaEnum::fromType<RunWorker::NodeState>().valueToKey(int(state)));
                    if (state == RunWorker::NodeState::Skipped || state == RunWorker::NodeState::Stopped)
                        entry += QLatin1Char(':') + detail;
                    if (id != snapshot[size_t(index)].id)
                        entry += QStringLiteral(":wrong id");
                    states << entry;
                });
        worker->start();
        return worker;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(use_home_temp_dir(true));
        ids_file = test_home() + QStringLiteral("/group_ids");
    }

    void init() { QFile::remove(ids_file); }

    // A named worker writes its run into the log as it goes: the start line and
    // each ended node's line are there while a later node still runs.
    void named_run_is_logged_as_it_goes()
    {
        const QString gate = test_home() + QStringLiteral("/gate");
        QFile::remove(gate);
        const std::vector<WorkflowNode> nodes = make_nodes(
            {"First", "Waiter"},
            {"outputs = {'a': 1}",
             QStringLiteral("import os, time\nwhile not os.path.exists(%1):\n    time.sleep(0.05)\noutputs = {}")
                 .arg(QStringLiteral("'%1'").arg(gate))});
        get_run_log()->clear();
        RunWorker worker(QStringLiteral("Live one"), nodes, make_connections({"First>Waiter"}));
        QSignalSpy finished(&worker, &RunWorker::run_finished);
        worker.start();
        const auto lines = [] {
            QStringList out;
            for (const LogEntry &entry : get_run_log()->entries())
                out << entry.message;
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 2, 60000);
        QCOMPARE(lines().at(0), QStringLiteral("Starting workflow: Live one"));
        QVERIFY2(lines().at(1).startsWith(QStringLiteral("Node 'First' executed successfully")), qPrintable(lines().at(1)));
        QFile touch(gate);
        QVERIFY(touch.open(QIODevice::WriteOnly));
        touch.close();
        QVERIFY(finished.wait(60000));
        QCOMPARE(lines().size(), 4);
        QVERIFY2(lines().at(3).startsWith(QStringLiteral("Workflow 'Live one' completed successfully")),
                 qPrintable(lines().at(3)));
    }

    // The worker's run gives what a blocking run of the same graph gives, and
    // tells every node's fate: done, failed with its error, skipped on a cycle.
    void results_equal_a_blocking_run()
    {
        const std::vector<WorkflowNode> nodes = make_nodes(
            {"A", "Bad", "X", "Y", "B"},
            {"outputs = {'a': 1}", "import sys\nprint('careful', file=sys.stderr)\noutputs = {'bad': a}",
             "outputs = {'x': 1}", "outputs = {'y': 1}", "outputs = {'b': bad + 1}"});
        const auto connections = make_connections({"A>Bad", "X>Y", "Y>X", "Bad>B"});

        std::vector<WorkflowNode> blocking_nodes = nodes;
        const RunSummary blocking = execute_all_nodes(blocking_nodes, connections);

        std::unique_ptr<RunWorker> worker = start(nodes, connections);
        QSignalSpy finished(worker.get(), &RunWorker::run_finished);
        QVERIFY(finished.wait(120000));
        QVERIFY(worker->wait(60000));
        const auto result = finished.first().first().value<WorkerRunResult>();

        QVERIFY(!off_thread);
        QCOMPARE(states, (QStringList{"A:Waiting", "Bad:Waiting", "X:Waiting", "Y:Waiting", "B:Waiting",
                                      "A:Running", "A:Done", "Bad:Running", "Bad:Failed", "B:Running", "B:Done",
                                      "X:Skipped:Not run: on or below a cycle of connections",
                                      "Y:Skipped:Not run: on or below a cycle of connections"}));
        QCOMPARE(result.summary.executed_count, blocking.executed_count);
        QCOMPARE(result.summary.error_count, 1);
        QCOMPARE(result.summary.total_nodes, 5);
        QVERIFY(!result.summary.stopped);
        QCOMPARE(result.summary.node_outputs.size(), blocking.node_outputs.size());
        for (size_t i = 0; i < blocking.node_outputs.size(); ++i) {
            QCOMPARE(result.summary.node_outputs[i].node_id, blocking.node_outputs[i].node_id);
            QCOMPARE(json_dump(result.summary.node_outputs[i].outputs), json_dump(blocking.node_outputs[i].outputs));
        }
        QCOMPARE(result.node_exec_times.keys(), (QStringList{"A", "B", "Bad"}));
        // The snapshot is never written to.
        QCOMPARE(json_dump(worker->snapshot_nodes()[0].outputs), QByteArray("{\"old\":0}"));
    }

    // A run of part of the graph: only its nodes get states and make the
    // record; the others give their stored outputs and are left alone.
    void part_of_the_graph()
    {
        const std::vector<WorkflowNode> nodes =
            make_nodes({"A", "B", "C", "X"}, {"outputs = {'a': 1}", "outputs = {'b': old + 10}",
                                              "outputs = {'c': b}", "outputs = {'x': 1}"});
        std::unique_ptr<RunWorker> worker = start(nodes, make_connections({"A>B", "B>C"}), {"B", "C"});
        QSignalSpy finished(worker.get(), &RunWorker::run_finished);
        QVERIFY(finished.wait(120000));
        QVERIFY(worker->wait(60000));
        const auto result = finished.first().first().value<WorkerRunResult>();

        QCOMPARE(states, (QStringList{"B:Waiting", "C:Waiting", "B:Running", "B:Done", "C:Running", "C:Done"}));
        QCOMPARE(result.summary.total_nodes, 2);
        QCOMPARE(result.summary.executed_count, 2);
        QCOMPARE(int(result.summary.node_outputs.size()), 2);
        // B's input is A's stored {"old": 0}, not a new run of A.
        QCOMPARE(json_dump(result.summary.node_outputs[0].outputs), QByteArray("{\"b\":10}"));
        QCOMPARE(json_dump(result.summary.node_outputs[1].outputs), QByteArray("{\"c\":10}"));
        QCOMPARE(result.record.total_nodes, 2);
        QCOMPARE(int(result.record.nodes.size()), 2);
        QCOMPARE(result.record.nodes[0].node_id, QStringLiteral("B"));
        QCOMPARE(result.record.nodes[1].node_id, QStringLiteral("C"));
        QCOMPARE(result.record.nodes[1].state, node_record_state::SUCCEEDED);
    }

    // While a node sleeps the calling thread's events flow; Stop ends the
    // node and the grandchild it started, keeps what finished, runs nothing more.
    void stop_ends_a_sleeping_node()
    {
        std::unique_ptr<RunWorker> worker =
            start(make_nodes({"First", "Sleeper", "After"},
                             {"outputs = {'first': 1}", grandchild_spawning_node_code(ids_file), "outputs = {'after': 1}"}),
                  make_connections({"First>Sleeper", "Sleeper>After"}));
        QSignalSpy finished(worker.get(), &RunWorker::run_finished);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ids_file), 120000);
        const QList<qint64> ids = read_ids(ids_file);
        QCOMPARE(ids.size(), 2);
        QVERIFY(live_processes_in_group(ids[0]).contains(ids[1]));

        bool fired = false;
        QTimer::singleShot(0, this, [&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 10000);
        QVERIFY(worker->isRunning());
        QCOMPARE(finished.size(), 0);

        QElapsedTimer clock;
        clock.start();
        worker->stop();
        QVERIFY(finished.wait(30000));
        qDebug() << "Stop took" << clock.elapsed() << "ms";
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(live_processes_in_group(ids[0]).isEmpty(), 10000);

        QCOMPARE(states, (QStringList{"First:Waiting", "Sleeper:Waiting", "After:Waiting", "First:Running",
                                      "First:Done", "Sleeper:Running", "Sleeper:Stopped:Stopped while it ran",
                                      "After:Skipped:Not run: the run was stopped"}));
        const auto result = finished.first().first().value<WorkerRunResult>();
        QVERIFY(result.summary.stopped);
        QCOMPARE(result.summary.executed_count, 1);
        QCOMPARE(result.summary.error_count, 0);
        QCOMPARE(result.summary.node_outputs.size(), size_t(1));
        QCOMPARE(json_dump(result.summary.node_outputs[0].outputs), QByteArray("{\"first\":1}"));
        QCOMPARE(result.node_exec_times.keys(), QStringList{"First"});
    }

    // Destroying a worker while it runs stops it and waits: nothing outlives it.
    void destroying_a_running_worker_stops_it()
    {
        std::unique_ptr<RunWorker> worker =
            start(make_nodes({"Sleeper"}, {grandchild_spawning_node_code(ids_file)}), {});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ids_file), 120000);
        const QList<qint64> ids = read_ids(ids_file);
        QCOMPARE(ids.size(), 2);
        worker.reset();
        QTRY_VERIFY_WITH_TIMEOUT(live_processes_in_group(ids[0]).isEmpty(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestRunWorker)
#include "tst_run_worker.moc"
