// The History tab: recorded runs listed newest first and filtered, a run's
// nodes with the failed one's error shown, the buttons back to the
// automation; and an editor run reaching the history through the tab.
#include "../canvasmanager/canvas_test_util.h"
#include "support/test_env.h"

#include "automation_manager/node_editor_window.h"
#include "core/history/history_recorder.h"
#include "core/history/history_store.h"
#include "features/run_history_view.h"
#include "predefined/registry.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

using namespace canvas_test;

namespace {

// Makes a run of two nodes that lasts two seconds. Only Parse can fail; Fetch succeeds in both
// variants.
RunRecord record_of(const QDateTime &started, bool failed)
{
    RunRecord record;
    record.started_at = started;
    record.ended_at = started.addSecs(2);
    record.total_nodes = 2;
    record.executed_count = 2;
    record.error_count = failed ? 1 : 0;
    NodeRunRecord fetch;
    fetch.node_id = QStringLiteral("n1");
    fetch.title = QStringLiteral("Fetch");
    fetch.order = 0;
    fetch.state = node_record_state::SUCCEEDED;
    fetch.exit_code = 0;
    fetch.stdout_text = QStringLiteral("fetched 3 rows");
    // Parse starts as a copy, so it keeps the state, exit code 0 and output of Fetch unless the
    // failed branch below overwrites them. Even then the standard output stays.
    NodeRunRecord parse = fetch;
    parse.node_id = QStringLiteral("n2");
    parse.title = QStringLiteral("Parse");
    parse.order = 1;
    if (failed) {
        parse.state = node_record_state::FAILED;
        parse.exit_code = 1;
        parse.stderr_text = QStringLiteral("KeyError: 'rows'");
        parse.error = parse.stderr_text;
    }
    record.nodes = {fetch, parse};
    return record;
}

// Reads the items without a null check, so it suits only columns that are filled in each row.
QStringList column(const QTableWidget *table, int col)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << table->item(row, col)->text();
    return texts;
}

} // namespace

// The view loads its runs and nodes in the background, so the tests wait with the QTRY macros
// before they read a table. All but the last test use a database file of their own; the last goes
// through the application's database, where the editor's runs are recorded.
class TestRunHistoryView : public QObject {
    Q_OBJECT

    QString db_path;

    // Three runs: nightly failed by schedule (oldest), report from a terminal, nightly from the editor (newest).
    void write_runs()
    {
        HistoryStore store(db_path);
        QVERIFY(store.open());
        // One common time keeps the order certain: the runs lie 7200, 3600 and 60 seconds back, in
        // the order they are added.
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(store.add_run("nightly", automation_path("nightly"), RunTrigger::Schedule, record_of(now.addSecs(-7200), true)));
        // This path lies outside the library, which later makes "report" the run that cannot be
        // opened.
        QVERIFY(store.add_run("report", "/elsewhere/report.json", RunTrigger::Headless, record_of(now.addSecs(-3600), false)));
        QVERIFY(store.add_run("nightly", automation_path("nightly"), RunTrigger::Editor, record_of(now.addSecs(-60), false)));
    }

private slots:
    void initTestCase()
    {
        register_predefined_nodes();
        use_home_temp_dir();
        db_path = test_home() + "/view/history.sqlite";
        // SQLite creates a missing database file but not the folder it belongs in.
        QDir().mkpath(test_home() + "/view");
    }

    void init()
    {
        editor_tests::start_clean();
        // In write-ahead mode SQLite keeps -wal and -shm files beside the database. They have to
        // go with it, or a new database could meet leftovers of the old one.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(db_path + QString::fromLatin1(suffix));
        QDir view_dir(test_home() + "/view");
        // Copies set aside earlier would spoil the check for exactly one of them.
        for (const QString &kept : view_dir.entryList({"history.sqlite.unreadable-*"}))
            QFile::remove(view_dir.filePath(kept));
    }

    void lists_and_filters_data()
    {
        QTest::addColumn<QString>("automation");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("triggers");
        // Each of the three runs has a different trigger, so the trigger column alone tells which
        // runs are listed and in what order.
        QTest::newRow("everything, newest first") << "All automations" << "All statuses"
                                                  << QStringList{"editor", "headless", "schedule"};
        QTest::newRow("one automation") << "nightly" << "All statuses" << QStringList{"editor", "schedule"};
        QTest::newRow("failed only") << "All automations" << "failed" << QStringList{"schedule"};
        QTest::newRow("nothing matches") << "report" << "failed" << QStringList{};
    }

    void lists_and_filters()
    {
        QFETCH(QString, automation);
        QFETCH(QString, status);
        QFETCH(QStringList, triggers);
        write_runs();
        RunHistoryView view(db_path);
        // The filters are touched only after the first load: a name that is not yet in the list
        // could not be selected.
        QTRY_COMPARE_WITH_TIMEOUT(view.runs_table->rowCount(), 3, 30000);
        // "nightly" has two runs but only one entry.
        QCOMPARE(view.automation_combo->count(), 3); // All, nightly, report
        view.automation_combo->setCurrentText(automation);
        view.status_combo->setCurrentText(status);
        // Changing a filter may start another load, so the condition asks for both: nothing still
        // loading, and the expected rows.
        QTRY_VERIFY_WITH_TIMEOUT(!view.is_loading() && column(view.runs_table, 2) == triggers, 30000);
    }

