// Scheduled runs: the run as quorvel-run does it, its status text, outputs
// written into the file's current content, and one run per automation.
#include "core/base/app_paths.h"
#include "core/automation/automation_file.h"
#include "core/base/file_io.h"
#include "core/base/performance_bus.h"
#include "core/run/run_log.h"
#include "core/run/scheduled_run.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

namespace {

// Two nodes, a -> b; each node's code names what the fake runner does.
QByteArray chain(const QString &code_a, const QString &code_b)
{
    // The link carries a's output port to b's input port. Both nodes start with empty outputs, so
    // any output found in the file later was put there by a run. The text is indented by 4, the
    // layout edit_during_run_survives() expects of a file that a run has written.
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
    // The code serves as the output key, so a result shows both which node ran and what it
    // received. The head of a chain has no inputs, and code "x" gives {"x": 1}. The node behind it
    // has one, and code "y" gives {"y": 2}.
    NodeRunResult result;
    if (code == QLatin1String("fail")) {
        result.stderr_text = QStringLiteral("boom");
        result.returncode = 1;
        return result;
    }
    result.outputs = JsonObject{{code, std::int64_t(inputs.size() + 1)}};
    return result;
}

// Falls back twice instead of failing: an unreadable file is parsed as the text "null", and text
// that does not parse becomes a default JsonValue. A missing or broken file therefore shows up as
// a failed comparison in the calling test.
JsonValue file_json(const QString &path)
{
    return json_parse(read_file(path).value_or("null")).value_or(JsonValue());
}

// The index is the position in the "nodes" array, not a node id. For a file made by chain(), 0 is
// A and 1 is B. Each call reads the file again, so it shows what is on disk at that moment.
JsonValue node_outputs(const QString &path, int index)
{
    const JsonValue data = file_json(path);
    return data.as_object().value("nodes").as_array().at(std::size_t(index)).as_object().value("outputs");
}

} // namespace

// The tests write real automation files and share one directory, so each test uses names of its
// own. Reusing a name from another test could let files or outputs left there leak into the
// result. Tests that hold a run back do it with semaphores inside the runner, which makes "still
// running" a state they control rather than a matter of timing.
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
    void due_runs_queue_beyond_the_limit_data();
    void due_runs_queue_beyond_the_limit();
    void stop_all_stops_runs_and_drops_the_queue();
    void closing_waits_for_running_run();
    void log_follows_the_run_as_it_goes();
    void runs_that_never_start_are_logged_data();
    void runs_that_never_start_are_logged();

private:
    // Returns the path in either case. A null array leaves the file unwritten, whereas an empty
    // but non-null one would still be written.
    QString write_automation(const QString &name, const QByteArray &bytes)
    {
        const QString path = automation_file_path(name);
        if (!bytes.isNull())
            write_file_atomic(path, bytes);
        return path;
    }
};

// Qt Test calls this once before the other tests and runs none of them if it fails. mkpath() also
// succeeds when the directory is already there, so repeated runs pass.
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

    // The duration is matched only by its shape, digits with one decimal, because it differs from
    // run to run. In the failing row B still counts among the 2 nodes, and the error count is
    // followed by the name of the failed node.
    QTest::newRow("two nodes") << "chain" << chain("x", "y") << true
                               << R"(^Finished: chain: 2 nodes, 0 errors, \d+\.\d s$)";
    QTest::newRow("a node fails") << "failing" << chain("x", "fail") << true
                                  << R"(^Failed: failing: 2 nodes, 1 error \(B\), \d+\.\d s$)";
    QTest::newRow("no such automation") << "ghost" << QByteArray() << false << "^Failed: ghost: no such automation$";
    // The array is never closed, so parsing fails. The pattern has no end anchor, which leaves the
    // parser's own message after the prefix open.
    QTest::newRow("not JSON") << "broken" << QByteArray("{\"nodes\": [") << false
                              << "^Failed: broken: Not valid JSON: ";
    QTest::newRow("not an object") << "list" << QByteArray("[]") << false << "^Failed: list: The top level of ";
    QTest::newRow("no usable name") << "a/b" << QByteArray() << false << "^Failed: a/b: not a usable automation name$";
    // The node's output is linked to its own input, so it waits for itself and never becomes
    // ready. That is no error: the run loads, executes 0 of 1 node and still ends as "Finished".
    QTest::newRow("a cycle keeps nodes from running")
        << "cycle"
        << QByteArray(R"({"nodes":[{"id":"a","name":"A","position":[0,0],"code":"x","outputs":{}}],)"
                      R"("connections":[{"from_node_id":"a","from_port_type":"output","to_node_id":"a","to_port_type":"input"}]})")
        << true << R"(^Finished: cycle: 0 of 1 node, 0 errors, \d+\.\d s$)";
}

