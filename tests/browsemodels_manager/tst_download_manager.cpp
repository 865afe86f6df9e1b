// The download dialog and its worker, run against the fake `ollama`.
#include "browsemodels_manager/download_manager.h"
#include "fake_ollama/fake_ollama.h"
#include "utils/screen_manager.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

namespace {

// Returns one entry per text block of the log, blank ones included. A new QTextEdit already holds
// one empty block, so an untouched log gives a list with a single empty string, not an empty list.
QStringList paragraphs(const DownloadManager &dialog)
{
    QStringList out;
    for (QTextBlock block = dialog.log->document()->begin(); block.isValid(); block = block.next())
        out.append(block.text());
    return out;
}

// The closing line the log gets for each outcome. Tests compare the whole paragraph, so the
// wording and the leading symbol must match the dialog's exactly.
const QString SUCCESS = QStringLiteral("\u2705 Download completed successfully.");
const QString FAILURE = QStringLiteral("\u274c Download failed.");

// Doubles as the end-of-pull test for pulls that run to completion. It can't serve that way after
// a cancel, because the buttons flip back at once while the worker is still ending; those tests
// wait for the FAILURE line instead.
bool idle(const DownloadManager &dialog)
{
    return dialog.start_btn->isEnabled() && !dialog.cancel_btn->isEnabled();
}

bool log_ends_with(const DownloadManager &dialog, const QString &line)
{
    const QStringList lines = paragraphs(dialog);
    return !lines.isEmpty() && lines.last() == line;
}

} // namespace

