// The process-wide run log and the console's rules for showing, counting
// and exporting its entries.
#include "core/run/log_format.h"
#include "core/run/run_log.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Checks the run log as its callers see it: which entries are kept, the exact text of lines and
// export bytes, and how node outcomes turn into log lines. Tests either write through the one log
// that get_run_log() returns or build entries by hand with the helpers here, then compare the
// resulting text. That log outlives a single test, so each test has to start from an emptied one.
// The collector and record_run_in_log tests follow node results through outcomes into log lines,
// where the order of calls decides the order of the lines.
QDateTime at(int h, int m, int s, int ms = 0) { return QDateTime(QDate(2026, 12, 15), QTime(h, m, s, ms)); }

// Builds an entry without touching the shared log. The fixed default time keeps expected strings
// such as "[09:05:07]" stable from run to run.
LogEntry entry(const QString &level, const QString &message, std::optional<QString> node_name = {},
               std::optional<QString> node_id = {}, QDateTime when = at(9, 5, 7))
{
    // The name comes before the id in this helper's parameters, but the struct takes the id first,
    // so the two are swapped here. Both are optional strings, so a wrong order would still
    // compile.
    return LogEntry{when, level, message, std::move(node_id), std::move(node_name)};
}

// Reduces entries to "LEVEL message" strings, so that one list comparison checks level, text,
// count and order together.
QStringList messages(const std::vector<LogEntry> &entries)
{
    QStringList out;
    // The two-argument form of arg() fills both places in one pass, so a "%1" inside a message
    // would stay as it is.
    for (const LogEntry &e : entries)
        out << QStringLiteral("%1 %2").arg(e.level, e.message);
    return out;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the test of the
// same name. The names given to QFETCH must match those given to addColumn, with the same types.
class TestRunLog : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row as well as before each plain test, which is why a
    // test can take entries().at(0) to be its own entry.
    void init() { get_run_log()->clear(); }

    // Compares the two pointers, not the contents: both calls must give the same object.
    void log_is_one_per_process() { QCOMPARE(get_run_log(), get_run_log()); }

    void level_is_upper_cased_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("lower") << "info" << "INFO";
        QTest::newRow("mixed") << "Warning" << "WARNING";
        QTest::newRow("upper") << "ERROR" << "ERROR";
        // A level outside the usual set is still stored, only upper-cased; it is neither rejected
        // nor mapped to another level.
        QTest::newRow("unknown") << "trace" << "TRACE";
    }
    void level_is_upper_cased()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        // The spy must exist before add_log is called, since it records only signals sent after
        // its construction.
        QSignalSpy spy(get_run_log(), &RunLog::entry_added);
        get_run_log()->add_log(given, "m");
        QCOMPARE(get_run_log()->entries().at(0).level, stored);
        QCOMPARE(spy.count(), 1);
        // The entry carried by the signal must show the upper-cased level too, so listeners and
        // readers of entries() see the same value.
        QCOMPARE(spy.at(0).at(0).value<LogEntry>().level, stored);
    }

    // The 501st entry drops the oldest; node names stay until a clear.
    void ring_keeps_the_newest_500()
    {
        RunLog *log = get_run_log();
        log->add_log("INFO", "first", QString("id-old"), QString("Old"));
        // Starting at 1 leaves room for "first": that entry plus "1" to "499" makes exactly 500,
        // so nothing has been dropped yet.
        for (int i = 1; i < RUN_LOG_CAPACITY; ++i)
            log->add_log("ERROR", QString::number(i));
        // The literal 500 fixes the capacity itself; comparing with RUN_LOG_CAPACITY would pass
        // for any value.
        QCOMPARE(log->size(), 500);
        QCOMPARE(log->entries().front().message, QString("first"));
        log->add_log("DEBUG", "last");
        const std::vector<LogEntry> entries = log->entries();
        QCOMPARE(int(entries.size()), 500);
        QCOMPARE(entries.front().message, QString("1"));
        QCOMPARE(entries.back().message, QString("last"));
        // The only entry that named "Old" is gone by now, so the names cannot be worked out from
        // the entries still held.
        QCOMPARE(log->node_names(), QStringList{"Old"});
        QSignalSpy cleared(log, &RunLog::cleared);
        log->clear();
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(log->size(), 0);
        QVERIFY(log->node_names().isEmpty());
    }

    // Feeds B, an empty name, A, B again and no name at all. The result is B, A: a repeat keeps
    // its first place, and an empty name counts as no name.
    void node_names_in_order_of_first_sight()
    {
        RunLog *log = get_run_log();
        log->add_log("INFO", "a", {}, QString("B"));
        log->add_log("INFO", "b", {}, QString(""));
        log->add_log("INFO", "c", {}, QString("A"));
        log->add_log("INFO", "d", {}, QString("B"));
        log->add_log("INFO", "e");
        QCOMPARE(log->node_names(), (QStringList{"B", "A"}));
    }

    // The kind column picks the call made in run_messages(), so a new row needs a matching case
    // there. Durations are rounded to three decimals: 1.23456 gives 1.235 and 12.3456 gives
    // 12.346.
    void run_messages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("node");
        QTest::newRow("node ok") << 0 << "INFO Node 'Load' executed successfully in 1.235s" << "Load";
        QTest::newRow("node failed") << 1 << "ERROR Node 'Load' failed: boom\nline 2" << "Load";
        // A failure reported without an error text prints the word None in its place.
        QTest::newRow("node failed, no error") << 2 << "ERROR Node 'Load' failed: None" << "Load";
        QTest::newRow("start") << 3 << "INFO Starting workflow: Daily report" << "";
        QTest::newRow("end ok") << 4 << "INFO Workflow 'Daily report' completed successfully in 0.000s" << "";
        QTest::newRow("end failed") << 5 << "ERROR Workflow 'Daily report' failed after 12.346s" << "";
    }
    void run_messages()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        QFETCH(QString, node);
        RunLog *log = get_run_log();
        LogEntry e;
        switch (kind) {
        case 0: e = log->log_node_execution("Load", true, 1.23456); break;
        case 1: e = log->log_node_execution("Load", false, 1.0, QString("boom\nline 2")); break;
        case 2: e = log->log_node_execution("Load", false, 1.0); break;
        case 3: e = log->log_workflow_start("Daily report"); break;
        case 4: e = log->log_workflow_end("Daily report", true, 0.0); break;
        // Kind 5 lands here, as would any number without a case of its own.
        default: e = log->log_workflow_end("Daily report", false, 12.3456); break;
        }
        QCOMPARE(messages({e}).at(0), expected);
        // An absent name and an empty one compare equal here, so the "" of the workflow rows
        // stands for a line that belongs to no node.
        QCOMPARE(e.node_name.value_or(QString()), node);
        // None of these calls is given an id, so even the node lines must leave it unset.
        QVERIFY(!e.node_id);
        QVERIFY(e.timestamp.isValid());
    }

    void line_format_data()
    {
        QTest::addColumn<QVariant>("node");
        QTest::addColumn<QString>("line");
        QTest::newRow("no node") << QVariant() << "[09:05:07] INFO: hello";
        // A QVariant holding a null string is still valid, so this row gives a present but empty
        // name, while the row above gives none. Both must drop the bracketed part.
        QTest::newRow("empty node") << QVariant(QString()) << "[09:05:07] INFO: hello";
        QTest::newRow("node") << QVariant(QString("Fetch")) << "[09:05:07] INFO [Fetch]: hello";
    }
    void line_format()
    {
        QFETCH(QVariant, node);
        QFETCH(QString, line);
        // The column is a QVariant because a plain QString could not tell an absent name from an
        // empty one.
        const auto name = node.isValid() ? std::optional<QString>(node.toString()) : std::nullopt;
        QCOMPARE(format_log_entry(entry("INFO", "hello", name)), line);
    }

    // Both filters must let an entry through, and "All" switches one of them off. A level is
    // matched by equality and not by severity: TRACE passes under All but not under DEBUG.
    void filter_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("level_filter");
        QTest::addColumn<QString>("node_filter");
        QTest::addColumn<bool>("passes");
        QTest::newRow("all all") << "INFO" << "" << "All" << "All" << true;
        QTest::newRow("level match") << "INFO" << "" << "INFO" << "All" << true;
        QTest::newRow("level other") << "INFO" << "" << "ERROR" << "All" << false;
        QTest::newRow("unknown level under All") << "TRACE" << "" << "All" << "All" << true;
        QTest::newRow("unknown level under DEBUG") << "TRACE" << "" << "DEBUG" << "All" << false;
        QTest::newRow("node match") << "ERROR" << "A" << "ERROR" << "A" << true;
        QTest::newRow("node other") << "ERROR" << "A" << "All" << "B" << false;
        // An entry tied to no node is hidden as soon as a particular node is chosen, even though
        // its level passes.
        QTest::newRow("no node under a node filter") << "ERROR" << "" << "All" << "A" << false;
    }
    void filter()
    {
        QFETCH(QString, level);
        QFETCH(QString, node);
        QFETCH(QString, level_filter);
        QFETCH(QString, node_filter);
        QFETCH(bool, passes);
        // An empty node cell means no name at all here, so this table does not cover an entry
        // whose name is present but empty.
        const auto name = node.isEmpty() ? std::nullopt : std::optional<QString>(node);
        QCOMPARE(log_matches_filter(entry(level, "m", name), level_filter, node_filter), passes);
    }

    void metrics_rows_data()
    {
        QTest::addColumn<QStringList>("levels");
        QTest::addColumn<QStringList>("values");
        // With no entries there is nothing to divide by, and the rate is a plain "0%" without the
        // decimal the other rows have.
        QTest::newRow("empty") << QStringList{} << QStringList{"0", "0", "0", "0%", "10:11:12"};
        QTest::newRow("one error of three") << QStringList{"ERROR", "INFO", "WARNING"}
                                            << QStringList{"3", "1", "1", "33.3%", "10:11:12"};
        // TRACE adds to the total and so lowers the rate: one error in two entries gives 50.0%.
        QTest::newRow("unknown level only counts in total") << QStringList{"TRACE", "ERROR"}
                                                            << QStringList{"2", "1", "0", "50.0%", "10:11:12"};
        QTest::newRow("all errors") << QStringList{"ERROR"} << QStringList{"1", "1", "0", "100.0%", "10:11:12"};
    }
    void metrics_rows()
    {
        QFETCH(QStringList, levels);
        QFETCH(QStringList, values);
        std::vector<LogEntry> entries;
        for (const QString &level : levels)
            entries.push_back(entry(level, "m"));
        // The update time is passed in, not read from the clock, so the last row can be compared
        // exactly.
        const auto rows = log_metrics_rows(entries, at(10, 11, 12));
        QStringList names, got;
        for (const auto &[name, value] : rows) {
            names << name;
            got << value;
        }
        // The order of the rows is part of what is checked, since names and values are collected
        // in the order they are returned.
        QCOMPARE(names, (QStringList{"Total Logs", "Errors", "Warnings", "Error Rate", "Last Update"}));
        QCOMPARE(got, values);
    }

    // The export's exact bytes: compact, ASCII-only, nulls for absent node parts,
    // microseconds only when not zero.
    void export_bytes_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << 0 << QByteArray("[]");
        // Key order counts because bytes are compared. The 250 ms of the second entry become six
        // digits, .250000, while the first entry has no fraction at all.
        QTest::newRow("entries")
            << 1
            << QByteArray("[{\"timestamp\":\"2026-12-15T09:05:07\",\"level\":\"INFO\","
                          "\"message\":\"Starting workflow: caf\\u00e9 \\u2713\",\"node_id\":null,\"node_name\":null},"
                          "{\"timestamp\":\"2026-12-15T09:05:08.250000\",\"level\":\"ERROR\","
                          "\"message\":\"Node '\\u65e5\\u672c' failed: \\\"x\\\"\\n\\ty\",\"node_id\":\"1f0c\","
                          "\"node_name\":\"\\u65e5\\u672c\"}]");
    }
    void export_bytes()
    {
        QFETCH(int, which);
        QFETCH(QByteArray, bytes);
        JsonArray entries;
        // Row 0 leaves the array empty, which must still export as a valid "[]".
        if (which == 1) {
            entries.emplace_back(log_entry_to_json(entry("INFO", QString::fromUtf8("Starting workflow: café ✓"))));
            // Name, then id, follow the helper's parameter order, although the export writes
            // node_id first.
            entries.emplace_back(log_entry_to_json(entry("ERROR", QString::fromUtf8("Node '日本' failed: \"x\"\n\ty"),
                                                         QString::fromUtf8("日本"), QString("1f0c"),
                                                         at(9, 5, 8, 250))));
        }
        QCOMPARE(log_export_bytes(entries), bytes);
    }

    // Every part of the date and time is zero-padded, so 9:05:07 becomes 090507.
    void export_file_name() { QCOMPARE(log_export_file_name(at(9, 5, 7)), QString("quorvel_logs_20261215_090507.json")); }

    // A failure reported before the node's duration makes one outcome; a
    // failure with no duration (the runner gave no result) stays a failure.
    void collector_pairs_failures_with_durations()
    {
        NodeOutcomeCollector collector;
        WorkflowNode a{"a", "A", {}, JsonObject{}, {}};
        WorkflowNode b{"b", "B", {}, JsonObject{}, {}};
        WorkflowNode c{"c", "C", {}, JsonObject{}, {}};
        collector.node_executed(a, 0.5);
        // on_error() returns a callable taking the node and its error. The failure waits for the
        // duration on the next line, and the two become a single outcome for b.
        collector.on_error()(b, "bad");
        collector.node_executed(b, 0.25);
        collector.node_failed(c, "lost");
        // Hearing of another node closes c's failure with a duration of 0, placed before this
        // outcome. A second run of a adds a fourth outcome and does not replace its first.
        collector.node_executed(a, 0.75);
        const auto &out = collector.outcomes();
        QCOMPARE(int(out.size()), 4);
        QCOMPARE(out[0].node_name, QString("A"));
        QVERIFY(!out[0].error);
        QCOMPARE(out[0].duration_s, 0.5);
        QCOMPARE(out[1].node_id, QString("b"));
        QCOMPARE(out[1].error.value_or(QString()), QString("bad"));
        QCOMPARE(out[1].duration_s, 0.25);
        QCOMPARE(out[2].error.value_or(QString()), QString("lost"));
        QCOMPARE(out[2].duration_s, 0.0);
        QCOMPARE(out[3].node_name, QString("A"));
        QVERIFY(!out[3].error);
    }

    // A live collector writes each node's line as the node ends (a failure
    // without a duration when the next node is heard of), and the end line
    // last; the error's places name the node's own lines.
    void live_collector_writes_each_node_as_it_ends()
    {
        // Passing true makes the collector write to the log as it goes. The start line does not
        // come from it but from log_run_started().
        NodeOutcomeCollector collector(true);
        WorkflowNode a{"a", "A", {}, JsonObject{}, {}};
        WorkflowNode b{"b", "B", {}, JsonObject{}, {}};
        WorkflowNode c{"c", "C", {}, JsonObject{}, {}};
        // Reads the log afresh on each call, so it shows what has been written up to that moment.
        // It hides the helper of the same name and puts a colon after the level.
        const auto messages = [] {
            QStringList out;
            for (const LogEntry &entry : get_run_log()->entries())
                out << entry.level + ": " + entry.message;
            return out;
        };
        log_run_started("Live");
        QCOMPARE(messages(), QStringList{"INFO: Starting workflow: Live"});
        collector.node_executed(a, 0.5);
        QCOMPARE(messages().size(), 2);
        QCOMPARE(messages().last(), QString("INFO: Node 'A' executed successfully in 0.500s"));
        collector.node_failed(b, "Traceback (most recent call last):\n"
                                 "  File \"/tmp/quorvel_node_4242_AbCdEf/quorvel_node_XyZ123.py\", line 11, in <module>\n"
                                 "ValueError: boom");
        QCOMPARE(messages().size(), 2); // its duration is still to come
        collector.node_executed(b, 0.25);
        QCOMPARE(messages().last(), QString("ERROR: Node 'B' failed: Traceback (most recent call last):\n"
                                            "  File \"node code\", line 1, in <module>\n"
                                            "ValueError: boom"));
        collector.node_failed(c, "lost"); // no duration will come
        RunSummary summary;
        summary.total_nodes = 3;
        // The warning's count comes from these totals, 3 less 2 executed gives 1, and not from the
        // collected outcomes, of which there are three.
        summary.executed_count = 2;
        summary.error_count = 2;
        summary.total_duration_s = 1.0;
        collector.end_run("Live", summary);
        // The first three lines are the start, A and B. end_run() must write out C's waiting
        // failure before the warning and the end line, or C would appear after its own run had
        // ended.
        QCOMPARE(messages().mid(3), (QStringList{"ERROR: Node 'C' failed: lost",
                                                  "WARNING: Workflow 'Live': 1 node(s) did not run (on or below a "
                                                  "cycle of connections)",
                                                  "ERROR: Workflow 'Live' failed after 1.000s"}));
        QCOMPARE(int(collector.outcomes().size()), 3);
    }

    void record_run_writes_start_nodes_and_end_data()
    {
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("executed");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QStringList>("lines");
        // The node list is the same in every row, with B failing. The end line follows the
        // summary's error count, so 0 errors gives a success line even here.
        QTest::newRow("ok") << 0 << 2 << false
                            << QStringList{"INFO Starting workflow: Flow",
                                           "INFO Node 'A' executed successfully in 0.500s",
                                           "ERROR Node 'B' failed: Traceback\nValueError: bad",
                                           "INFO Workflow 'Flow' completed successfully in 1.250s"};
        QTest::newRow("failed, one node on a cycle")
            << 1 << 1 << false
            << QStringList{"INFO Starting workflow: Flow", "INFO Node 'A' executed successfully in 0.500s",
                           "ERROR Node 'B' failed: Traceback\nValueError: bad",
                           "WARNING Workflow 'Flow': 1 node(s) did not run (on or below a cycle of connections)",
                           "ERROR Workflow 'Flow' failed after 1.250s"};
        // Stopped without a failure: not a success, and the warning says why nodes did not run.
        QTest::newRow("stopped") << 0 << 1 << true
                                 << QStringList{"INFO Starting workflow: Flow",
                                                "INFO Node 'A' executed successfully in 0.500s",
                                                "ERROR Node 'B' failed: Traceback\nValueError: bad",
                                                "WARNING Workflow 'Flow' was stopped: 1 node(s) did not run",
                                                "ERROR Workflow 'Flow' failed after 1.250s"};
    }
    void record_run_writes_start_nodes_and_end()
    {
        QFETCH(int, errors);
        QFETCH(int, executed);
        QFETCH(bool, stopped);
        QFETCH(QStringList, lines);
        RunSummary summary;
        summary.total_nodes = 2;
        summary.executed_count = executed;
        summary.error_count = errors;
        summary.stopped = stopped;
        summary.total_duration_s = 1.25;
        // B's 0.7 s appears in none of the expected lines, because a failure line shows the error
        // and no duration.
        const std::vector<NodeRunOutcome> nodes{
            {"a", "A", 0.5, std::nullopt, at(9, 0, 1)},
            {"b", "B", 0.7, QString("Traceback\nValueError: bad"), at(9, 0, 2)},
        };
        record_run_in_log("Flow", at(9, 0, 0), nodes, summary);
        const std::vector<LogEntry> entries = get_run_log()->entries();
        QCOMPARE(messages(entries), lines);
        // Lines carry the times handed in, not the moment of writing, so a run recorded afterwards
        // keeps its own timeline.
        QCOMPARE(entries[0].timestamp, at(9, 0, 0));
        QCOMPARE(entries[1].timestamp, at(9, 0, 1));
        QCOMPARE(entries[2].node_id.value_or(QString()), QString("b"));
        QCOMPARE(entries[2].node_name.value_or(QString()), QString("B"));
        // The closing line belongs to the workflow, so it must not carry over the name of the last
        // node.
        QVERIFY(!entries.back().node_name);
        QCOMPARE(get_run_log()->node_names(), (QStringList{"A", "B"}));
    }

    // Entries written on another thread arrive whole and in order.
    void written_from_another_thread()
    {
        QThread *writer = QThread::create([] {
            // 600 entries overflow the log by 100, which leaves "100" to "599". The remainder of i
            // by 3 gives just three names, however many entries are dropped.
            for (int i = 0; i < 600; ++i)
                get_run_log()->add_log("info", QString::number(i), {}, QString("N%1").arg(i % 3));
        });
        writer->start();
        // Reads the size while the writer may still be adding, so the limit must hold at each
        // moment and not just at the end.
        for (int i = 0; i < 200; ++i)
            QVERIFY(get_run_log()->size() <= RUN_LOG_CAPACITY);
        // The thread must have finished before it is deleted, as destroying a running QThread
        // aborts the program. No event loop runs between here and the read below, so add_log has
        // to store its entry on the calling thread.
        QVERIFY(writer->wait(60000));
        delete writer;
        const std::vector<LogEntry> entries = get_run_log()->entries();
        QCOMPARE(int(entries.size()), 500);
        QCOMPARE(entries.front().message, QString("100"));
        QCOMPARE(entries.back().message, QString("599"));
        QCOMPARE(get_run_log()->node_names(), (QStringList{"N0", "N1", "N2"}));
    }
};

// Supplies main() with a QCoreApplication, so the tests need no display. The moc include after it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestRunLog)
#include "tst_run_log.moc"
