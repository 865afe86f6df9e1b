// Following a pull from its output: overall progress over all layers, the
// compact log, sizes and rates.
#include "core/ollama/ollama_pull.h"

#include "support/ollama_recordings.h"

#include <QtTest>

namespace {

using Change = PullTracker::LogChange;

// The log as a reader of the changes shows it at the end.
QStringList apply(QStringList log, QHash<int, int> &live, const QList<Change> &changes)
{
    for (const Change &change : changes) {
        if (change.kind == Change::Kind::Append) {
            if (change.live_id >= 0)
                live.insert(change.live_id, int(log.size()));
            log.append(change.text);
        } else {
            log[live.value(change.live_id)] = change.text;
        }
    }
    return log;
}

// Feeds bytes in chunks; returns the percentages seen after each chunk and the final log.
struct Fed
{
    QList<int> percents;
    QList<qint64> done; // bytes done after each chunk
    QStringList log;
};

Fed feed_in_chunks(PullTracker &tracker, const QByteArray &bytes, qsizetype chunk)
{
    Fed fed;
    QHash<int, int> live;
    for (qsizetype i = 0; i < bytes.size(); i += chunk) {
        fed.log = apply(fed.log, live, tracker.feed(bytes.mid(i, chunk)));
        fed.percents.append(tracker.percent());
        fed.done.append(tracker.bytes_done());
    }
    fed.log = apply(fed.log, live, tracker.finish());
    return fed;
}

// One redraw of the tool: the cursor goes up over the block and rewrites it.
QByteArray redraw(const QStringList &lines, int previous_lines)
{
    QByteArray out = "\x1b[?25l";
    for (int i = 1; i < previous_lines; ++i)
        out += "\x1b[A";
    out += "\x1b[1G";
    QStringList drawn;
    for (const QString &line : lines)
        drawn.append(line + QStringLiteral("\x1b[K"));
    out += drawn.join(u'\n').toUtf8();
    // The block's last line ends when the next redraw moves the cursor; here it
    // ends at once.
    out += "\x1b[?25h\n";
    return out;
}

QByteArray redraws(const QList<QStringList> &frames)
{
    QByteArray out;
    int previous = 0;
    for (const QStringList &frame : frames) {
        out += redraw(frame, previous);
        previous = int(frame.size());
    }
    return out;
}

} // namespace

class TestOllamaPull : public QObject
{
    Q_OBJECT

private slots:
    void byte_sizes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("gigabytes") << "1.1 GB" << qint64(1'100'000'000);
        QTest::newRow("megabytes") << "502.8 MB" << qint64(502'800'000);
        QTest::newRow("bytes") << "387 B" << qint64(387);
        QTest::newRow("no space") << "1.6GB" << qint64(1'600'000'000);
        QTest::newRow("binary") << "2 KiB" << qint64(2048);
        QTest::newRow("dash") << "-" << qint64(-1);
        QTest::newRow("words") << "about 2 GB" << qint64(-1);
    }
    void byte_sizes()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        QCOMPARE(parse_byte_size(text).value_or(-1), bytes);
    }

