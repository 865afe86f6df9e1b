// The " Export/Import" tab: its layout, the library listing, the dialogs and
// messages of export and import, refusal while busy, and the main window's
// refresh and close around it.
#include "core/base/app_paths.h"
#include "features/export_import.h"
#include "support/test_env.h"
#include "ui/enhanced_main_window.h"
#include "utils/dialog_provider.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An upper limit in milliseconds, not a delay: the waiting macros return as soon as their
// condition holds, so only a failing test takes this long.
constexpr int WAIT_MS = 60'000;

// Creates the parent directories as needed. A relative path lands in the current directory, which
// init() sets to a fresh one for each test. QVERIFY returns only from this helper: a failure marks
// the test as failed, but the caller runs on.
void write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A missing file and an empty one both give empty bytes, so callers compare with content that is
// not empty.
QByteArray read_file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the path an automation of this name has in the library, so tests can plant or read files
// without going through the tab.
QString library_file(const QString &name)
{
    return QDir(AUTOMATIONS_DIR()).filePath(name + QStringLiteral(".json"));
}

// Texts come in the order shown, so comparing them also checks the sorting.
QStringList list_texts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Selects by exact text and fails if a name is absent or listed twice. Items already selected stay
// so, because the list allows several selections and nothing here clears them.
void select(QListWidget *list, const QStringList &names)
{
    for (const QString &name : names) {
        const QList<QListWidgetItem *> found = list->findItems(name, Qt::MatchExactly);
        QVERIFY2(found.size() == 1, qPrintable(name));
        found.first()->setSelected(true);
    }
}

} // namespace

// Dialogs are answered by one handler, which reads its answers from the members below at the
// moment of each request. A test sets the answer first, triggers the action, then reads what was
// asked from DialogProvider::history(). The history, the library directory and the current
// directory outlive a test, so init() resets them.
class TestExportImport : public QObject
{
    Q_OBJECT

    QTemporaryDir *work = nullptr;
    // The path given to the save dialog; empty stands for a cancelled dialog.
    QString save_answer;
    // How the question on quitting with work in progress is answered.
    QMessageBox::StandardButton question_answer = QMessageBox::Ok;
    // The path given to the open dialog; empty leaves the import field as it was.
    QString open_answer;

    // The messages seen so far, as "kind|title|text".
    static QStringList messages()
    {
        // File dialogs and questions are left out, so a test can compare the whole list with the
        // messages it expects even when it also went through a save dialog. "dialog" is the kind
        // used when an import summary comes with details.
        QStringList out;
        for (const DialogRequest &request : DialogProvider::history())
            if (request.kind == u"warning" || request.kind == u"critical" || request.kind == u"information"
                || request.kind == u"dialog")
                out.append(request.kind + u'|' + request.title + u'|' + request.text);
        return out;
    }
    // Looks at the title alone, whatever the kind. Tests poll it while waiting for a worker, since
    // the closing message is what marks the end of an export or import.
    static bool has_message_titled(const QString &title)
    {
        for (const DialogRequest &request : DialogProvider::history())
            if (request.title == title)
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        // init() deletes the library directory with everything in it, so the run stops here unless
        // that directory lies inside the test's own home.
        QVERIFY(AUTOMATIONS_DIR().startsWith(test_home()));
        // Installed once for all tests. It captures this object rather than the answers, so a
        // value set just before an action is the one used.
        DialogProvider::set_handler([this](const DialogRequest &request) {
            DialogAnswer answer;
            if (request.kind == u"save_file")
                answer.text = save_answer;
            else if (request.kind == u"open_file")
                answer.text = open_answer;
            else if (request.kind == u"question")
                answer.button = question_answer;
            // Only a save dialog with no path counts as cancelled. An open dialog without a path
            // is still reported as accepted, so the tab has to cope with the empty text itself.
            answer.accepted = !answer.text.isEmpty() || request.kind != u"save_file";
            return answer;
        });
    }

