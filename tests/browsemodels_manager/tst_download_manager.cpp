// The download dialog and its worker, run against the fake `ollama`.
#include "browsemodels_manager/download_manager.h"
#include "fake_ollama/fake_ollama.h"
#include "utils/screen_manager.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

namespace {

QStringList paragraphs(const DownloadManager &dialog)
{
    QStringList out;
    for (QTextBlock block = dialog.log->document()->begin(); block.isValid(); block = block.next())
        out.append(block.text());
    return out;
}

const QString SUCCESS = QStringLiteral("\u2705 Download completed successfully.");
const QString FAILURE = QStringLiteral("\u274c Download failed.");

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

class TestDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void dialog_at_opening_data()
    {
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("sizes") << QStringList{"1.5b", "7b", "671b"} << QStringList{"1.5b", "7b", "671b"};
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
        QVERIFY(dialog.worker.isNull());
    }

    // A share of the available area, with its minimum, centred in it.
    void dialog_geometry_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("large screen") << QRect(0, 0, 1920, 1040) << QRect(672, 364, 576, 312);
        QTest::newRow("minimum wins") << QRect(0, 0, 1000, 600) << QRect(325, 175, 350, 250);
        QTest::newRow("area offset") << QRect(100, 30, 1000, 1000) << QRect(425, 380, 350, 300);
    }
    void dialog_geometry()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, geometry);
        ScreenManager::set_screen_override(available, available);
        DownloadManager dialog(QStringLiteral("m"), {QStringLiteral("1b")});
        ScreenManager::set_screen_override(std::nullopt, std::nullopt);
        QCOMPARE(dialog.geometry(), geometry);
    }

    void progress_values_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<int>("shown");
        QTest::newRow("in range") << QList<int>{10, 55} << 55;
        QTest::newRow("bounds") << QList<int>{100, 0} << 0;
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
        QVERIFY(!dialog.start_btn->isEnabled());
        QVERIFY(dialog.cancel_btn->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog), 20000);
        const QStringList lines = paragraphs(dialog);
        QCOMPARE(lines.first(), QStringLiteral("Starting download: deepseek-r1:1.5b"));
        QCOMPARE(lines.last(), SUCCESS);
        QVERIFY(lines.contains(QStringLiteral("pulling manifest")));
        QVERIFY(lines.contains(QStringLiteral("success")));
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(u'\x1b'), qPrintable(line));
            QVERIFY2(lines.count(line) == 1, qPrintable(line)); // no repeats of the redraws
        }
        QCOMPARE(dialog.progress->value(), 100);
        QCOMPARE(fake.log_lines(), QStringList{QStringLiteral("pull deepseek-r1:1.5b")});

        // A second download keeps the earlier lines and starts from the bar's last value.
        dialog.size_combo->setCurrentIndex(1);
        QSignalSpy progress(dialog.worker.data(), &DownloadWorker::progress);
        dialog.start_btn->click();
        QVERIFY(dialog.worker);
        QSignalSpy second_progress(dialog.worker.data(), &DownloadWorker::progress);
        QCOMPARE(dialog.progress->value(), 100);
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog), 20000);
        const QStringList both = paragraphs(dialog);
        QCOMPARE(both.mid(0, lines.size()), lines);
        QCOMPARE(both.at(lines.size()), QStringLiteral("Starting download: deepseek-r1:7b"));
        QCOMPARE(both.last(), SUCCESS);
        QCOMPARE(dialog.workers().size(), 2);
    }

    void pull_fails_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QStringList>("tail");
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
    }

    void cancel_stops_the_pull()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
        DownloadManager dialog(QStringLiteral("llama3.2"), {QStringLiteral("3b")});
        dialog.start_download();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.progress->value() > 0, 20000);
        QVERIFY(dialog.worker->has_process());
        dialog.cancel_btn->click();
        QVERIFY(log_ends_with(dialog, QStringLiteral("Download canceled.")));
        QVERIFY(idle(dialog));
        QTRY_VERIFY_WITH_TIMEOUT(log_ends_with(dialog, FAILURE), 10000);
        QVERIFY(idle(dialog));
        QTRY_VERIFY(fake.log_lines().contains(QStringLiteral("pull got SIGTERM")));
        QVERIFY(dialog.worker->wait(5000));
        QVERIFY(!dialog.worker->has_process());
    }

    // A cancelled pull that ends while a newer one runs leaves the newer one's
    // buttons and bar alone.
    void restart_after_cancel()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
        DownloadManager dialog(QStringLiteral("llama3.2"), {QStringLiteral("3b")});
        dialog.start_download();
        QPointer<DownloadWorker> first = dialog.worker;
        QTRY_VERIFY_WITH_TIMEOUT(first->has_process(), 20000);
        dialog.cancel_download();
        dialog.start_download();
        QVERIFY(dialog.worker != first);
        QVERIFY(first->wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(paragraphs(dialog).contains(FAILURE), 10000);
        QVERIFY(!dialog.start_btn->isEnabled());
        QVERIFY(dialog.cancel_btn->isEnabled());
        dialog.cancel_download();
        QTRY_VERIFY_WITH_TIMEOUT(paragraphs(dialog).count(FAILURE) == 2, 10000);
        QVERIFY(idle(dialog));
    }

    void cancel_before_the_child_starts()
    {
        FakeOllama fake;
        DownloadWorker worker(QStringLiteral("llama3.2"), QStringLiteral("3b"));
        QSignalSpy status(&worker, &DownloadWorker::status);
        QSignalSpy finished(&worker, &DownloadWorker::finished);
        worker.stop();
        worker.start();
        QVERIFY(worker.wait(10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(status.first().first().toString(), QStringLiteral("Starting download: llama3.2:3b"));
        QVERIFY(fake.log_lines().isEmpty()); // no pull was started
    }

    void stopping_everything_ends_children_and_workers()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
        auto dialog = std::make_unique<DownloadManager>(QStringLiteral("llama3.2"), QStringList{"3b"});
        dialog->start_download();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->progress->value() == 44, 20000);
        dialog->stop_all_downloads();
        QVERIFY(dialog->worker->isFinished());
        QVERIFY(fake.log_lines().contains(QStringLiteral("pull got SIGTERM")));
        // Destroying the dialog while a pull runs stops it and leaves no running thread behind.
        dialog->start_download();
        QTRY_VERIFY_WITH_TIMEOUT(paragraphs(*dialog).count(QStringLiteral("pulling manifest")) == 2, 20000);
        QPointer<DownloadWorker> running = dialog->worker;
        dialog.reset();
        QVERIFY(running.isNull());
        QCOMPARE(fake.log_lines().count(QStringLiteral("pull got SIGTERM")), 2);
    }
};

QTEST_MAIN(TestDownloadManager)
#include "tst_download_manager.moc"
