// Scheduled runs: the run as quorvel-run does it, its status text, outputs
// written into the file's current content, and one run per automation.
#include "core/base/app_paths.h"
#include "core/automation/automation_file.h"
#include "core/base/file_io.h"
#include "core/base/performance_bus.h"
#include "core/run/scheduled_run.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

namespace {

// Two nodes, a -> b; each node's code names what the fake runner does.
QByteArray chain(const QString &code_a, const QString &code_b)
{
    JsonObject a{{"id", "a"}, {"name", "A"}, {"position", JsonArray{0, 0}}, {"code", code_a}, {"outputs", JsonObject{}}};
    JsonObject b{{"id", "b"}, {"name", "B"}, {"position", JsonArray{200, 0}}, {"code", code_b}, {"outputs", JsonObject{}}};
    JsonObject link{{"from_node_id", "a"}, {"from_port_type", "output"}, {"to_node_id", "b"}, {"to_port_type", "input"}};
    JsonObject data{{"nodes", JsonArray{a, b}}, {"connections", JsonArray{link}}};
    return json_dump(data, 4);
}

// A runner without an interpreter: "fail" writes to standard error, anything
// else publishes {code: number of inputs + 1}.
NodeRunResult fake_node(const QString &code, const JsonObject &inputs)
{
    NodeRunResult result;
    if (code == QLatin1String("fail")) {
        result.stderr_text = QStringLiteral("boom");
        result.returncode = 1;
        return result;
    }
    result.outputs = JsonObject{{code, std::int64_t(inputs.size() + 1)}};
    return result;
}

JsonValue file_json(const QString &path)
{
    return json_parse(read_file(path).value_or("null")).value_or(JsonValue());
}

JsonValue node_outputs(const QString &path, int index)
{
    const JsonValue data = file_json(path);
    return data.as_object().value("nodes").as_array().at(std::size_t(index)).as_object().value("outputs");
}

} // namespace

class TestScheduledRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void outcome_and_status_data();
    void outcome_and_status();
    void unchanged_file_saved_as_quorvel_run_does();
    void edit_during_run_survives();
    void removed_during_run_not_recreated();
    void refused_outputs_keep_the_earlier_ones_data();
    void refused_outputs_keep_the_earlier_ones();
    void one_run_per_automation();
    void closing_waits_for_running_run();

private:
    QString write_automation(const QString &name, const QByteArray &bytes)
    {
        const QString path = automation_file_path(name);
        if (!bytes.isNull())
            write_file_atomic(path, bytes);
        return path;
    }
};

void TestScheduledRun::initTestCase()
{
    QVERIFY(QDir().mkpath(AUTOMATIONS_DIR()));
}

void TestScheduledRun::outcome_and_status_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("status");     // a pattern

    QTest::newRow("two nodes") << "chain" << chain("x", "y") << true
                               << R"(^Finished: chain: 2 nodes, 0 errors, \d+\.\d s$)";
    QTest::newRow("a node fails") << "failing" << chain("x", "fail") << true
                                  << R"(^Failed: failing: 2 nodes, 1 error \(B\), \d+\.\d s$)";
    QTest::newRow("no such automation") << "ghost" << QByteArray() << false << "^Failed: ghost: no such automation$";
    QTest::newRow("not JSON") << "broken" << QByteArray("{\"nodes\": [") << false
                              << "^Failed: broken: Not valid JSON: ";
    QTest::newRow("not an object") << "list" << QByteArray("[]") << false << "^Failed: list: The top level of ";
    QTest::newRow("no usable name") << "a/b" << QByteArray() << false << "^Failed: a/b: not a usable automation name$";
    QTest::newRow("a cycle keeps nodes from running")
        << "cycle"
        << QByteArray(R"({"nodes":[{"id":"a","name":"A","position":[0,0],"code":"x","outputs":{}}],)"
                      R"("connections":[{"from_node_id":"a","from_port_type":"output","to_node_id":"a","to_port_type":"input"}]})")
        << true << R"(^Finished: cycle: 0 of 1 node, 0 errors, \d+\.\d s$)";
}

void TestScheduledRun::outcome_and_status()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, status);
    const QString path = automation_file_path(name);
    if (!content.isNull())
        QVERIFY(write_file_atomic(path, content));
    const AutomationRunOutcome outcome = run_automation_file(name, path, fake_node);
    QTEST(outcome.loaded, "loaded");
    const QString text = scheduled_run_status(outcome);
    QVERIFY2(QRegularExpression(status).match(text).hasMatch(), qPrintable(text));
    if (!outcome.loaded) {
        // Nothing ran, nothing was written.
        QCOMPARE(read_file(path).value_or(QByteArray()), content);
        QVERIFY(outcome.metrics.isEmpty());
    } else {
        QVERIFY(outcome.saved);
        QCOMPARE(outcome.metrics.value("workflows_running").toInt(), 0);
        QCOMPARE(outcome.metrics.value("error_count").toInt(), outcome.summary.error_count);
    }
}