// Calls run_automation_file() directly, without ScheduledRuns, so the outcome is there on return
// and no event loop is needed. The status text is then built from that outcome alone.
void TestScheduledRun::outcome_and_status()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, status);
    const QString path = automation_file_path(name);
    // isNull() rather than isEmpty() decides whether a file is written, because null is the
    // table's mark for "no file".
    if (!content.isNull())
        QVERIFY(write_file_atomic(path, content));
    const AutomationRunOutcome outcome = run_automation_file(name, path, fake_node);
    // QTEST compares with the column of that name in the current row, which is why "loaded" is not
    // fetched above.
    QTEST(outcome.loaded, "loaded");
    const QString text = scheduled_run_status(outcome);
    QVERIFY2(QRegularExpression(status).match(text).hasMatch(), qPrintable(text));
    if (!outcome.loaded) {
        // Nothing ran, nothing was written.
        QCOMPARE(read_file(path).value_or(QByteArray()), content);
        QVERIFY(outcome.metrics.isEmpty());
    } else {
        // A failed node does not prevent saving: the "failing" row reaches this branch too, with
        // an error_count of 1 in both the metrics and the summary. The count of running workflows
        // must be back at 0 once the run has returned.
        QVERIFY(outcome.saved);
        QCOMPARE(outcome.metrics.value("workflows_running").toInt(), 0);
        QCOMPARE(outcome.metrics.value("error_count").toInt(), outcome.summary.error_count);
    }
}

// Covers the plain case in which nobody touches the file during the run. The results are checked
// in three places that have to agree: the file, the list of outputs by id, and the metrics.
void TestScheduledRun::unchanged_file_saved_as_quorvel_run_does()
{
    const QString path = write_automation(QStringLiteral("plain"), chain("x", "y"));
    const AutomationRunOutcome outcome = run_automation_file(QStringLiteral("plain"), path, fake_node);
    QVERIFY(outcome.succeeded());
    QCOMPARE(node_outputs(path, 0), JsonValue(JsonObject{{"x", 1}}));
    QCOMPARE(node_outputs(path, 1), JsonValue(JsonObject{{"y", 2}})); // saw the one input of A
    QCOMPARE(outcome.outputs_by_id.size(), std::size_t(2));
    // outputs_by_id is a sequence of pairs of node id and outputs. B comes second because it
    // depends on A.
    QCOMPARE(outcome.outputs_by_id[1].first, QStringLiteral("b"));
    QCOMPARE(outcome.metrics.value("total_nodes").toInt(), 2);
    // The execution times are keyed by node name, not id. keys() of a QVariantMap comes back
    // sorted, so the order in this comparison is fixed.
    QCOMPARE(outcome.metrics.value("node_exec_times").toMap().keys(), (QStringList{"A", "B"}));
}