// Qt Test runs each private slot as a test, and one with a matching _data slot once per row. Pulls
// live in a process-wide registry and outlast their dialogs, so every test that makes the fake
// hang also cancels its pull before returning; otherwise it could still be running when a later
// test uses the same tag.
class TestDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void dialog_at_opening_data()
    {
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("sizes") << QStringList{"1.5b", "7b", "671b"} << QStringList{"1.5b", "7b", "671b"};
        // A model without listed sizes still has to offer something to pull, so the combo falls
        // back to the single entry "latest".
        QTest::newRow("no sizes") << QStringList{} << QStringList{"latest"};
    }
    void dialog_at_opening()
    {
        QFETCH(QStringList, sizes);
        QFETCH(QStringList, offered);
        DownloadManager dialog(QStringLiteral("deepseek-r1"), sizes);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Download Manager"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.label->text(), QStringLiteral("Download model: deepseek-r1"));
        QStringList items;
        for (int i = 0; i < dialog.size_combo->count(); ++i)
            items.append(dialog.size_combo->itemText(i));
        QCOMPARE(items, offered);
        QCOMPARE(dialog.size_combo->currentIndex(), 0);
        QVERIFY(idle(dialog));
        QCOMPARE(dialog.progress->minimum(), 0);
        QCOMPARE(dialog.progress->maximum(), 100);
        QCOMPARE(dialog.progress->value(), 0);
        QVERIFY(dialog.log->isReadOnly());
        // Opening the dialog starts nothing; the download pointer stays null until a pull is
        // started or an existing download is shown.
        QVERIFY(dialog.download.isNull());
    }

    // A share of the available area, with its minimum, centred in it.
    void dialog_geometry_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("geometry");
        // The share is 30% of each side: 1920 gives 576 and 1040 gives 312. Centring then gives x
        // = (1920 - 576) / 2 = 672 and y = (1040 - 312) / 2 = 364.
        QTest::newRow("large screen") << QRect(0, 0, 1920, 1040) << QRect(672, 364, 576, 312);
        // 30% would be 300 by 180, so both sides rise to the minimum of 350 by 250, and centring
        // uses the raised size: x = (1000 - 350) / 2 = 325.
        QTest::newRow("minimum wins") << QRect(0, 0, 1000, 600) << QRect(325, 175, 350, 250);
        // Each side is treated on its own: the width rises from 300 to 350 while the height stays
        // 300. The area's origin is added after centring, so x = 100 + 325 and y = 30 + 350.
        QTest::newRow("area offset") << QRect(100, 30, 1000, 1000) << QRect(425, 380, 350, 300);
    }
    void dialog_geometry()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, geometry);
        ScreenManager::set_screen_override(available, available);
        DownloadManager dialog(QStringLiteral("m"), {QStringLiteral("1b")});
        // The constructor has already fixed the geometry, so the override can go now. Clearing it
        // before the comparison matters because a failing QCOMPARE returns from the test at once
        // and would leave the fake screen in place for later tests.
        ScreenManager::set_screen_override(std::nullopt, std::nullopt);
        QCOMPARE(dialog.geometry(), geometry);
    }

    void progress_values_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<int>("shown");
        QTest::newRow("in range") << QList<int>{10, 55} << 55;
        // A falling value is accepted here; update_progress does not itself keep the bar from
        // moving backwards.
        QTest::newRow("bounds") << QList<int>{100, 0} << 0;
        // Out-of-range values are dropped, not clamped: after 40, a 101 leaves 40 rather than 100.
        QTest::newRow("above 100 ignored") << QList<int>{40, 101} << 40;
        QTest::newRow("below 0 ignored") << QList<int>{40, -1} << 40;
    }
    void progress_values()
    {
        QFETCH(QList<int>, values);
        QFETCH(int, shown);
        DownloadManager dialog(QStringLiteral("m"), {QStringLiteral("1b")});
        for (int v : values)
            dialog.update_progress(v);
        QCOMPARE(dialog.progress->value(), shown);
    }

    void log_is_plain_paragraphs()
    {
        DownloadManager dialog(QStringLiteral("m"), {QStringLiteral("1b")});
        // The first empty line must take up the document's initial empty block, and the last must
        // still add one. Three calls therefore give exactly three paragraphs, with the markup kept
        // as literal text.
        dialog.update_log(QString());
        dialog.update_log(QStringLiteral("<b>not bold</b>"));
        dialog.update_log(QString());
        QCOMPARE(paragraphs(dialog), (QStringList{"", "<b>not bold</b>", ""}));
    }

    void pull_succeeds()
    {
        FakeOllama fake;
        DownloadManager dialog(QStringLiteral("deepseek-r1"), {QStringLiteral("1.5b"), QStringLiteral("7b")});
        dialog.start_btn->click();
        // No event loop has run since the click, so the buttons and the download pointer must be
        // set within the click itself.
        QVERIFY(!dialog.start_btn->isEnabled());
        QVERIFY(dialog.cancel_btn->isEnabled());
        QVERIFY(dialog.download);
        QList<int> values;
        // valueChanged fires only when the value differs from the last one, so the starting 0 is
        // not recorded and a repeated value appears once.
        connect(dialog.progress, &QProgressBar::valueChanged, this, [&values](int v) { values.append(v); });
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog), 20000);
        const QStringList lines = paragraphs(dialog);
        QCOMPARE(lines.first(), QStringLiteral("Starting download: deepseek-r1:1.5b"));
        QCOMPARE(lines.last(), SUCCESS);
        // One line per phase, one live line per layer updated in place.
        QCOMPARE(lines,
                 (QStringList{"Starting download: deepseek-r1:1.5b", "pulling manifest",
                              "pulling aabd4debf0c8", "    100% 1.1 GB", "pulling 369ca498f347", "    100% 387 B",
                              "pulling 6e4c38e1172f", "    100% 1.1 KB", "pulling f4d24e9138dd", "    100% 148 B",
                              "verifying sha256 digest", "writing manifest", "success", SUCCESS}));
        QCOMPARE(dialog.progress->value(), 100);
        QCOMPARE(dialog.progress->text(), QStringLiteral("100%"));
        QCOMPARE(dialog.progress_text->text(), QStringLiteral("Completed"));
        // The bar must never step back during one pull. This is checked before the second
        // download, whose reset to 0 would add a drop to the same list.
        for (qsizetype i = 1; i < values.size(); ++i)
            QVERIFY2(values.at(i) >= values.at(i - 1), qPrintable(QString::number(i)));
        QCOMPARE(values.count(100), 1); // 100 only once the pull has succeeded
        QCOMPARE(fake.log_lines(), QStringList{QStringLiteral("pull deepseek-r1:1.5b")});

        // A second download keeps the earlier lines; its bar starts from its own 0.
        dialog.size_combo->setCurrentIndex(1);
        QPointer<Download> first = dialog.download;
        dialog.start_btn->click();
        QVERIFY(dialog.download != first);
        QCOMPARE(dialog.progress->value(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog), 20000);
        const QStringList both = paragraphs(dialog);
        // The first run left 14 lines, so they must be unchanged at indexes 0 to 13 and the new
        // start line must sit at index 14.
        QCOMPARE(both.mid(0, lines.size()), lines);
        QCOMPARE(both.at(lines.size()), QStringLiteral("Starting download: deepseek-r1:7b"));
        QCOMPARE(both.last(), SUCCESS);
    }

    void pull_fails_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QStringList>("tail");
        // Only the end of the log is compared, so lines that come before the error are left open
        // in this row. The next row includes the start line, which shows that nothing comes
        // between it and the error.
        QTest::newRow("unknown tag") << true << "nosuchtag"
                                     << QStringList{"Error: pull model manifest: file does not exist", FAILURE};
        QTest::newRow("missing tool") << false << "1.5b"
                                      << QStringList{"Starting download: deepseek-r1:1.5b",
                                                     "Error: Ollama is not installed or not in PATH.", FAILURE};
    }
    void pull_fails()
    {
        QFETCH(bool, installed);
        QFETCH(QString, size);
        QFETCH(QStringList, tail);
        FakeOllama fake(installed);
        DownloadManager dialog(QStringLiteral("deepseek-r1"), {size});
        dialog.start_download();
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog), 20000);
        const QStringList lines = paragraphs(dialog);
        QCOMPARE(lines.mid(lines.size() - tail.size()), tail);
        QCOMPARE(dialog.progress->value(), 0);
        QCOMPARE(dialog.progress->text(), QStringLiteral("Failed at 0%"));
    }

    void cancel_stops_the_pull()
    {
        FakeOllama fake;
        // Keeps the pull from finishing by itself, so the cancel below is sure to meet one that is
        // still running.
        fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
        DownloadManager dialog(QStringLiteral("llama3.2"), {QStringLiteral("3b")});
        dialog.start_download();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.progress->value() > 0, 20000);
        // How many layers follow is not known yet.
        QCOMPARE(dialog.progress_text->text(), QStringLiteral("pulling aabd4debf0c8 (layer 1)"));
        dialog.cancel_btn->click();
        // Cancelling answers at once: the line is logged and the buttons are back before the event
        // loop runs. The worker ends later and adds the FAILURE line, which is awaited next.
        QVERIFY(log_ends_with(dialog, QStringLiteral("Download canceled.")));
        QVERIFY(idle(dialog));
        QTRY_VERIFY_WITH_TIMEOUT(log_ends_with(dialog, FAILURE), 10000);
        QVERIFY(idle(dialog));
        // Emptied, saying where it stopped.
        const int reached = dialog.download->percent();
        QCOMPARE(dialog.progress->value(), 0);
        QCOMPARE(dialog.progress->text(), QStringLiteral("Cancelled at %1%").arg(reached));
        QVERIFY(reached > 0 && reached < 45); // 45% of the first layer, of a pull expected to be larger
        QCOMPARE(dialog.download->state(), Download::State::Cancelled);
        // The fake is a separate process writing its own log, so its note of the signal may arrive
        // after the dialog has settled.
        QTRY_VERIFY(fake.log_lines().contains(QStringLiteral("pull got SIGTERM")));
    }

    // A cancelled pull that ends while a newer one runs leaves the newer one's
    // buttons and bar alone, and still reports its end in the log.
    void restart_after_cancel()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
        DownloadManager dialog(QStringLiteral("llama3.2"), {QStringLiteral("3b")});
        dialog.start_download();
        QPointer<Download> first = dialog.download;
        // Waits for a real child process, so that the cancel has to end a running pull. Cancelling
        // before there is a child is tested separately.
        QTRY_VERIFY_WITH_TIMEOUT(first->worker() && first->worker()->has_process(), 20000);
        dialog.cancel_download();
        dialog.start_download();
        // The cancelled download may still be winding down, yet the same tag gets a new Download
        // instead of being joined to the old one.
        QVERIFY(dialog.download != first);
        QTRY_VERIFY_WITH_TIMEOUT(!first->is_running(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(paragraphs(dialog).contains(FAILURE), 10000);
        QVERIFY(!dialog.start_btn->isEnabled());
        QVERIFY(dialog.cancel_btn->isEnabled());
        dialog.cancel_download();
        // One FAILURE line comes from each of the two cancelled downloads, so the count shows that
        // neither end was lost or reported twice.
        QTRY_VERIFY_WITH_TIMEOUT(paragraphs(dialog).count(FAILURE) == 2, 10000);
        QVERIFY(idle(dialog));
    }

    void cancel_before_the_child_starts()
    {
        FakeOllama fake;
        DownloadWorker worker(QStringLiteral("llama3.2"), QStringLiteral("3b"));
        QSignalSpy status(&worker, &DownloadWorker::status);
        QSignalSpy finished(&worker, &DownloadWorker::finished);
        // The stop request comes before start() and must survive it. The worker still announces
        // the download and reports finished(false) exactly once, but launches no child.
        worker.stop();
        worker.start();
        QVERIFY(worker.wait(10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(status.first().first().toString(), QStringLiteral("Starting download: llama3.2:3b"));
        QVERIFY(fake.log_lines().isEmpty()); // no pull was started
    }

    // Starting a tag that is running brings its dialog forward instead of a second pull.
    void same_tag_brings_its_dialog_forward()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
        // Held by pointer so the dialog can be destroyed partway through the test while its pull
        // goes on.
        auto first = std::make_unique<DownloadManager>(QStringLiteral("qwen3"), QStringList{"8b"});
        first->start_download();
        QTRY_VERIFY_WITH_TIMEOUT(first->progress->value() > 0, 20000);
        DownloadManager second(QStringLiteral("qwen3"), {QStringLiteral("8b")});
        // Shown first so that its hiding can be seen; the first dialog was never shown, so its
        // becoming visible is also the work of start_download.
        second.show();
        QSignalSpy forward(&second, &DownloadManager::brought_forward);
        second.start_download();
        QCOMPARE(forward.size(), 1);
        QVERIFY(first->isVisible());
        QVERIFY(!second.isVisible()); // it had nothing of its own to show
        QCOMPARE(DownloadManager::dialog_for(first->download), first.get());
        QCOMPARE(fake.log_lines().count(QStringLiteral("pull qwen3:8b")), 1);

        // The dialog goes, its pull runs on; a new dialog takes the running pull over.
        QPointer<Download> running = first->download;
        first.reset();
        QVERIFY(running->is_running());
        DownloadManager third(QStringLiteral("qwen3"), {QStringLiteral("8b")});
        third.start_download();
        // With no dialog left for the running pull, the new one attaches to the same Download
        // object. The earlier "pulling" line appears in its log although it was written before
        // this dialog existed.
        QCOMPARE(third.download.data(), running.data());
        QVERIFY(paragraphs(third).contains(QStringLiteral("pulling aabd4debf0c8")));
        QVERIFY(third.cancel_btn->isEnabled());
        third.cancel_download();
        QTRY_VERIFY_WITH_TIMEOUT(!running->is_running(), 10000);
        QCOMPARE(fake.log_lines().count(QStringLiteral("pull qwen3:8b")), 1);
    }

    // A dialog made for a download shown in the panel, after its own dialog has gone.
    void showing_a_download_without_a_dialog()
    {
        FakeOllama fake;
        // Started through the registry, so no dialog exists at any point of the pull. The object
        // is still usable after the pull has ended, which lets a finished download be shown.
        Download *download = DownloadRegistry::instance().start(QStringLiteral("phi3"), QStringLiteral("3.8b"));
        QTRY_VERIFY_WITH_TIMEOUT(!download->is_running(), 20000);
        QPointer<DownloadManager> dialog = DownloadManager::show_download(download);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->download.data(), download);
        QCOMPARE(paragraphs(*dialog), download->log());
        QCOMPARE(dialog->progress->value(), 100);
        QVERIFY(idle(*dialog));
        // A second request returns the dialog already open for this download rather than making
        // another.
        QCOMPARE(DownloadManager::show_download(download), dialog.data());
        dialog->close(); // deleted on close
        // The deletion may wait for the event loop, so the QPointer is polled until it clears.
        QTRY_VERIFY(dialog.isNull());
    }
};

// Supplies main() with the application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestDownloadManager)
#include "tst_download_manager.moc"