void TestScheduledRun::unchanged_file_saved_as_quorvel_run_does()
{
    const QString path = write_automation(QStringLiteral("plain"), chain("x", "y"));
    const AutomationRunOutcome outcome = run_automation_file(QStringLiteral("plain"), path, fake_node);
    QVERIFY(outcome.succeeded());
    QCOMPARE(node_outputs(path, 0), JsonValue(JsonObject{{"x", 1}}));
    QCOMPARE(node_outputs(path, 1), JsonValue(JsonObject{{"y", 2}})); // saw the one input of A
    QCOMPARE(outcome.outputs_by_id.size(), std::size_t(2));
    QCOMPARE(outcome.outputs_by_id[1].first, QStringLiteral("b"));
    QCOMPARE(outcome.metrics.value("total_nodes").toInt(), 2);
    QCOMPARE(outcome.metrics.value("node_exec_times").toMap().keys(), (QStringList{"A", "B"}));
}

void TestScheduledRun::edit_during_run_survives()
{
    const QString path = write_automation(QStringLiteral("edited"), chain("x", "y"));
    // While A runs, the editor saves: B's code changes and a node C is added.
    const auto editing_runner = [&path](const QString &code, const JsonObject &inputs) {
        if (code == QLatin1String("x")) {
            JsonValue data = file_json(path);
            JsonArray &nodes = *data.object_if()->find("nodes")->array_if();
            nodes[1].object_if()->set("code", "y2");
            nodes.push_back(JsonObject{{"id", "c"}, {"name", "C"}, {"position", JsonArray{9, 9}}, {"code", ""},
                                       {"outputs", JsonObject{{"kept", true}}}});
            write_json_file(path, data, 2);
        }
        return fake_node(code, inputs);
    };
    const AutomationRunOutcome outcome = run_automation_file(QStringLiteral("edited"), path, editing_runner);
    QVERIFY2(outcome.succeeded(), qPrintable(scheduled_run_status(outcome)));
    const JsonValue data = file_json(path);
    const JsonArray &nodes = data.as_object().value("nodes").as_array();
    QCOMPARE(nodes.size(), std::size_t(3));
    QCOMPARE(nodes[1].as_object().value("code"), JsonValue("y2"));
    QCOMPARE(nodes[2].as_object().value("outputs"), JsonValue(JsonObject{{"kept", true}}));
    QCOMPARE(nodes[0].as_object().value("outputs"), JsonValue(JsonObject{{"x", 1}}));
    QCOMPARE(nodes[1].as_object().value("outputs"), JsonValue(JsonObject{{"y", 2}}));
    QVERIFY(read_file(path).value_or("").startsWith("{\n    \"nodes\"")); // written as automation files are
}

void TestScheduledRun::removed_during_run_not_recreated()
{
    const QString path = write_automation(QStringLiteral("removed"), chain("x", "y"));
    const auto removing_runner = [&path](const QString &code, const JsonObject &inputs) {
        QFile::remove(path);
        return fake_node(code, inputs);
    };
    const AutomationRunOutcome outcome = run_automation_file(QStringLiteral("removed"), path, removing_runner);
    QVERIFY(outcome.loaded);
    QVERIFY(!outcome.saved);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY2(scheduled_run_status(outcome).startsWith(
                 QStringLiteral("Failed: removed: outputs not saved: The file was removed during the run; 2 nodes")),
             qPrintable(scheduled_run_status(outcome)));
}

void TestScheduledRun::refused_outputs_keep_the_earlier_ones_data()
{
    QTest::addColumn<bool>("edited_during_run");
    QTest::newRow("file unchanged: the graph is saved") << false;
    QTest::newRow("file edited: the outputs are merged") << true;
}

