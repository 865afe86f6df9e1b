// The application's downloads against the fake `ollama`: a pull runs to its
// end whoever watches it, a tag is never pulled twice at once, cancel, retry,
// and cancelling everything at quit.
#include "core/ollama/ollama_downloads.h"
#include "core/ollama/ollama_installed.h"
#include "fake_ollama/fake_ollama.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Tells only that the pull is over, not how, so the tests check state() after waiting on it.
bool ended(const Download *download)
{
    return !download->is_running();
}

} // namespace

// Runs pulls through a DownloadRegistry, which hands out Download pointers that the tests only
// borrow. FakeOllama is made first in each test and so is destroyed last, after the registry whose
// processes use it. The QTRY waits run the event loop, without which no output or end of a process
// would be delivered. Tests that need a pull to stay alive set FAKE_OLLAMA_PULL_HANG.
class TestOllamaDownloads : public QObject
{
    Q_OBJECT

private slots:
    void pull_succeeds_with_a_compact_log()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_PULL_LAYERS", QStringLiteral("2"));
        DownloadRegistry registry;
        // Attached before the start, so the end of the pull cannot be missed.
        QSignalSpy ended_spy(&registry, &DownloadRegistry::download_ended);
        Download *download = registry.start(QStringLiteral("llama3.2"), QStringLiteral("3b"));
        QCOMPARE(registry.running_count(), 1);
        QList<int> percents;
        connect(download, &Download::progressed, this, [&] { percents.append(download->percent()); });
        QTRY_VERIFY_WITH_TIMEOUT(ended(download), 30000);
        QCOMPARE(download->state(), Download::State::Succeeded);
        QCOMPARE(download->percent(), 100);
        QCOMPARE(ended_spy.size(), 1);
        // The signal's second argument says whether the pull succeeded.
        QCOMPARE(ended_spy.first().at(1).toBool(), true);
        // Starts at 1 to compare each value with the one before. Equal neighbours are fine; a
        // drop, for instance when the second layer begins, is not.
        for (qsizetype i = 1; i < percents.size(); ++i)
            QVERIFY(percents.at(i) >= percents.at(i - 1));
        // Starting line, manifest, a start and a live line per layer, three phases, the end.
        const QStringList &log = download->log();
        QCOMPARE(log.first(), QStringLiteral("Starting download: llama3.2:3b"));
        QCOMPARE(log.last(), QStringLiteral("\u2705 Download completed successfully."));
        // Adds up to 16 lines, with five for each of the two layers set above. A log that kept
        // every redraw would be longer.
        QCOMPARE(log.size(), 1 + 1 + 2 * 5 + 3 + 1);
        QCOMPARE(download->activity(), QStringLiteral("Completed"));
        QCOMPARE(download->bytes_total(), download->bytes_done());
        QCOMPARE(registry.running_count(), 0);
    }

    void a_running_tag_is_not_pulled_twice()
    {
        FakeOllama fake;
        // Keeps the first pull running, so the second start is sure to meet it.
        fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
        DownloadRegistry registry;
        Download *first = registry.start(QStringLiteral("llama3.2"), QStringLiteral("3b"));
        QCOMPARE(registry.start(QStringLiteral("llama3.2"), QStringLiteral("3b")), first);
        QCOMPARE(registry.find_running(QStringLiteral("llama3.2"), QStringLiteral("3b")), first);
        // The tag is part of what identifies a pull: another tag of the same model gets a download
        // of its own.
        Download *other = registry.start(QStringLiteral("llama3.2"), QStringLiteral("1b"));
        QVERIFY(other != first);
        QCOMPARE(registry.running_count(), 2);
        // Progress on both shows that both tools have started. Only then does a count of one in
        // the fake's log prove that the repeated start ran no second process.
        QTRY_VERIFY_WITH_TIMEOUT(first->percent() > 0 && other->percent() > 0, 30000);
        QCOMPARE(fake.log_lines().count(QStringLiteral("pull llama3.2:3b")), 1);
        registry.cancel_all();
        QTRY_VERIFY_WITH_TIMEOUT(ended(first) && ended(other), 10000);
    }

    void cancel_then_retry()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
        DownloadRegistry registry;
        Download *download = registry.start(QStringLiteral("llama3.2"), QStringLiteral("3b"));
        QTRY_VERIFY_WITH_TIMEOUT(download->percent() >= 40, 30000); // held half way
        download->cancel();
        // Checked with no wait after cancel(), so the line must be logged by the call itself and
        // not when the process ends.
        QVERIFY(download->log().contains(QStringLiteral("Download canceled.")));
        QVERIFY(download->is_cancelling());
        // While the cancelled pull ends, the tag counts as free again.
        QVERIFY(!registry.find_running(QStringLiteral("llama3.2"), QStringLiteral("3b")));
        QTRY_VERIFY_WITH_TIMEOUT(ended(download), 10000);
        QCOMPARE(download->state(), Download::State::Cancelled);
        QCOMPARE(download->activity(), QStringLiteral("Cancelled"));
        // The closing log line is the one for a failure; only state() and activity() tell a
        // cancelled pull from a failed one.
        QCOMPARE(download->log().last(), QStringLiteral("\u274c Download failed."));
        QVERIFY(fake.log_lines().contains(QStringLiteral("pull got SIGTERM")));

        // Lets the next process run to its end; the held one has already gone.
        fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("0"));
        // Marks where the old log ends. A retry adds to the log instead of clearing it, so the new
        // starting line must sit at exactly this index.
        const qsizetype before = download->log().size();
        // A retry reuses the same object, so pointers held elsewhere stay good and the registry
        // still lists one download. The percentage goes back from 40 or more to 0.
        QCOMPARE(registry.retry(download), download);
        QVERIFY(download->is_running());
        QCOMPARE(download->percent(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ended(download), 30000);
        QCOMPARE(download->state(), Download::State::Succeeded);
        QCOMPARE(download->log().at(before), QStringLiteral("Starting download: llama3.2:3b"));
        QCOMPARE(registry.downloads().size(), 1);
    }

    void failure_reads_as_stopped()
    {
        FakeOllama fake;
        DownloadRegistry registry;
        // The fake refuses this tag, and the tool's own error line must end up in the activity
        // text.
        Download *download = registry.start(QStringLiteral("llama3.2"), QStringLiteral("nosuchtag"));
        QTRY_VERIFY_WITH_TIMEOUT(ended(download), 30000);
        QCOMPARE(download->state(), Download::State::Failed);
        QCOMPARE(download->activity(), QStringLiteral("Failed: Error: pull model manifest: file does not exist"));
        QCOMPARE(download->percent(), 0);
        QCOMPARE(download->state_text(), QStringLiteral("Failed"));
    }

    void cancel_all_stops_every_pull()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_PULL_HANG", QStringLiteral("1"));
        // Held by pointer so that the test can destroy the registry while the fake still exists.
        auto registry = std::make_unique<DownloadRegistry>();
        Download *a = registry->start(QStringLiteral("llama3.2"), QStringLiteral("3b"));
        Download *b = registry->start(QStringLiteral("qwen3"), QStringLiteral("8b"));
        // Both pulls have drawn progress, so they answer a terminate.
        QTRY_VERIFY_WITH_TIMEOUT(a->percent() > 0 && b->percent() > 0, 30000);
        registry->cancel_all();
        // Each pull logs its own signal, so a count of two means that neither was passed over.
        QTRY_VERIFY_WITH_TIMEOUT(fake.log_lines().count(QStringLiteral("pull got SIGTERM")) == 2, 10000);
        // Destroying the registry while pulls end leaves no running thread behind.
        registry->start(QStringLiteral("phi3"), QStringLiteral("3.8b"));
        registry.reset();
    }

    // Both the verb and the last pronoun follow the count: "are ... them" for two, "is ... it" for
    // one.
    void quit_question()
    {
        QCOMPARE(quit_with_downloads_question(2), QStringLiteral("2 downloads are running. Quit and cancel them?"));
        QCOMPARE(quit_with_downloads_question(1), QStringLiteral("1 download is running. Quit and cancel it?"));
    }

    // A successful pull lists the installed models again for everyone.
    void installed_models_follow_pulls()
    {
        FakeOllama fake;
        fake.set("FAKE_OLLAMA_MODELS_FILE", fake.write_file(QStringLiteral("models.txt"), "llama3.2:latest|a|2.0 GB|now\n"));
        // One instance is shared by the whole process, so the test refreshes it first and does not
        // rely on what it held before.
        InstalledModels &installed = InstalledModels::instance();
        QSignalSpy changed(&installed, &InstalledModels::changed);
        installed.refresh();
        // The refresh works in the background, so its result has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(installed.references().contains(QStringLiteral("llama3.2:latest")), 30000);
        QVERIFY(installed.tags_of(QStringLiteral("qwen3")).isEmpty());
        DownloadRegistry registry;
        Download *download = registry.start(QStringLiteral("qwen3"), QStringLiteral("8b"));
        QTRY_VERIFY_WITH_TIMEOUT(ended(download), 30000);
        // The test asks for no second refresh: the finished pull must cause it. That happens after
        // the download has ended, hence another wait.
        QTRY_COMPARE_WITH_TIMEOUT(installed.tags_of(QStringLiteral("qwen3")), QSet<QString>{QStringLiteral("8b")}, 30000);
        QCOMPARE(installed.tags_of(QStringLiteral("llama3.2")), QSet<QString>{QStringLiteral("latest")});
    }
};

QTEST_GUILESS_MAIN(TestOllamaDownloads)
#include "tst_ollama_downloads.moc"
