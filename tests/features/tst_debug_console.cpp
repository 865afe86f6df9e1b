// The " Debug" tab: lines shown from the process-wide log, the filters, Clear,
// the metrics table and the export worker.
#include "core/base/file_io.h"
#include "core/base/json_value.h"
#include "core/run/log_format.h"
#include "core/run/run_log.h"
#include "features/debug_console.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QKeySequence>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

namespace {

// Splitting an empty string would give a list holding one empty line, so an empty view is answered
// separately. Tests can then use isEmpty() and size() as true line counts.
QStringList view_lines(const DebugConsole &console)
{
    const QString text = console.log_display->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// The view's lines without their "[HH:MM:SS] " prefix.
QStringList bare_lines(const DebugConsole &console)
{
    // The prefix is 11 characters long: two brackets, eight for the time and one space.
    // "[12:34:56] INFO: one" is thus cut to "INFO: one", which keeps the comparisons free of the
    // clock.
    QStringList out;
    for (const QString &line : view_lines(console))
        out << line.mid(11);
    return out;
}

// Items come in the order shown, so comparisons also check that "All" stays first.
QStringList combo_items(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Reads column 1 from top to bottom: the total, errors, warnings, error rate and a fifth value.
// Callers cut the list with mid(), so that fifth value is not compared. Each row must have an item
// in that column, since item() returns null for an unset cell.
QStringList metric_values(const DebugConsole &console)
{
    QStringList out;
    for (int row = 0; row < console.metrics_table->rowCount(); ++row)
        out << console.metrics_table->item(row, 1)->text();
    return out;
}

} // namespace

// Each test builds its own console, but all the consoles show the one process-wide log. That log
// and the current directory are the state carried between tests, and init() resets both.
class TestDebugConsole : public QObject {
    Q_OBJECT

    QString work_dir_;

private slots:
    void initTestCase()
    {
        // Exports land in the working directory: a fresh one inside the test's home.
        work_dir_ = test_home() + QStringLiteral("/work");
        // Files left by an earlier run are removed first; the result is not checked, because the
        // mkpath() that follows decides whether the directory is usable.
        QDir(work_dir_).removeRecursively();
        QVERIFY(QDir().mkpath(work_dir_));
    }

    void init()
    {
        // Set before each test, not once, because export_that_cannot_write leaves the process in a
        // directory that has been deleted.
        QVERIFY(QDir::setCurrent(work_dir_));
        // The log must be emptied before a test builds its console, which would otherwise show the
        // entries of the test before.
        get_run_log()->clear();
    }

    void builds_its_layout()
    {
        DebugConsole console;
        // The extra parentheses keep the preprocessor from splitting the list at its commas into
        // more macro arguments; a list of one element does without them.
        QCOMPARE(combo_items(console.level_combo), (QStringList{"All", "ERROR", "WARNING", "INFO", "DEBUG"}));
        QCOMPARE(combo_items(console.node_combo), QStringList{"All"});
        QCOMPARE(console.clear_button->text(), QString("Clear Logs"));
        QCOMPARE(console.export_button->text(), QString("Export Logs"));
        QVERIFY(console.log_display->isReadOnly());
        QCOMPARE(console.metrics_table->columnCount(), 2);
        QCOMPARE(console.metrics_table->horizontalHeaderItem(0)->text(), QString("Metric"));
        QCOMPARE(console.metrics_table->horizontalHeaderItem(1)->text(), QString("Value"));
        QCOMPARE(console.metrics_table->rowCount(), 5);
        QCOMPARE(console.metrics_table->item(3, 0)->text(), QString("Error Rate"));
        // With no entries the rate reads "0%"; as soon as there is one it has a decimal, as in
        // "0.0%". Both forms are checked in this class.
        QCOMPARE(metric_values(console).mid(0, 4), (QStringList{"0", "0", "0", "0%"}));
        QVERIFY(view_lines(console).isEmpty());
    }

    // What was logged before the console existed shows when it is built.
    // Group titles show their text as written: an ampersand is not taken as a
    // mnemonic (which would hide it and underline the next letter).
    void group_titles_show_their_ampersands()
    {
        DebugConsole console;
        QStringList shown;
        for (const QGroupBox *group : console.findChildren<QGroupBox *>()) {
            // mnemonic() gives an empty key sequence when the text has no single ampersand before
            // a letter. A doubled "&&" stands for a literal one, so it passes here and is turned
            // back to "&" for the comparison below.
            QVERIFY2(QKeySequence::mnemonic(group->title()).isEmpty(), qPrintable(group->title()));
            shown << QString(group->title()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        }
        QVERIFY2(shown.contains(QStringLiteral("Filters & Actions")), qPrintable(shown.join(u',')));
    }

    void shows_what_was_logged_before_it_was_built()
    {
        // The entry has both an id, "n1", and a name; the line and the node filter show the name.
        get_run_log()->add_log("info", "early", QString("n1"), QString("Early node"));
        get_run_log()->add_log("warning", "later");
        DebugConsole console;
        QCOMPARE(bare_lines(console), (QStringList{"INFO [Early node]: early", "WARNING: later"}));
        QCOMPARE(combo_items(console.node_combo), (QStringList{"All", "Early node"}));
        // Two entries, no error, one warning: the error rate is 0 of 2, written "0.0%".
        QCOMPARE(metric_values(console).mid(0, 4), (QStringList{"2", "0", "1", "0.0%"}));
    }

    void adding_appends_one_line_and_signals()
    {
        DebugConsole console;
        // The spy has to be connected before the first entry, since it records only what is
        // emitted from then on.
        QSignalSpy added(&console, &DebugConsole::log_added);
        console.add_log("info", "one");
        console.log_node_execution("Fetch", true, 0.25);
        console.log_node_execution("Fetch", false, 0.25, QString("boom"));
        console.log_workflow_start("Flow");
        console.log_workflow_end("Flow", false, 2.0);
        // Five calls, five signals: the node and workflow helpers each add exactly one entry, just
        // as add_log does. The first signal carries the level in capitals although it was given as
        // "info".
        QCOMPARE(added.count(), 5);
        QCOMPARE(added.at(0).at(0).value<LogEntry>().level, QString("INFO"));
        QCOMPARE(bare_lines(console), (QStringList{"INFO: one", "INFO [Fetch]: Node 'Fetch' executed successfully in 0.250s",
                                                   "ERROR [Fetch]: Node 'Fetch' failed: boom", "INFO: Starting workflow: Flow",
                                                   "ERROR: Workflow 'Flow' failed after 2.000s"}));
        // "Fetch" was logged twice but is offered once, and the workflow entries add no node name.
        QCOMPARE(combo_items(console.node_combo), (QStringList{"All", "Fetch"}));
    }

    void filters_rebuild_the_view_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("all") << "All" << "All"
                             << QStringList{"INFO [A]: a ok", "ERROR [B]: b bad", "TRACE: odd", "INFO: plain"};
        QTest::newRow("info") << "INFO" << "All" << QStringList{"INFO [A]: a ok", "INFO: plain"};
        // The "trace" entry matches no choice in the level combo, so it appears under "All" and
        // not under "DEBUG", its nearest neighbour.
        QTest::newRow("unknown level shows only under All") << "DEBUG" << "All" << QStringList{};
        QTest::newRow("node") << "All" << "B" << QStringList{"ERROR [B]: b bad"};
        QTest::newRow("both") << "INFO" << "B" << QStringList{};
    }
    void filters_rebuild_the_view()
    {
        QFETCH(QString, level);
        QFETCH(QString, node);
        QFETCH(QStringList, lines);
        DebugConsole console;
        // The four entries mix the case of the levels, a level the combo does not offer, and
        // entries with no node or an empty node name. The last two print no brackets.
        console.add_log("info", "a ok", {}, QString("A"));
        console.add_log("ERROR", "b bad", {}, QString("B"));
        console.add_log("trace", "odd");
        console.add_log("INFO", "plain", {}, QString());
        console.level_combo->setCurrentText(level);
        // This has to follow the add_log calls, because a node name becomes a choice only once an
        // entry has carried it.
        console.node_combo->setCurrentText(node);
        QCOMPARE(bare_lines(console), lines);
        // New entries follow the filter in force.
        console.add_log("INFO", "new", {}, QString("B"));
        // Both sides are yes-or-no answers: whether the view gained the line, and whether the
        // filter accepts the entry. In the "both" row the view was empty, yet this INFO entry from
        // "B" must appear; under "DEBUG" it must not.
        QCOMPARE(view_lines(console).contains(format_log_entry(console.logs().back())),
                 log_matches_filter(console.logs().back(), level, node));
    }

    // The 501st entry drops the oldest from the ring and counts, but its line
    // stays in the view until a filter changes; node names stay until Clear.
    void the_501st_entry()
    {
        DebugConsole console;
        // The single error goes in first, so it is the entry that falls out. Together with the 499
        // from the loop it fills the ring to exactly 500.
        console.add_log("ERROR", "oldest", {}, QString("Gone"));
        for (int i = 1; i < 500; ++i)
            console.add_log("INFO", QString::number(i));
        // Called directly so the table is up to date before it is read.
        console.update_metrics();
        QCOMPARE(metric_values(console).mid(0, 2), (QStringList{"500", "1"}));
        console.add_log("INFO", "newest");
        QCOMPARE(int(console.logs().size()), 500);
        // "oldest" has gone, so the first message of the loop is now at the front.
        QCOMPARE(console.logs().front().message, QString("1"));
        QCOMPARE(view_lines(console).size(), 501);
        console.update_metrics();
        // The total stays at 500, and the error count drops to 0 along with the entry that fell
        // out: the metrics follow the ring, not the view.
        QCOMPARE(metric_values(console).mid(0, 4), (QStringList{"500", "0", "0", "0.0%"}));
        // Choosing "All" while it is already chosen would change nothing, so the filter goes to
        // "INFO" and back to force a rebuild from the ring's 500 entries.
        console.level_combo->setCurrentText("INFO");
        console.level_combo->setCurrentText("All");
        QCOMPARE(view_lines(console).size(), 500);
        QVERIFY(!console.log_display->toPlainText().contains("oldest"));
        QCOMPARE(combo_items(console.node_combo), (QStringList{"All", "Gone"}));
        // The name can still be chosen although no entry in the ring carries it, which gives an
        // empty view.
        console.node_combo->setCurrentText("Gone");
        QVERIFY(view_lines(console).isEmpty());
    }

    void clear_resets_the_node_filter_but_not_the_level()
    {
        DebugConsole console;
        console.add_log("ERROR", "x", {}, QString("A"));
        console.add_log("ERROR", "y", {}, QString("B"));
        console.level_combo->setCurrentText("ERROR");
        console.node_combo->setCurrentText("B");
        // Shows that both filters were in force before Clear, so the resets checked below are real
        // changes.
        QCOMPARE(bare_lines(console), QStringList{"ERROR [B]: y"});
        console.clear_button->click();
        QCOMPARE(int(console.logs().size()), 0);
        QCOMPARE(combo_items(console.node_combo), QStringList{"All"});
        QCOMPARE(console.node_combo->currentText(), QString("All"));
        QCOMPARE(console.level_combo->currentText(), QString("ERROR"));
        QVERIFY(view_lines(console).isEmpty());
        // No update_metrics() call comes before this: Clear itself brings the table back to its
        // empty state.
        QCOMPARE(metric_values(console).mid(0, 4), (QStringList{"0", "0", "0", "0%"}));
        // A name seen before Clear is a new choice again.
        console.add_log("ERROR", "z", {}, QString("A"));
        QCOMPARE(combo_items(console.node_combo), (QStringList{"All", "A"}));
        // The level filter is still "ERROR", and the new entry shows because it passes it.
        QCOMPARE(bare_lines(console), QStringList{"ERROR [A]: z"});
    }

    // Only cells whose text changed are replaced.
    void metrics_rewrite_only_changed_cells()
    {
        DebugConsole console;
        console.add_log("INFO", "a");
        console.update_metrics();
        // Holds the item pointers only to compare them later. The table deletes an item when
        // another is set in its cell, so these must not be dereferenced after the next update.
        QList<QTableWidgetItem *> before;
        for (int row = 0; row < 5; ++row)
            before << console.metrics_table->item(row, 1);
        console.add_log("INFO", "b");
        console.add_log("ERROR", "c");
        console.update_metrics();
        // One error in three entries is 33.3%.
        QCOMPARE(metric_values(console).mid(0, 4), (QStringList{"3", "1", "0", "33.3%"}));
        QVERIFY(console.metrics_table->item(0, 1) != before[0]);
        QVERIFY(console.metrics_table->item(1, 1) != before[1]);
        // The warning count was "0" before and after, so its cell keeps the same item, while
        // total, errors and rate all changed.
        QCOMPARE(console.metrics_table->item(2, 1), before[2]);
        QVERIFY(console.metrics_table->item(3, 1) != before[3]);
        QCOMPARE(console.metrics_table->rowCount(), 5);
    }

    void export_writes_the_entries_and_reports()
    {
        DebugConsole console;
        console.add_log("info", QString::fromUtf8("caf\u00e9"), QString("id"), QString("N"));
        console.add_log("ERROR", "bad");
        // Copied before the export starts, because finishing adds an entry of its own that is not
        // part of the file.
        const std::vector<LogEntry> entries = console.logs();
        JsonArray expected;
        for (const LogEntry &e : entries)
            expected.emplace_back(log_entry_to_json(e));

        console.export_button->click();
        // These checks run before control returns to the event loop, so the click itself must have
        // disabled the buttons and changed the text.
        QVERIFY(!console.export_button->isEnabled());
        QVERIFY(!console.clear_button->isEnabled());
        QCOMPARE(console.export_button->text(), QString("Exporting..."));
        // The waiting macro runs the event loop, which lets the worker's result reach the console.
        QTRY_VERIFY_WITH_TIMEOUT(console.export_button->isEnabled(), 30000);
        QVERIFY(console.clear_button->isEnabled());
        QCOMPARE(console.export_button->text(), QString("Export Logs"));
        QVERIFY(!console.worker);

        const QString last = console.logs().back().message;
        QVERIFY2(last.startsWith("Logs exported to /") && last.endsWith(".json"), qPrintable(last));
        // The whole path, so the user can find the file: the working directory's.
        const QString file_name = last.mid(QString("Logs exported to ").size());
        QCOMPARE(QFileInfo(file_name).absolutePath(), QFileInfo(QDir::currentPath()).absoluteFilePath());
        QVERIFY(QFileInfo(file_name).fileName().startsWith("quorvel_logs_"));
        // A file that cannot be read becomes an empty array of bytes, which cannot equal the
        // expected JSON.
        QCOMPARE(read_file(file_name).value_or(QByteArray()), log_export_bytes(expected));
        QVERIFY(log_export_bytes(expected).contains("caf\\u00e9"));
        QCOMPARE(bare_lines(console).last(), QString("INFO: ") + last);
    }

    void export_of_nothing_writes_an_empty_array()
    {
        DebugConsole console;
        console.export_logs();
        QTRY_VERIFY_WITH_TIMEOUT(console.export_button->isEnabled(), 30000);
        // The only entry is the report of the export itself, added after the empty log was taken.
        QCOMPARE(int(console.logs().size()), 1);
        const QString file_name = console.logs().back().message.mid(QString("Logs exported to ").size());
        // The fallback "missing" keeps an unreadable file distinct from a file with wrong content
        // in the failure message.
        QCOMPARE(read_file(file_name).value_or(QByteArray("missing")), QByteArray("[]"));
        QCOMPARE(view_lines(console).size(), 1);
        console.update_metrics();
        QCOMPARE(metric_values(console).mid(0, 2), (QStringList{"1", "0"}));
    }

    // The working directory is gone: the write fails, the console says so and
    // the buttons come back.
    void export_that_cannot_write()
    {
        QTemporaryDir doomed(test_home() + QStringLiteral("/gone-XXXXXX"));
        // The order matters: the process enters the directory and then deletes it, so a relative
        // file name no longer has anywhere to go.
        QVERIFY(QDir::setCurrent(doomed.path()));
        QVERIFY(doomed.remove());
        DebugConsole console;
        console.add_log("INFO", "x");
        // Capturing starts before the export and ends after the wait, so whatever the failure
        // prints falls inside it.
        StdoutCapture capture;
        console.export_logs();
        QTRY_VERIFY_WITH_TIMEOUT(console.export_button->isEnabled(), 30000);
        const QString printed = capture.finish();
        QVERIFY(console.clear_button->isEnabled());
        const LogEntry last = console.logs().back();
        QCOMPARE(last.level, QString("ERROR"));
        // "Export failed: " is 15 characters long, so a longer message means a reason follows it.
        // The next check looks for that same reason in the printed output.
        QVERIFY2(last.message.startsWith("Export failed: ") && last.message.size() > 15, qPrintable(last.message));
        QVERIFY(printed.contains(last.message.mid(15)));
    }

    // Closing the tab while a write is still going waits for it.
    void destroyed_during_an_export()
    {
        // Held by pointer so that the test can destroy the console at a chosen moment, right after
        // the export has begun.
        auto console = std::make_unique<DebugConsole>();
        // 500 entries of 200 characters give the worker something to write when the console goes.
        for (int i = 0; i < 500; ++i)
            console->add_log("INFO", QString(200, u'x'));
        console->export_logs();
        console.reset();
        // Delivers events still queued after the console has gone; the test passes if none of them
        // reaches a destroyed object.
        QCoreApplication::processEvents();
    }
};

// The tests build widgets, which need a full QApplication.
QTEST_MAIN(TestDebugConsole)
#include "tst_debug_console.moc"