    void init()
    {
        // Deleting the old temporary directory removes its files. On the first test the pointer is
        // null, for which delete does nothing.
        delete work;
        work = new QTemporaryDir();
        QVERIFY(QDir::setCurrent(work->path()));
        // removeRecursively() also succeeds when the directory is already gone, as after a test
        // that deleted it.
        QVERIFY(QDir(AUTOMATIONS_DIR()).removeRecursively());
        QVERIFY(QDir().mkpath(AUTOMATIONS_DIR()));
        // Several tests compare the size or the whole content of the history, so it must start
        // empty.
        DialogProvider::history().clear();
        save_answer.clear();
        open_answer.clear();
        question_answer = QMessageBox::Ok;
    }

    void cleanupTestCase()
    {
        // Leaves the temporary directory before it is deleted, so the process does not end up in
        // one that no longer exists.
        QDir::setCurrent(test_home());
        delete work;
    }

    void layout_of_the_tab()
    {
        ExportImportManager tab;
        // The search gives no object name, so this relies on the heading being the label that
        // findChild() reaches first.
        auto *heading = tab.findChild<QLabel *>();
        QCOMPARE(heading->text(), QStringLiteral("Export / Import"));
        QVERIFY(heading->font().bold());
        QVERIFY(tab.export_card && tab.import_card);
        QVERIFY(tab.export_card->isAncestorOf(tab.workflow_list));
        QVERIFY(tab.export_card->isAncestorOf(tab.export_button));
        QVERIFY(tab.import_card->isAncestorOf(tab.import_file_edit));
        QVERIFY(tab.import_card->isAncestorOf(tab.import_button));
        QCOMPARE(tab.workflow_list->selectionMode(), QAbstractItemView::MultiSelection);
        QCOMPARE(tab.include_models_check->text(), QStringLiteral("Models"));
        QCOMPARE(tab.include_data_check->text(), QStringLiteral("Data"));
        QVERIFY(!tab.include_models_check->isChecked());
        QVERIFY(!tab.include_data_check->isChecked());
        QCOMPARE(tab.import_file_edit->placeholderText(), QStringLiteral("Select .quorvel file"));
        // The texts are trimmed because spaces around the words are not part of what is checked
        // here.
        QCOMPARE(tab.export_button->text().trimmed(), QStringLiteral("Export"));
        QCOMPARE(tab.browse_button->text().trimmed(), QStringLiteral("Browse"));
        QCOMPARE(tab.import_button->text().trimmed(), QStringLiteral("Import"));
        QCOMPARE(tab.progress_bar->minimum(), 0);
        QCOMPARE(tab.progress_bar->maximum(), 100);
        // The tab is never shown in this test, so isVisible() would be false for every widget in
        // it. isHidden() tells whether the bar itself was hidden.
        QVERIFY(tab.progress_bar->isHidden());
    }

    // The list takes the height the window has to spare, and the tab fits
    // the smallest screen the program supports.
    void list_takes_the_free_height()
    {
        // Thirty entries give the list plenty of rows to fill the extra height.
        for (int i = 0; i < 30; ++i)
            write_file(library_file(QStringLiteral("flow %1").arg(i)), "{}");
        ExportImportManager tab;
        QVERIFY(tab.minimumSizeHint().height() <= 600);
        tab.resize(1300, 600);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // Measured at a height of 600 as the base for the comparison after growing.
        const int small = tab.workflow_list->height();
        tab.resize(1900, 1000);
        // The tab grows from 600 to 1000, and the list must take all 400 of it, leaving the other
        // widgets at their height. The check is retried because the new layout may need a turn of
        // the event loop.
        QTRY_COMPARE(tab.workflow_list->height(), small + 400);
        QVERIFY(tab.import_card->geometry().bottom() <= tab.height());
    }