    void failed_run_shows_its_error()
    {
        // The buttons need the automation itself and not just its runs, so "nightly" is written to
        // the library while "report" is not.
        write_automation("nightly", automation(JsonArray{}));
        write_runs();
        RunHistoryView view(db_path);
        QTRY_COMPARE_WITH_TIMEOUT(view.runs_table->rowCount(), 3, 30000);
        QVERIFY(!view.open_button->isEnabled()); // nothing selected
        // Newest first puts the run of two hours ago in the last row.
        view.runs_table->selectRow(2);           // the scheduled run that failed
        QCOMPARE(view.runs_table->item(2, 3)->text(), QStringLiteral("failed"));
        QTRY_COMPARE_WITH_TIMEOUT(view.nodes_table->rowCount(), 2, 30000);
        QCOMPARE(column(view.nodes_table, 0), (QStringList{"Fetch", "Parse"}));
        QCOMPARE(column(view.nodes_table, 1), (QStringList{"succeeded", "failed"}));
        // The exit codes: 0 for Fetch, 1 for Parse.
        QCOMPARE(column(view.nodes_table, 3), (QStringList{"0", "1"}));
        // The failed node is the one shown.
        QVERIFY(view.detail_text->toPlainText().contains("KeyError: 'rows'"));
        // Selecting a node by hand replaces the one that was chosen automatically.
        view.nodes_table->selectRow(0);
        QVERIFY(view.detail_text->toPlainText().contains("fetched 3 rows"));

        QSignalSpy open(&view, &RunHistoryView::open_automation_requested);
        QSignalSpy again(&view, &RunHistoryView::run_again_requested);
        QVERIFY(view.open_button->isEnabled());
        QTest::mouseClick(view.open_button, Qt::LeftButton);
        QTest::mouseClick(view.run_again_button, Qt::LeftButton);
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.first().first().toString(), QStringLiteral("nightly"));
        QCOMPARE(again.count(), 1);

        // An automation no longer in the library cannot be opened.
        view.runs_table->selectRow(1);
        QCOMPARE(view.runs_table->item(1, 1)->text(), QStringLiteral("report"));
        QVERIFY(!view.open_button->isEnabled());
        QVERIFY(!view.run_again_button->isEnabled());
    }

    void unreadable_database_set_aside_with_a_message()
    {
        // The text repeats to 2200 bytes, more than the 100 of an SQLite header, so the file is
        // rejected for its content and not for being too short.
        QVERIFY(write_file_atomic(db_path, QByteArray("not a database at all\n").repeated(100)));
        RunHistoryView view(db_path);
        QSignalSpy loaded(&view, &RunHistoryView::loaded);
        QTRY_VERIFY_WITH_TIMEOUT(view.summary_label->text().contains("set aside"), 30000);
        QCOMPARE(view.runs_table->rowCount(), 0);
        // The bad file is kept under a new name, not deleted.
        QCOMPARE(QDir(test_home() + "/view").entryList({"history.sqlite.unreadable-*"}).size(), 1);
    }

    void editor_run_recorded_and_shown()
    {
        // The first node succeeds and passes its output on; the second raises an error. The run
        // therefore ends as failed with one node in each state.
        write_automation("Chain", automation(JsonArray{node_entry("a", "First", 0, 0, "print('hi')\noutputs = {'v': 1}"),
                                                       node_entry("b", "Broken", 300, 0, "raise ValueError('nope')")},
                                             JsonArray{connection_entry("a", "output", "b", "input")}));
        RunHistoryView view; // the application's database, which the editor's runs reach
        // Runs kept from earlier runs of this test (ctest --repeat) are counted
        // from the database, not from a view that may not have loaded yet.
        int before = 0;
        {
            // The store lives only in this block, so its connection is closed before the editor
            // run is recorded.
            HistoryStore store;
            QVERIFY(store.open());
            before = int(store.runs().size());
        }
        QTRY_COMPARE_WITH_TIMEOUT(view.runs_table->rowCount(), before, 30000);
        {
            NodeEditorWindow window("Chain");
            window.show();
            QSignalSpy ended(&window, &NodeEditorWindow::run_ended);
            window.start_run();
            // The run executes real scripts, hence the far longer limit than for loading a table.
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 120000);
        }
        // The end of the run does not yet mean that its record is stored; the recorder has to
        // finish writing before the view can be expected to show it.
        QVERIFY(get_history_recorder()->wait_until_idle());
        // The view follows the recorder: the new run comes on top.
        QTRY_COMPARE_WITH_TIMEOUT(view.runs_table->rowCount(), before + 1, 30000);
        QCOMPARE(view.runs_table->item(0, 1)->text(), QStringLiteral("Chain"));
        QCOMPARE(view.runs_table->item(0, 2)->text(), QStringLiteral("editor"));
        QCOMPARE(view.runs_table->item(0, 3)->text(), QStringLiteral("failed"));
        view.runs_table->selectRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(view.nodes_table->rowCount(), 2, 30000);
        QCOMPARE(column(view.nodes_table, 1), (QStringList{"succeeded", "failed"}));
        // The failed node is shown without being selected, here with the error its script really
        // raised.
        QVERIFY(view.detail_text->toPlainText().contains("ValueError: nope"));
    }
};

QTEST_MAIN(TestRunHistoryView)
#include "tst_run_history_view.moc"