// The runner itself plays the editor, which places the edit at an exact point: after the run has
// loaded the file and before it saves the outputs.
void TestScheduledRun::edit_during_run_survives()
{
    const QString path = write_automation(QStringLiteral("edited"), chain("x", "y"));
    // While A runs, the editor saves: B's code changes and a node C is added.
    const auto editing_runner = [&path](const QString &code, const JsonObject &inputs) {
        // Code "x" belongs to A alone, so the edit happens once, before B starts.
        if (code == QLatin1String("x")) {
            JsonValue data = file_json(path);
            JsonArray &nodes = *data.object_if()->find("nodes")->array_if();
            nodes[1].object_if()->set("code", "y2");
            nodes.push_back(JsonObject{{"id", "c"}, {"name", "C"}, {"position", JsonArray{9, 9}}, {"code", ""},
                                       {"outputs", JsonObject{{"kept", true}}}});
            // Written with an indent of 2 on purpose for the last check: finding an indent of 4
            // afterwards proves that the run wrote the file again in its own layout.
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
    // B's stored code is now "y2", yet its output key is "y": the run executed the code it had
    // loaded at the start and merged only the outputs into the edited file.
    QCOMPARE(nodes[1].as_object().value("outputs"), JsonValue(JsonObject{{"y", 2}}));
    QVERIFY(read_file(path).value_or("").startsWith("{\n    \"nodes\"")); // written as automation files are
}

// Running and saving are reported apart. The outcome stays loaded, because the nodes did run, but
// it is not saved, and the status gives the reason before the node counts.
void TestScheduledRun::removed_during_run_not_recreated()
{
    const QString path = write_automation(QStringLiteral("removed"), chain("x", "y"));
    const auto removing_runner = [&path](const QString &code, const JsonObject &inputs) {
        // Called for both nodes. The second call finds nothing to remove and returns false, which
        // does not matter here.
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
    // The column decides whether the file changes while B runs. The two rows thereby take the two
    // ways of saving, and a refused output must survive both.
    QTest::addColumn<bool>("edited_during_run");
    QTest::newRow("file unchanged: the graph is saved") << false;
    QTest::newRow("file edited: the outputs are merged") << true;
}

// Outputs the runner refused (the node counts as failed) leave the node's
// stored outputs as they were, in the file and in what reaches an open editor.
void TestScheduledRun::refused_outputs_keep_the_earlier_ones()
{
    QFETCH(bool, edited_during_run);
    // B gets the stored outputs {"old": 1} before the run. With the empty object from chain(),
    // outputs that were kept could not be told from outputs that were wiped.
    JsonValue data = json_parse(chain("x", "refused")).value();
    (*data.object_if()->find("nodes")->array_if())[1].object_if()->set("outputs", JsonObject{{"old", 1}});
    const QString path = write_automation(QStringLiteral("refusing"), json_dump(data, 4));
    const auto refusing_runner = [&](const QString &code, const JsonObject &inputs) {
        if (code != QLatin1String("refused"))
            return fake_node(code, inputs);
        // The edit adds a top-level key while B runs. Checking that key after the run shows that
        // the edited content was kept as the basis for the merge.
        if (edited_during_run) {
            JsonValue now = file_json(path);
            now.object_if()->set("edited", true);
            write_json_file(path, now, 2);
        }
        NodeRunResult result;
        result.stderr_text = QStringLiteral("outputs too deep");
        // The outputs stay empty and only this flag tells a refusal from a node that published
        // nothing. Without it, the empty object could be taken as the node's new result.
        result.outputs_rejected = true;
        return result;
    };
    const AutomationRunOutcome outcome = run_automation_file(QStringLiteral("refusing"), path, refusing_runner);
    QVERIFY2(outcome.saved, qPrintable(outcome.failure));
    QCOMPARE(outcome.failed_nodes, QStringList{"B"});
    QCOMPARE(node_outputs(path, 0), JsonValue(JsonObject{{"x", 1}}));
    QCOMPARE(node_outputs(path, 1), JsonValue(JsonObject{{"old", 1}}));
    // In the unedited row the key is absent and to_bool() gives false, so one comparison serves
    // both rows.
    QCOMPARE(file_json(path).as_object().value("edited").to_bool(), edited_during_run);
    // Only a is listed. An entry for b, even an empty one, would tell an open editor to replace
    // the outputs it shows.
    QCOMPARE(outcome.outputs_by_id.size(), std::size_t(1));
    QCOMPARE(outcome.outputs_by_id[0].first, QStringLiteral("a"));
}

// Starts overlapping runs and checks what start() returns at once against what the signals report
// later. The limit of 2 leaves a place for "other" beside "slow", so a refusal here can only come
// from the automation's own previous run.
void TestScheduledRun::one_run_per_automation()
{
    const QString path = write_automation(QStringLiteral("slow"), chain("x", "y"));
    write_automation(QStringLiteral("other"), chain("x", "y"));
    QSemaphore release;
    std::atomic<int> started{0};
    // Runs of "slow" wait until the test lets them go.
    const auto held_runner = [&](const QString &code, const JsonObject &inputs) {
        // Counts runs, not nodes, since "x" is the first node of each chain. Both automations also
        // have a "y" node, so each run needs one permit from the semaphore before it can end.
        if (code == QLatin1String("x"))
            ++started;
        if (code == QLatin1String("y"))
            release.acquire();
        return fake_node(code, inputs);
    };
    // Declared after the semaphore and the counter, hence destroyed before them. The runner refers
    // to both, so they have to outlive every run.
    ScheduledRuns runs(nullptr, held_runner, 2);
    QSignalSpy status(&runs, &ScheduledRuns::status_message);
    QSignalSpy finished(&runs, &ScheduledRuns::run_finished);
    QSignalSpy metrics(get_performance_bus(), &PerformanceEventBus::metrics_signal);

    QCOMPARE(runs.start(QStringLiteral("slow")), ScheduledRuns::Start::Started);
    QVERIFY(runs.is_running(QStringLiteral("slow")));
    // The blanks around the name do not make it another automation: it matches the running "slow".
    // The status repeats the name as it was passed, which is why the expected text has two spaces
    // before "slow" and one after it.
    QCOMPARE(runs.start(QStringLiteral(" slow ")), ScheduledRuns::Start::Skipped);
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().first().toString(), QStringLiteral("Skipped:  slow : its previous run is still going"));
    // Another automation is not held up.
    QCOMPARE(runs.start(QStringLiteral("other")), ScheduledRuns::Start::Started);
    QCOMPARE(runs.running_count(), 2);
    QCOMPARE(runs.start(QStringLiteral("../x")), ScheduledRuns::Start::Failed);
    QCOMPARE(status.last().first().toString(), QStringLiteral("Failed: ../x: not a usable automation name"));

    release.release(2);
    // QTRY_COMPARE keeps processing events while it waits, so results that come from other threads
    // can reach this one.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
    QCOMPARE(runs.running_count(), 0);
    QVERIFY(!runs.is_running(QStringLiteral("slow")));
    QCOMPARE(metrics.size(), 2);
    QCOMPARE(metrics.first().first().toMap().value("total_nodes").toInt(), 2);
    QStringList texts;
    for (const QList<QVariant> &args : std::as_const(status))
        texts << args.first().toString();
    // The two runs may end in either order, so the message is looked up by pattern rather than by
    // position, and must occur exactly once.
    QVERIFY(texts.filter(QRegularExpression(R"(^Finished: slow: 2 nodes, 0 errors, \d+\.\d s$)")).size() == 1);
    QCOMPARE(node_outputs(path, 1), JsonValue(JsonObject{{"y", 2}}));

    // Once it has ended, the automation can run again.
    QCOMPARE(runs.start(QStringLiteral("slow")), ScheduledRuns::Start::Started);
    release.release();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 30000);
    // Two runs at first and one later make 3. The skipped start and the unusable name never
    // reached the runner.
    QCOMPARE(started.load(), 3);
}

// Many schedules due at once: no more runs at once than the limit (the
// machine's cores by default, at least 1); the others wait in the order they
// came, say "Queued: NAME", and start as places free up. An automation that
// waits is skipped when it comes due again.
void TestScheduledRun::due_runs_queue_beyond_the_limit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("due");
    // With limit 1 and 5 due, 1 starts and 4 wait. With limit 2 and 12 due, 2 start and 10 wait.
    // In the last row 3 runs meet 8 places and nothing waits.
    QTest::newRow("one core, five due") << 1 << 5;
    QTest::newRow("two cores, twelve due") << 2 << 12;
    QTest::newRow("more cores than runs") << 8 << 3;
}