    void lists_the_library()
    {
        // "Beta" is written before "Alpha", so the expected order comes from sorting, not from
        // creation.
        write_file(library_file(QStringLiteral("Beta")), "{}");
        write_file(library_file(QStringLiteral("Alpha")), "{}");
        // Lies in the library but lacks the .json ending, so it must not be listed.
        write_file(QDir(AUTOMATIONS_DIR()).filePath(QStringLiteral("notes.txt")), "x");
        // The working directory's own "workflows" is not the library.
        write_file(QStringLiteral("workflows/Stray.json"), "{}");
        ExportImportManager tab;
        QCOMPARE(list_texts(tab.workflow_list), (QStringList{"Alpha", "Beta"}));

        // A click toggles one entry and leaves the other selected.
        tab.show();
        // The rows need a laid-out, visible window before their rectangles can be used for clicks.
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // Row 0 on, row 1 on, row 0 off again: only "Beta" is left selected. In an ordinary single
        // selection the last click would have left "Alpha".
        for (int row : {0, 1, 0}) {
            // visualItemRect() is in the viewport's coordinates, so the click is sent to the
            // viewport and not to the list.
            const QRect rect = tab.workflow_list->visualItemRect(tab.workflow_list->item(row));
            QTest::mouseClick(tab.workflow_list->viewport(), Qt::LeftButton, {}, rect.center());
        }
        QCOMPARE(tab.workflow_list->selectedItems().size(), 1);
        QCOMPARE(tab.workflow_list->selectedItems().first()->text(), QStringLiteral("Beta"));
    }

    void export_without_selection_warns()
    {
        // With the directory gone, this also checks that the tab can be built without a library
        // and simply lists nothing.
        QVERIFY(QDir(AUTOMATIONS_DIR()).removeRecursively());
        ExportImportManager tab;
        QCOMPARE(tab.workflow_list->count(), 0);
        QTest::mouseClick(tab.export_button, Qt::LeftButton);
        QCOMPARE(messages(), QStringList{"warning|No Selection|Please select workflows to export."});
        QVERIFY(tab.progress_bar->isHidden());
    }