// Outputs the runner refused (the node counts as failed) leave the node's
// stored outputs as they were, in the file and in what reaches an open editor.
void TestScheduledRun::refused_outputs_keep_the_earlier_ones()
{
    QFETCH(bool, edited_during_run);
    JsonValue data = json_parse(chain("x", "refused")).value();
    (*data.object_if()->find("nodes")->array_if())[1].object_if()->set("outputs", JsonObject{{"old", 1}});
    const QString path = write_automation(QStringLiteral("refusing"), json_dump(data, 4));
    const auto refusing_runner = [&](const QString &code, const JsonObject &inputs) {
        if (code != QLatin1String("refused"))
            return fake_node(code, inputs);
        if (edited_during_run) {
            JsonValue now = file_json(path);
            now.object_if()->set("edited", true);
            write_json_file(path, now, 2);
        }
        NodeRunResult result;
        result.stderr_text = QStringLiteral("outputs too deep");
        result.outputs_rejected = true;
        return result;
    };
    const AutomationRunOutcome outcome = run_automation_file(QStringLiteral("refusing"), path, refusing_runner);
    QVERIFY2(outcome.saved, qPrintable(outcome.failure));
    QCOMPARE(outcome.failed_nodes, QStringList{"B"});
    QCOMPARE(node_outputs(path, 0), JsonValue(JsonObject{{"x", 1}}));
    QCOMPARE(node_outputs(path, 1), JsonValue(JsonObject{{"old", 1}}));
    QCOMPARE(file_json(path).as_object().value("edited").to_bool(), edited_during_run);
    QCOMPARE(outcome.outputs_by_id.size(), std::size_t(1));
    QCOMPARE(outcome.outputs_by_id[0].first, QStringLiteral("a"));
}

void TestScheduledRun::one_run_per_automation()
{
    const QString path = write_automation(QStringLiteral("slow"), chain("x", "y"));
    write_automation(QStringLiteral("other"), chain("x", "y"));
    QSemaphore release;
    std::atomic<int> started{0};
    // Runs of "slow" wait until the test lets them go.
    const auto held_runner = [&](const QString &code, const JsonObject &inputs) {
        if (code == QLatin1String("x"))
            ++started;
        if (code == QLatin1String("y"))
            release.acquire();
        return fake_node(code, inputs);
    };
    ScheduledRuns runs(nullptr, held_runner);
    QSignalSpy status(&runs, &ScheduledRuns::status_message);
    QSignalSpy finished(&runs, &ScheduledRuns::run_finished);
    QSignalSpy metrics(get_performance_bus(), &PerformanceEventBus::metrics_signal);

    QCOMPARE(runs.start(QStringLiteral("slow")), ScheduledRuns::Start::Started);
    QVERIFY(runs.is_running(QStringLiteral("slow")));
    QCOMPARE(runs.start(QStringLiteral(" slow ")), ScheduledRuns::Start::Skipped);
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().first().toString(), QStringLiteral("Skipped:  slow : its previous run is still going"));
    // Another automation is not held up.
    QCOMPARE(runs.start(QStringLiteral("other")), ScheduledRuns::Start::Started);
    QCOMPARE(runs.running_count(), 2);
    QCOMPARE(runs.start(QStringLiteral("../x")), ScheduledRuns::Start::Failed);
    QCOMPARE(status.last().first().toString(), QStringLiteral("Failed: ../x: not a usable automation name"));

    release.release(2);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
    QCOMPARE(runs.running_count(), 0);
    QVERIFY(!runs.is_running(QStringLiteral("slow")));
    QCOMPARE(metrics.size(), 2);
    QCOMPARE(metrics.first().first().toMap().value("total_nodes").toInt(), 2);
    QStringList texts;
    for (const QList<QVariant> &args : std::as_const(status))
        texts << args.first().toString();
    QVERIFY(texts.filter(QRegularExpression(R"(^Finished: slow: 2 nodes, 0 errors, \d+\.\d s$)")).size() == 1);
    QCOMPARE(node_outputs(path, 1), JsonValue(JsonObject{{"y", 2}}));

    // Once it has ended, the automation can run again.
    QCOMPARE(runs.start(QStringLiteral("slow")), ScheduledRuns::Start::Started);
    release.release();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 30000);
    QCOMPARE(started.load(), 3);
}

void TestScheduledRun::closing_waits_for_running_run()
{
    const QString path = write_automation(QStringLiteral("closing"), chain("x", "y"));
    QSemaphore entered;
    {
        ScheduledRuns runs(nullptr, [&](const QString &code, const JsonObject &inputs) {
            entered.release();
            QThread::msleep(100); // a node that takes a moment
            return fake_node(code, inputs);
        });
        QCOMPARE(runs.start(QStringLiteral("closing")), ScheduledRuns::Start::Started);
        QVERIFY(entered.tryAcquire(1, 30000));
    }
    // The run was finished and saved, not cut off.
    QCOMPARE(node_outputs(path, 1), JsonValue(JsonObject{{"y", 2}}));
}

QTEST_GUILESS_MAIN(TestScheduledRun)
#include "tst_scheduled_run.moc"