// Every run blocks in its second node until the test releases a permit, so no place frees up while
// the starts are being counted. The test then lets the runs end one by one and watches the queue
// drain.
void TestScheduledRun::due_runs_queue_beyond_the_limit()
{
    QFETCH(int, limit);
    QFETCH(int, due);
    QStringList names;
    for (int i = 0; i < due; ++i) {
        // The number is padded to two digits, giving "due00" up to "due11".
        names << QStringLiteral("due%1").arg(i, 2, 10, QLatin1Char('0'));
        // Each automation's first node names it, so the order of starts can be seen.
        write_automation(names.last(), chain(names.last(), QStringLiteral("hold")));
    }
    QSemaphore release;
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
    QMutex order_lock;
    QStringList start_order;
    const auto held_runner = [&](const QString &code, const JsonObject &inputs) {
        if (code != QLatin1String("hold")) {
            const int running = ++now;
            int seen = peak.load();
            // Raises the peak without a lock. When the exchange fails, compare_exchange_weak loads
            // the current peak into seen, so the loop ends once this thread has stored its value
            // or another has stored one at least as high.
            while (running > seen && !peak.compare_exchange_weak(seen, running)) {
            }
            // Several runs can be in the runner at the same time, and QStringList is not made for
            // concurrent appends.
            QMutexLocker locker(&order_lock);
            start_order << code;
            return fake_node(code, inputs);
        }
        release.acquire();
        // Lowered before the run ends and gives up its place. The run let in next therefore cannot
        // count this one as still running, and the peak shows only true overlap.
        --now;
        return fake_node(code, inputs);
    };
    ScheduledRuns runs(nullptr, held_runner, limit);
    QCOMPARE(runs.max_parallel(), limit);
    QSignalSpy status(&runs, &ScheduledRuns::status_message);
    QSignalSpy finished(&runs, &ScheduledRuns::run_finished);

    QStringList expected_status;
    for (int i = 0; i < due; ++i) {
        const ScheduledRuns::Start expected = i < limit ? ScheduledRuns::Start::Started : ScheduledRuns::Start::Queued;
        QCOMPARE(runs.start(names[i]), expected);
        if (expected == ScheduledRuns::Start::Queued)
            expected_status << QStringLiteral("Queued: %1").arg(names[i]);
    }
    QCOMPARE(runs.running_count(), std::min(limit, due));
    QCOMPARE(runs.queued_count(), std::max(0, due - limit));
    // Due again while it waits or runs: skipped, not queued twice.
    QCOMPARE(runs.start(names.last()), ScheduledRuns::Start::Skipped);
    expected_status << QStringLiteral("Skipped: %1: its previous run is still going").arg(names.last());
    QStringList texts;
    for (const QList<QVariant> &args : std::as_const(status))
        texts << args.first().toString();
    // Compares the whole list, so it also shows that the runs that started at once sent no status
    // message up to here.
    QCOMPARE(texts, expected_status);

    // Every run let in has reached its held node before any is released.
    QTRY_COMPARE_WITH_TIMEOUT(now.load(), std::min(limit, due), 30000);
    // Let them end one at a time: each end lets the first waiting one in.
    for (int ended = 1; ended <= due; ++ended) {
        release.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), ended, 30000);
        // A run that ends lets a waiting one in, so the count may stay at the limit but must not
        // pass it.
        QVERIFY(runs.running_count() <= limit);
    }
    QCOMPARE(runs.running_count(), 0);
    QCOMPARE(runs.queued_count(), 0);
    QVERIFY2(peak.load() <= limit, qPrintable(QString::number(peak.load())));
    // Equality, not just "at most": the places must also be used in full. Limit 8 with 3 due has
    // to peak at 3.
    QCOMPARE(peak.load(), std::min(limit, due));
    // Beyond the first ones (which start together), runs start in the order they came.
    QCOMPARE(start_order.mid(limit), names.mid(limit));
    // The first runs start together and may be noted in any order, so they are compared as a set.
    // With the ordered check of the rest, this shows that each automation ran.
    QCOMPARE(QSet<QString>(start_order.cbegin(), start_order.cend()), QSet<QString>(names.cbegin(), names.cend()));
    QVERIFY(ScheduledRuns::default_max_parallel() >= 1);
}