    void human_texts()
    {
        QCOMPARE(human_bytes(1'117'322'599), QStringLiteral("1.1 GB"));
        QCOMPARE(human_bytes(387), QStringLiteral("387 B"));
        QCOMPARE(human_duration(12), QStringLiteral("12 s"));
        QCOMPARE(human_duration(200), QStringLiteral("3 min 20 s"));
        QCOMPARE(human_duration(7500), QStringLiteral("2 h 5 min"));
    }

    // The bar over a pull: rows of redraw frames and the percentage after each frame.
    void overall_progress_data()
    {
        QTest::addColumn<QList<QStringList>>("frames");
        QTest::addColumn<QList<int>>("percents");
        QTest::addColumn<QString>("activity");
        QTest::newRow("layer changes: bytes of both layers together")
            << QList<QStringList>{{"pulling manifest"},
                                  {"pulling manifest", "pulling aaaa: 50% ▕██  ▏ 500 MB/1.0 GB  50 MB/s  10s"},
                                  {"pulling manifest", "pulling aaaa: 100% ▕████▏ 1.0 GB",
                                   "pulling bbbb: 0% ▕    ▏ 0 B/1.0 GB"},
                                  {"pulling manifest", "pulling aaaa: 100% ▕████▏ 1.0 GB",
                                   "pulling bbbb: 50% ▕██  ▏ 500 MB/1.0 GB  50 MB/s  10s"}}
            << QList<int>{0, 50, 50, 75} << "pulling bbbb (layer 2)";
        QTest::newRow("reprinted 100% of finished layers gives no 100")
            << QList<QStringList>{{"pulling aaaa: 100% ▕████▏ 1.0 GB"},
                                  {"pulling aaaa: 100% ▕████▏ 1.0 GB", "pulling bbbb: 100% ▕████▏ 387 B"},
                                  {"pulling aaaa: 100% ▕████▏ 1.0 GB", "pulling bbbb: 100% ▕████▏ 387 B",
                                   "verifying sha256 digest"}}
            << QList<int>{99, 99, 99} << "verifying sha256 digest";
        QTest::newRow("no sizes reported: the layers' percentages")
            << QList<QStringList>{{"pulling aaaa: 40%"}, {"pulling aaaa: 80%"},
                                  {"pulling aaaa: 100%", "pulling bbbb: 10%"},
                                  {"pulling aaaa: 100%", "pulling bbbb: 90%"}}
            << QList<int>{40, 80, 80, 95} << "pulling bbbb (layer 2)";
        QTest::newRow("a large layer showing up late never pulls the bar back")
            << QList<QStringList>{{"pulling aaaa: 100% ▕████▏ 100 MB"},
                                  {"pulling aaaa: 100% ▕████▏ 100 MB", "pulling bbbb: 1% ▕    ▏ 9 MB/900 MB"}}
            << QList<int>{99, 99} << "pulling bbbb (layer 2)";
    }
    void overall_progress()
    {
        QFETCH(QList<QStringList>, frames);
        QFETCH(QList<int>, percents);
        QFETCH(QString, activity);
        PullTracker tracker;
        QList<int> seen;
        int previous = 0;
        for (const QStringList &frame : frames) {
            tracker.feed(redraw(frame, previous));
            // The tool's next redraw begins: the frame before it has been read whole.
            tracker.feed(redraw({frame.first()}, int(frame.size())));
            previous = 1;
            seen.append(tracker.percent());
        }
        QCOMPARE(seen, percents);
        QCOMPARE(tracker.activity(), activity);
        tracker.mark_succeeded();
        QCOMPARE(tracker.percent(), 100);
    }

    // The recorded two-layer pull: the bar never goes backwards, ends below 100
    // until the caller knows the exit status, and the log stays short.
    void recorded_two_layer_pull_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<qint64>("expected"); // the catalogue's size for the tag; 0 unknown
        QTest::newRow("byte by byte") << 1 << qint64(0);
        QTest::newRow("small pieces") << 97 << qint64(0);
        QTest::newRow("at once") << (1 << 20) << qint64(0);
        QTest::newRow("byte by byte, size known") << 1 << qint64(2'300'000'000);
        QTest::newRow("small pieces, size known") << 97 << qint64(2'300'000'000);
    }
    void recorded_two_layer_pull()
    {
        QFETCH(int, chunk);
        QFETCH(qint64, expected);
        PullTracker tracker;
        tracker.set_expected_total(expected);
        const Fed fed = feed_in_chunks(tracker, ollama_recording("pull_two_layers.stderr"), chunk);
        for (qsizetype i = 1; i < fed.percents.size(); ++i)
            QVERIFY2(fed.percents.at(i) >= fed.percents.at(i - 1), qPrintable(QString::number(i)));
        QCOMPARE(fed.percents.last(), 99);
        if (chunk < 1000 && expected == 0)
            QVERIFY(fed.percents.contains(45)); // the first layer at 44%, the only one reported yet
        if (expected > 0) {
            // The bar follows the bytes over the whole pull: half way after the
            // first layer, and never at 99% while bytes still come.
            for (qsizetype i = 1; i < fed.done.size(); ++i) {
                if (fed.done.at(i) > fed.done.at(i - 1))
                    QVERIFY2(fed.percents.at(i) < 99, qPrintable(QStringLiteral("%1: %2% at %3 bytes")
                                                                     .arg(i)
                                                                     .arg(fed.percents.at(i))
                                                                     .arg(fed.done.at(i))));
                if (fed.done.at(i) == qint64(1'100'000'000))
                    QCOMPARE(fed.percents.at(i), 47); // 1.1 of 2.3 GB expected
            }
        }
        QVERIFY(tracker.layers_complete());
        QCOMPARE(tracker.layer_count(), 5);
        QCOMPARE(tracker.bytes_total(), qint64(2'200'001'635)); // 1.1 GB twice, 387 B, 1.1 KB, 148 B
        QCOMPARE(fed.log,
                 (QStringList{"pulling manifest",
                              "pulling aabd4debf0c8", "    100% 1.1 GB",
                              "pulling c5ad996bda6e", "    100% 1.1 GB",
                              "pulling 369ca498f347", "    100% 387 B",
                              "pulling 6e4c38e1172f", "    100% 1.1 KB",
                              "pulling f4d24e9138dd", "    100% 148 B",
                              "verifying sha256 digest", "writing manifest", "success"}));
        for (const QString &line : fed.log)
            QVERIFY2(!line.contains(u'\x1b') && !line.contains(QChar(0x2588)), qPrintable(line));
    }

    // A live line is updated in place, never appended again.
    void live_lines_update_in_place()
    {
        PullTracker tracker;
        QList<Change> changes = tracker.feed(redraws({{"pulling manifest", "pulling aaaa: 10% 100 MB/1.0 GB"},
                                                      {"pulling manifest", "pulling aaaa: 10% 100 MB/1.0 GB"},
                                                      {"pulling manifest", "pulling aaaa: 20% 200 MB/1.0 GB"}}));
        QCOMPARE(changes,
                 (QList<Change>{{Change::Kind::Append, -1, "pulling manifest"},
                                {Change::Kind::Append, -1, "pulling aaaa"},
                                {Change::Kind::Append, 0, QString()},
                                {Change::Kind::Update, 0, "    10% 100 MB/1.0 GB"},
                                {Change::Kind::Update, 0, "    20% 200 MB/1.0 GB"}}));
        QCOMPARE(tracker.percent(), 10); // the last redraw counts once the next begins
        tracker.finish();
        QCOMPARE(tracker.percent(), 20);
        QCOMPARE(tracker.bytes_done(), qint64(200'000'000));
    }

    void unknown_tag_error()
    {
        PullTracker tracker;
        const Fed fed = feed_in_chunks(tracker, ollama_recording("pull_unknown_tag.stderr"), 7);
        QCOMPARE(fed.log, (QStringList{"pulling manifest", "Error: pull model manifest: file does not exist"}));
        QCOMPARE(tracker.first_error(), QStringLiteral("Error: pull model manifest: file does not exist"));
        QCOMPARE(tracker.percent(), 0);
    }

    void rate_and_time_left()
    {
        RateMeter meter;
        QCOMPARE(meter.bytes_per_second(), 0.0);
        QCOMPARE(meter.seconds_left(1000), qint64(-1));
        meter.add(0, 0);
        meter.add(1000, 50'000'000);
        meter.add(2000, 100'000'000);
        QCOMPARE(meter.bytes_per_second(), 50'000'000.0);
        QCOMPARE(meter.seconds_left(500'000'000), qint64(10));
        // Only the last few seconds count.
        meter.add(20'000, 100'000'000);
        meter.add(21'000, 110'000'000);
        QCOMPARE(meter.bytes_per_second(), 10'000'000.0);
    }
};

QTEST_MAIN(TestOllamaPull)
#include "tst_ollama_pull.moc"