    void export_cancelled_does_nothing()
    {
        write_file(library_file(QStringLiteral("A")), "{}");
        ExportImportManager tab;
        select(tab.workflow_list, {QStringLiteral("A")});
        tab.export_workflows();
        // save_answer is still empty, so the handler cancels. The one request is the save dialog
        // itself; no message follows it.
        QCOMPARE(DialogProvider::history().size(), 1);
        const DialogRequest request = DialogProvider::history().first();
        QCOMPARE(request.kind, QStringLiteral("save_file"));
        QCOMPARE(request.title, QStringLiteral("Export Workflows"));
        // For a file dialog the request carries the filter in text and the suggested path in
        // value.
        QCOMPARE(request.text, QStringLiteral("Quorvel Files (*.quorvel)"));
        // The suggested name ends in eight digits, an underscore and six digits. A pattern is used
        // because those digits differ between runs.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^exports/quorvel_export_\d{8}_\d{6}\.quorvel$)"))
                     .match(request.value)
                     .hasMatch(),
                 qPrintable(request.value));
        // Cancelling must leave the tab ready for another try: no worker, no progress bar, the
        // button enabled.
        QVERIFY(!tab.export_worker);
        QVERIFY(tab.progress_bar->isHidden());
        QVERIFY(tab.export_button->isEnabled());
    }

    void export_runs_on_a_worker_and_refuses_a_second()
    {
        write_file(library_file(QStringLiteral("A")), "{\"a\": 1}");
        write_file(library_file(QStringLiteral("B")), "{}");
        ExportImportManager tab;
        select(tab.workflow_list, {QStringLiteral("B"), QStringLiteral("A")});
        save_answer = work->filePath(QStringLiteral("out.quorvel"));
        // Only one of the two boxes is ticked, so the checks below would notice if the flags were
        // swapped on their way to the worker.
        tab.include_data_check->setChecked(true);
        tab.export_workflows();
        QVERIFY(tab.export_worker);
        QCOMPARE(tab.export_worker->include_data, true);
        QCOMPARE(tab.export_worker->include_models, false);
        QCOMPARE(tab.export_worker->export_path, save_answer);
        // Checked before the event loop runs again, so the worker's end cannot have been handled
        // yet. Only the export button is locked; import stays available.
        QVERIFY(!tab.export_button->isEnabled());
        QVERIFY(tab.import_button->isEnabled());
        QVERIFY(!tab.progress_bar->isHidden());

        // While it runs, a second export asks nothing and starts nothing.
        const ExportWorker *first = tab.export_worker;
        // Called directly because the disabled button would swallow a click; the refusal must come
        // from the method itself.
        tab.export_workflows();
        QCOMPARE(tab.export_worker.data(), first);
        // Still only the first save dialog, so the second call returned before asking for a path.
        QCOMPARE(DialogProvider::history().size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(has_message_titled(QStringLiteral("Export Complete")), WAIT_MS);
        QCOMPARE(messages(), QStringList{"information|Export Complete|Workflows exported to:\n" + save_answer});
        QVERIFY(tab.export_button->isEnabled());
        QVERIFY(tab.progress_bar->isHidden());
        QVERIFY(QFileInfo(save_answer).isFile());
        // The pointer may clear later than the message appears, so it gets a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!tab.export_worker, WAIT_MS);
    }

    void failed_export_reports_and_leaves_nothing()
    {
        write_file(library_file(QStringLiteral("A")), "{}");
        ExportImportManager tab;
        select(tab.workflow_list, {QStringLiteral("A")});
        // The parent directories are not there and the export does not create them, so the worker
        // fails when it comes to write.
        save_answer = work->filePath(QStringLiteral("no/such/dir/out.quorvel"));
        tab.export_workflows();
        QTRY_VERIFY_WITH_TIMEOUT(has_message_titled(QStringLiteral("Export Error")), WAIT_MS);
        const QStringList seen = messages();
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.first().startsWith(u"critical|Export Error|Failed to export workflows:\n"), qPrintable(seen.first()));
        // Longer than the fixed opening, so some reason is given after it.
        QVERIFY(seen.first().size() > QStringLiteral("critical|Export Error|Failed to export workflows:\n").size());
        QVERIFY(!QFileInfo::exists(save_answer));
        // A failure must restore the controls just as a success does.
        QVERIFY(tab.export_button->isEnabled());
        QVERIFY(tab.progress_bar->isHidden());
    }

    void import_refuses_a_missing_file_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        // Relative to the fresh working directory, where no such file exists.
        QTest::newRow("missing") << QStringLiteral("nowhere.quorvel");
    }
    void import_refuses_a_missing_file()
    {
        QFETCH(QString, path);
        ExportImportManager tab;
        tab.import_file_edit->setText(path);
        QTest::mouseClick(tab.import_button, Qt::LeftButton);
        QCOMPARE(messages(), QStringList{"warning|Invalid File|Please select a valid .quorvel file."});
        // The path is checked before a worker is made, so the refusal is immediate and there is
        // nothing to wait for.
        QVERIFY(!tab.import_worker);
        QVERIFY(tab.progress_bar->isHidden());
    }

    void browse_fills_the_path()
    {
        ExportImportManager tab;
        // With open_answer empty the first click must leave this text alone; only the second,
        // which has a path, replaces it.
        tab.import_file_edit->setText(QStringLiteral("kept"));
        QTest::mouseClick(tab.browse_button, Qt::LeftButton);
        QCOMPARE(tab.import_file_edit->text(), QStringLiteral("kept"));
        open_answer = QStringLiteral("/tmp/chosen.quorvel");
        QTest::mouseClick(tab.browse_button, Qt::LeftButton);
        QCOMPARE(tab.import_file_edit->text(), open_answer);
        const DialogRequest request = DialogProvider::history().last();
        QCOMPARE(request.kind, QStringLiteral("open_file"));
        QCOMPARE(request.title, QStringLiteral("Import Workflows"));
        QCOMPARE(request.text, QStringLiteral("Quorvel Files (*.quorvel)"));
        // No path is suggested when opening, unlike the export dialog.
        QCOMPARE(request.value, QString());
    }

    void import_of_a_bad_archive_reports()
    {
        // The file exists, so it passes the check that gives "Invalid File"; the error has to come
        // from the worker reading it as an archive.
        write_file(QStringLiteral("bad.quorvel"), "not a zip at all");
        ExportImportManager tab;
        tab.import_file_edit->setText(QStringLiteral("bad.quorvel"));
        tab.import_workflows();
        QVERIFY(!tab.import_button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(has_message_titled(QStringLiteral("Import Error")), WAIT_MS);
        const QStringList seen = messages();
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.first().startsWith(u"critical|Import Error|Failed to import workflows:\n"), qPrintable(seen.first()));
        QVERIFY(tab.import_button->isEnabled());
        QVERIFY(tab.progress_bar->isHidden());
        // A failed import leaves the library empty, without partly written files.
        QCOMPARE(QDir(AUTOMATIONS_DIR()).entryList(QDir::Files), QStringList());
    }

    // Two automations and the schedules go out with Data ticked and come back
    // into an empty library byte for byte; the tab and the Home tab list them.
    void round_trip_through_the_main_window()
    {
        // The three texts are laid out differently: indented, on one line with an escaped letter,
        // and without spaces. Parsing and writing them anew would be likely to change the bytes,
        // which the comparisons at the end would show.
        const QByteArray first = "{\n    \"nodes\": [],\n    \"connections\": []\n}";
        const QByteArray second = "{\"name\": \"Zw\\u00f6lf\", \"nodes\": []}";
        const QByteArray schedules = "[{\"workflow\":\"First\",\"time\":\"08:00\"}]";
        write_file(library_file(QStringLiteral("First")), first);
        write_file(library_file(QStringLiteral("Zwölf")), second);
        write_file(QStringLiteral("data/schedules.json"), schedules);

        EnhancedMainWindow window;
        window.show_export_dialog();
        // The tab is reached through the window that made it, so its link with the Home tab is
        // tested too. The cast gives null if the widget is absent or of another type.
        auto *tab = qobject_cast<ExportImportManager *>(window._feature_widgets.value(QStringLiteral("export_import")));
        QVERIFY(tab);
        QCOMPARE(list_texts(tab->workflow_list), (QStringList{"First", "Zwölf"}));
        select(tab->workflow_list, {QStringLiteral("First"), QStringLiteral("Zwölf")});
        tab->include_data_check->setChecked(true);
        save_answer = work->filePath(QStringLiteral("both.quorvel"));
        tab->export_workflows();
        QTRY_VERIFY_WITH_TIMEOUT(has_message_titled(QStringLiteral("Export Complete")), WAIT_MS);

        // A fresh home: empty library, no data directory.
        QVERIFY(QDir(AUTOMATIONS_DIR()).removeRecursively());
        // Relative to the test's working directory, as is the schedules file written above.
        QVERIFY(QDir(QStringLiteral("data")).removeRecursively());
        window.load_automations();
        QCOMPARE(window.automation_list->count(), 1); // the empty-library placeholder
        // Drops the export's messages, so the list compared after the import holds only the
        // import's.
        DialogProvider::history().clear();

        // Both spies are set up before the import starts, so they see its first signals.
        QSignalSpy imported(tab, &ExportImportManager::workflows_imported);
        QSignalSpy progress_values(tab->progress_bar, &QProgressBar::valueChanged);
        tab->import_file_edit->setText(save_answer);
        tab->import_workflows();
        QTRY_VERIFY_WITH_TIMEOUT(has_message_titled(QStringLiteral("Import Complete")), WAIT_MS);
        QCOMPARE(messages(), QStringList{"information|Import Complete|Successfully imported 2 workflows:\nFirst\nZwölf\n"
                                       "Also written: 1 data file."});
        QCOMPARE(imported.size(), 1);
        QCOMPARE(imported.first().first().toStringList(), (QStringList{"First", "Zwölf"}));
        // The bar signals only when its value changes. Values from 0 to 100 that never go back can
        // therefore number at most 101, and the last must be 100.
        QList<int> values;
        for (const QList<QVariant> &args : std::as_const(progress_values))
            values.append(args.first().toInt());
        QVERIFY(values.size() <= 101);
        QCOMPARE(values.last(), 100);
        QVERIFY(std::is_sorted(values.cbegin(), values.cend()));

        QCOMPARE(read_file_bytes(library_file(QStringLiteral("First"))), first);
        QCOMPARE(read_file_bytes(library_file(QStringLiteral("Zwölf"))), second);
        QCOMPARE(read_file_bytes(QStringLiteral("data/schedules.json")), schedules);
        QCOMPARE(list_texts(tab->workflow_list), (QStringList{"First", "Zwölf"}));
        // load_automations() is not called again after the import, so the window refreshed its own
        // list. Its entries have a leading space.
        QCOMPARE(list_texts(window.automation_list), (QStringList{" First", " Zwölf"}));
    }

    // A typed name without an extension gets ".quorvel"; one with an
    // extension is used as typed.
    void export_adds_the_extension_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "backup" << "backup.quorvel";
        QTest::newRow("own extension") << "backup.quorvel" << "backup.quorvel";
        QTest::newRow("other extension") << "backup.zip" << "backup.zip";
    }
    void export_adds_the_extension()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        write_file(library_file(QStringLiteral("A")), "{}");
        ExportImportManager tab;
        select(tab.workflow_list, {QStringLiteral("A")});
        // The handler returns the name as typed, so adding the extension is left to the tab.
        save_answer = work->filePath(typed);
        tab.export_workflows();
        QTRY_VERIFY_WITH_TIMEOUT(has_message_titled(QStringLiteral("Export Complete")), WAIT_MS);
        // The message must name the file really written, not the one typed.
        QCOMPARE(messages(), QStringList{"information|Export Complete|Workflows exported to:\n" + work->filePath(written)});
        QVERIFY(QFileInfo(work->filePath(written)).isFile());
        // When an extension was added, nothing may be left under the bare name.
        if (typed != written)
            QVERIFY(!QFileInfo::exists(work->filePath(typed)));
    }

    // The box says what was written, replaced, kept and skipped, and stays
    // short: long lists go to its detail.
    void import_summary_data()
    {
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("replaced");
        QTest::addColumn<int>("data");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("detail_heads");
        // Short results fit in the message, so no detail blocks are expected.
        QTest::newRow("two names") << 2 << 0 << 0 << 0
                                   << QStringList{"Successfully imported 2 workflows:", "flow 0", "flow 1"}
                                   << QStringList{};
        // No names are listed, but the opening line still appears with its count of 0, and "files"
        // is in the plural.
        QTest::newRow("data only") << 0 << 0 << 3 << 0
                                   << QStringList{"Successfully imported 0 workflows:", "Also written: 3 data files."}
                                   << QStringList{};
        // Ten names are shown and the remaining 100000 - 10 = 99990 are counted. Two files were
        // replaced and two copies kept, and each list too long or too technical for the message
        // gets its own block in the details.
        QTest::newRow("many names, replaced and skipped")
            << 100'000 << 2 << 1 << 5
            << QStringList{"Successfully imported 100000 workflows:", "flow 0", "flow 1", "flow 2", "flow 3",
                           "flow 4", "flow 5", "flow 6", "flow 7", "flow 8", "flow 9",
                           "… and 99990 more (see details)", "Also written: 1 data file.", "Replaced workflows: 2.",
                           "The replaced files are kept beside them as 2 copies (see details).",
                           "Skipped: 5 entries (see details)."}
            << QStringList{"Imported workflows:", "Kept copies of replaced files:", "Skipped:"};
    }
    void import_summary()
    {
        QFETCH(int, imported);
        QFETCH(int, replaced);
        QFETCH(int, data);
        QFETCH(int, skipped);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, detail_heads);
        // The summary is filled by hand, so describe_import() is tested on sizes that would be
        // slow to reach with a real archive.
        ImportSummary summary;
        for (int i = 0; i < imported; ++i)
            summary.imported.append(QStringLiteral("flow %1").arg(i));
        for (int i = 0; i < replaced; ++i) {
            // Takes names from the imported list, so a row must not have more replaced than
            // imported.
            summary.replaced.append(summary.imported.at(i));
            summary.kept.append(QStringLiteral("/x/flow %1.json.replaced-20261217_120000").arg(i));
        }
        summary.data_written = data;
        for (int i = 0; i < skipped; ++i)
            summary.skipped.append(QStringLiteral("entry %1: not a regular file").arg(i));
        // The total is a separate field from the list of skipped entries; here both say the same.
        summary.skipped_total = skipped;
        const ImportReport report = describe_import(summary);
        // The text is compared line by line in full, so an extra line or one out of order fails
        // too.
        QCOMPARE(report.text.split(u'\n'), lines);
        QStringList heads;
        // Blocks in the details are separated by a blank line, and the first line of each is its
        // heading.
        for (const QString &block : report.details.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
            heads.append(block.section(u'\n', 0, 0));
        QCOMPARE(heads, detail_heads);
        // The last name must stand on a line of its own, which shows that the details hold the
        // list to its end and do not cut it as the message does.
        if (imported > 10)
            QVERIFY(report.details.contains(QStringLiteral("\nflow 99999\n")));
    }

    // An import that replaces an automation keeps the old file beside it,
    // and the box, with its detail, says so.
    void import_keeps_a_replaced_automation()
    {
        write_file(library_file(QStringLiteral("A")), "{\"new\": true}");
        ExportImportManager tab;
        select(tab.workflow_list, {QStringLiteral("A")});
        save_answer = work->filePath(QStringLiteral("a.quorvel"));
        tab.export_workflows();
        QTRY_VERIFY_WITH_TIMEOUT(has_message_titled(QStringLiteral("Export Complete")), WAIT_MS);
        // The archive holds the "new" content while the library now holds "mine", so the import
        // has something to replace and the two files can be told apart afterwards.
        write_file(library_file(QStringLiteral("A")), "{\"mine\": true}");
        DialogProvider::history().clear();
        tab.import_file_edit->setText(save_answer);
        tab.import_workflows();
        QTRY_VERIFY_WITH_TIMEOUT(has_message_titled(QStringLiteral("Import Complete")), WAIT_MS);
        const DialogRequest shown = DialogProvider::history().last();
        // The report has details here, so it comes as a "dialog" and not as a plain "information"
        // message.
        QCOMPARE(shown.kind, QStringLiteral("dialog"));
        QVERIFY2(shown.text.startsWith(u"Successfully imported 1 workflows:\nA\nReplaced workflows: 1."), qPrintable(shown.text));
        // The archive's content takes the automation's own name, and the former content moves to
        // the kept copy checked below.
        QCOMPARE(read_file_bytes(library_file(QStringLiteral("A"))), QByteArray("{\"new\": true}"));
        // The end of the copy's name varies, so it is found by pattern; exactly one must exist.
        const QStringList kept = QDir(AUTOMATIONS_DIR()).entryList({QStringLiteral("A.json.replaced-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(read_file_bytes(QDir(AUTOMATIONS_DIR()).filePath(kept.first())), QByteArray("{\"mine\": true}"));
        // The kept copy is no automation: the list shows "A" once.
        QCOMPARE(list_texts(tab.workflow_list), QStringList{"A"});
    }

    void closing_the_window_waits_for_workers()
    {
        // 40 files of 64 KiB make 2.5 MiB to pack, so that the export is likely to be still going
        // when the window is told to close.
        for (int i = 0; i < 40; ++i)
            write_file(library_file(QStringLiteral("flow %1").arg(i)), QByteArray(64 * 1024, 'x'));
        EnhancedMainWindow window;
        window.show();
        window.show_export_dialog();
        auto *tab = qobject_cast<ExportImportManager *>(window._feature_widgets.value(QStringLiteral("export_import")));
        QVERIFY(tab);
        tab->workflow_list->selectAll();
        save_answer = work->filePath(QStringLiteral("closing.quorvel"));
        tab->export_workflows();
        // A QPointer becomes null when the worker is deleted, so the check after closing can tell
        // a finished worker from one already gone without touching freed memory.
        QPointer<ExportWorker> worker = tab->export_worker;
        QVERIFY(worker);
        // Quitting with the export going asks once; on yes the window stays
        // until the export has ended, then closes itself, never cutting it off.
        question_answer = QMessageBox::Yes;
        window.close();
        // close() may return with the window still open, so the test runs the event loop until the
        // worker has ended and the window has closed itself.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), WAIT_MS);
        QVERIFY(!worker || worker->isFinished());
        // The result is still reported and the archive is in place, so closing neither dropped nor
        // cut short the export.
        QTRY_VERIFY_WITH_TIMEOUT(has_message_titled(QStringLiteral("Export Complete")), WAIT_MS);
        QVERIFY(QFileInfo(save_answer).isFile());
    }
};

// The tests create windows and send mouse clicks, so a full QApplication is needed.
QTEST_MAIN(TestExportImport)
#include "tst_export_import.moc"