// Quitting stops running runs as Stop does (what finished is saved, no
// further node starts) and drops the waiting ones.
void TestScheduledRun::stop_all_stops_runs_and_drops_the_queue()
{
    // x -> y -> z; y is held until the run has been asked to stop.
    JsonArray nodes;
    // Horizontal position of the nodes, 200 apart. Each node also starts with {"old": 1}, which
    // marks a node that has not been run.
    int x = 0;
    for (const char *code : {"x", "y", "z"}) {
        nodes.push_back(JsonObject{{"id", code}, {"name", code}, {"position", JsonArray{x, 0}}, {"code", code},
                                   {"outputs", JsonObject{{"old", 1}}}});
        x += 200;
    }
    const auto link = [](const char *from, const char *to) {
        return JsonObject{{"from_node_id", from}, {"from_port_type", "output"}, {"to_node_id", to},
                          {"to_port_type", "input"}};
    };
    const QString running_path = write_automation(
        QStringLiteral("stopping"),
        json_dump(JsonObject{{"nodes", nodes}, {"connections", JsonArray{link("x", "y"), link("y", "z")}}}, 4));
    const QString waiting_path = write_automation(QStringLiteral("waiting"), chain("w", "v"));
    QSemaphore in_y;
    QSemaphore gate;
    QMutex lock;
    QStringList ran;
    const auto runner = [&](const QString &code, const JsonObject &inputs) {
        {
            // The inner block frees the lock before the wait below. Waiting at the gate with the
            // lock held would block any other call of the runner.
            QMutexLocker locker(&lock);
            ran << code;
        }
        if (code == QLatin1String("y")) {
            in_y.release();
            gate.acquire();
        }
        return fake_node(code, inputs);
    };
    ScheduledRuns runs(nullptr, runner, 1);
    QSignalSpy status(&runs, &ScheduledRuns::status_message);
    QSignalSpy finished(&runs, &ScheduledRuns::run_finished);
    QCOMPARE(runs.start(QStringLiteral("stopping")), ScheduledRuns::Start::Started);
    QCOMPARE(runs.start(QStringLiteral("waiting")), ScheduledRuns::Start::Queued);
    // Stopping must hit a definite point: x has finished and y has been entered but cannot return.
    // Asking earlier could stop the run before y starts and change the expected outputs.
    QVERIFY(in_y.tryAcquire(1, 30000));

    runs.stop_all();
    QCOMPARE(runs.queued_count(), 0);
    // stop_all() does not break off the node in progress. y still needs this permit, then returns
    // normally, and its result counts as finished work.
    gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(runs.running_count(), 0);
    const AutomationRunOutcome outcome = finished.first().first().value<AutomationRunOutcome>();
    QCOMPARE(outcome.automation_name, QStringLiteral("stopping"));
    QVERIFY(outcome.saved);
    QVERIFY(outcome.summary.stopped);
    QVERIFY(status.last().first().toString().startsWith(QStringLiteral("Stopped: stopping: ")));
    QCOMPARE(node_outputs(running_path, 0), JsonValue(JsonObject{{"x", 1}}));
    QCOMPARE(node_outputs(running_path, 1), JsonValue(JsonObject{{"y", 2}}));
    QCOMPARE(node_outputs(running_path, 2), JsonValue(JsonObject{{"old", 1}})); // never started
    // The waiting automation never ran.
    QCOMPARE(ran, (QStringList{"x", "y"}));
    // The file still has the empty outputs chain() gave it, so the dropped run did not write to it
    // either.
    QCOMPARE(node_outputs(waiting_path, 0), JsonValue(JsonObject{}));
}

void TestScheduledRun::closing_waits_for_running_run()
{
    const QString path = write_automation(QStringLiteral("closing"), chain("x", "y"));
    // Declared outside the block so that it outlives the runs object, whose runner still uses it
    // while the destructor waits.
    QSemaphore entered;
    {
        ScheduledRuns runs(nullptr, [&](const QString &code, const JsonObject &inputs) {
            entered.release();
            QThread::msleep(100); // a node that takes a moment
            return fake_node(code, inputs);
        });
        QCOMPARE(runs.start(QStringLiteral("closing")), ScheduledRuns::Start::Started);
        // Ensures that the run is inside its first node when the block ends. The destructor then
        // has to wait for the rest of A and all of B, as the output of B shows afterwards.
        QVERIFY(entered.tryAcquire(1, 30000));
    }
    // The run was finished and saved, not cut off.
    QCOMPARE(node_outputs(path, 1), JsonValue(JsonObject{{"y", 2}}));
}

namespace {

// Joins level and message into one text, for example "INFO: Starting workflow: live", so that a
// test can compare both at once.
QStringList log_lines()
{
    QStringList lines;
    for (const LogEntry &entry : get_run_log()->entries())
        lines << entry.level + QStringLiteral(": ") + entry.message;
    return lines;
}

} // namespace

void TestScheduledRun::log_follows_the_run_as_it_goes()
{
    write_automation(QStringLiteral("live"), chain("x", "y"));
    // The run log is shared by the whole process. Without clearing it, lines from earlier tests
    // would upset the counts below.
    get_run_log()->clear();
    QSemaphore release;
    ScheduledRuns runs(nullptr, [&](const QString &code, const JsonObject &inputs) {
        if (code == QLatin1String("y"))
            release.acquire(); // the second node runs until the test lets it go
        return fake_node(code, inputs);
    });
    QCOMPARE(runs.start(QStringLiteral("live")), ScheduledRuns::Start::Started);
    // While B still runs, the start line and A's line are there, the end is not.
    QTRY_COMPARE_WITH_TIMEOUT(log_lines().size(), 2, 30000);
    // Only the start line is compared in full. The lines for nodes and for the end carry a
    // duration, so just their beginnings are checked.
    QCOMPARE(log_lines().at(0), QStringLiteral("INFO: Starting workflow: live"));
    QVERIFY2(log_lines().at(1).startsWith(QStringLiteral("INFO: Node 'A' executed successfully in ")),
             qPrintable(log_lines().at(1)));
    release.release();
    QTRY_COMPARE_WITH_TIMEOUT(log_lines().size(), 4, 30000);
    QVERIFY2(log_lines().at(2).startsWith(QStringLiteral("INFO: Node 'B' executed successfully in ")),
             qPrintable(log_lines().at(2)));
    QVERIFY2(log_lines().at(3).startsWith(QStringLiteral("INFO: Workflow 'live' completed successfully in ")),
             qPrintable(log_lines().at(3)));
    // The log can be complete a little before the run is taken off the running count, so that is
    // waited for separately before the lines are counted again.
    QTRY_COMPARE_WITH_TIMEOUT(runs.running_count(), 0, 30000);
    QCOMPARE(log_lines().size(), 4); // each line once, none written again at the end
}

void TestScheduledRun::runs_that_never_start_are_logged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("start");   // ScheduledRuns::Start
    QTest::addColumn<QString>("line"); // the log's line for it
    // The test itself starts "busy" and holds it, so this row meets a run in progress. The other
    // two names are turned down for what they are, whatever else is running.
    QTest::newRow("skipped while it still runs")
        << "busy" << int(ScheduledRuns::Start::Skipped)
        << "WARNING: Workflow 'busy' skipped: its previous run is still going";
    QTest::newRow("not a usable name") << "../x" << int(ScheduledRuns::Start::Failed)
                                       << "ERROR: Workflow '../x' could not run: not a usable automation name";
    QTest::newRow("no such automation") << "nowhere" << int(ScheduledRuns::Start::Failed)
                                        << "ERROR: Workflow 'nowhere' could not run: no such automation";
}

void TestScheduledRun::runs_that_never_start_are_logged()
{
    QFETCH(QString, name);
    QFETCH(int, start);
    QFETCH(QString, line);
    write_automation(QStringLiteral("busy"), chain("x", "y"));
    QSemaphore release;
    ScheduledRuns runs(nullptr, [&](const QString &code, const JsonObject &inputs) {
        // Holds each node, not just one. "busy" has two nodes, which is why two permits are
        // released at the end.
        release.acquire();
        return fake_node(code, inputs);
    });
    QCOMPARE(runs.start(QStringLiteral("busy")), ScheduledRuns::Start::Started);
    // Drops what the start of "busy" has logged up to now, so that the line about the refused
    // start can be compared on its own. The spy is created after that start for the same reason.
    get_run_log()->clear();
    QSignalSpy reported(&runs, &ScheduledRuns::run_reported);
    QCOMPARE(int(runs.start(name)), start);
    QCOMPARE(log_lines(), QStringList{line});
    // Said at once, with the automation it is about.
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported.first().at(0).toString(), name);
    release.release(2);
    QTRY_COMPARE_WITH_TIMEOUT(runs.running_count(), 0, 30000);
}

// Runs the tests under a QCoreApplication, which provides an event loop without needing a display.
// The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestScheduledRun)
#include "tst_scheduled_run.moc"
