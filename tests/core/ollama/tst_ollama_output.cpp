// Reading the tool's output: lines, control sequences, percentages, the list table.
#include "core/ollama/ollama_output.h"

#include "support/ollama_recordings.h"

#include <QtTest>

namespace {

using Event = PullOutputReader::Event;

// Feeds one reader pieces of at most chunk bytes, so whatever it holds from a cut line or
// character must carry over to the next call. finish() then gives out a last line that had no
// terminator. The chunk must be above zero, or the loop would never move on.
QList<Event> read_in_chunks(const QByteArray &bytes, qsizetype chunk)
{
    PullOutputReader reader;
    QList<Event> events;
    for (qsizetype i = 0; i < bytes.size(); i += chunk)
        events += reader.feed(bytes.mid(i, chunk));
    events += reader.finish();
    return events;
}

// Keeps the log texts in order and leaves out the progress events between them.
QStringList logs_of(const QList<Event> &events)
{
    QStringList out;
    for (const Event &e : events)
        if (e.kind == Event::Kind::Log)
            out.append(e.text);
    return out;
}

// Keeps repeats, so a test can tell one report of 5 from three.
QList<int> progress_of(const QList<Event> &events)
{
    QList<int> out;
    for (const Event &e : events)
        if (e.kind == Event::Kind::Progress)
            out.append(e.value);
    return out;
}

// Being a QString, it lets the plain literals beside it be joined with +, which two bare literals
// cannot be.
const QString esc = QStringLiteral("\x1b");

} // namespace

// Lets QTest carry lists of this type in a table column. It has to stand outside any namespace and
// before the first use of the type in a column.
Q_DECLARE_METATYPE(InstalledModel)

class TestOllamaOutput : public QObject
{
    Q_OBJECT

private slots:
    // A terminator ends a line and does not open a new one, so "a\nb\n" is two lines, not three.
    // CR LF counts as one terminator, but CR CR as two with an empty line between.
    void splits_lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("lf") << "a\nb\n" << QStringList{"a", "b"};
        QTest::newRow("crlf") << "a\r\nb\r\n" << QStringList{"a", "b"};
        QTest::newRow("lone cr") << "10%\r20%\r30%" << QStringList{"10%", "20%", "30%"};
        QTest::newRow("mixed") << "a\rb\r\nc\nd" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("blank lines kept") << "a\n\n\nb" << QStringList{"a", "", "", "b"};
        QTest::newRow("cr cr is two lines") << "a\r\rb" << QStringList{"a", "", "b"};
        // Empty text has no lines at all, while a single terminator in the next row makes one
        // empty line.
        QTest::newRow("nothing") << "" << QStringList{};
        QTest::newRow("lone terminator") << "\n" << QStringList{""};
    }
    void splits_lines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(split_output_lines(text), lines);
        // The same text arriving one character at a time (a CR LF split over two pieces).
        LineSplitter splitter;
        // The splitter has to remember a CR across calls: in "a\r\nb" the LF arrives alone and
        // must not add an empty line.
        QStringList pieces;
        for (QChar c : text)
            pieces += splitter.feed(QString(c));
        // Only text without a terminator is left over, such as the "d" of the mixed row. After a
        // final newline there is none, and nothing may be added.
        if (auto rest = splitter.finish())
            pieces.append(*rest);
        QCOMPARE(pieces, lines);
    }

    // The number must be a word of its own with only blanks before the sign: "done 12 %" gives 12,
    // but "layer:45%" and "45.5%" give nothing, not 45 or 5.
    void percentage_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected"); // -1: no progress
        QTest::newRow("real layer line")
            << QStringLiteral("pulling 8eeb52dfb3bb:  45% ▕████████          ▏ 2.1 GB/4.7 GB   50 MB/s     52s") << 45;
        QTest::newRow("finished layer") << QStringLiteral("pulling 8eeb52dfb3bb: 100% ▕██████████████████▏ 4.7 GB") << 100;
        QTest::newRow("plain") << "downloading 7%" << 7;
        QTest::newRow("space before sign") << "done 12 %" << 12;
        QTest::newRow("several signs, first counts") << "a 10% b 20%" << 10;
        QTest::newRow("percent first") << "% 10" << -1;
        QTest::newRow("percent after blanks") << "   %" << -1;
        QTest::newRow("decimal") << "progress 45.5%" << -1;
        QTest::newRow("glued word") << "layer:45%" << -1;
        // A sign is kept. The value is -5 because -1 is this table's mark for no progress and
        // could not be told apart from it.
        QTest::newRow("signed") << "delta -5%" << -5;
        QTest::newRow("plus sign") << "x +7%" << 7;
        // The parser does not limit the value to 100; what to do with it is left to the reader of
        // the pull output.
        QTest::newRow("above 100") << "x 150%" << 150;
        QTest::newRow("no percent") << "pulling manifest" << -1;
        // Only ASCII digits count, even though Unicode classes these as digits too.
        QTest::newRow("non-ascii digits") << QStringLiteral("x ٤٥%") << -1;
    }
    void percentage()
    {
        QFETCH(QString, line);
        QFETCH(int, expected);
        const auto value = parse_pull_percentage(line);
        if (expected == -1)
            QVERIFY(!value.has_value());
        else
            QCOMPARE(value, std::optional<int>(expected));
    }

    // Cursor moves cut a line into segments, while erasing, colours and mode switches vanish
    // without a cut. The flag tells whether anything was removed.
    void terminal_line_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<bool>("had_controls");
        QTest::newRow("plain") << "success" << QStringList{"success"} << false;
        QTest::newRow("erase and sync marks")
            << esc + "[?2026h" + esc + "[?25lwriting manifest " + esc + "[K" + esc + "[?25h" + esc + "[?2026l"
            << QStringList{"writing manifest "} << true;
        // Three cursor moves, two up and one to the first column, make four segments. The two in
        // the middle are empty because nothing is printed between the moves.
        QTest::newRow("cursor moves split a glued redraw")
            << "success " + esc + "[K" + esc + "[?25h" + esc + "[?2026l" + esc + "[?2026h" + esc + "[?25l" + esc + "[A"
                   + esc + "[A" + esc + "[1Gpulling manifest " + esc + "[K"
            << QStringList{"success ", "", "", "pulling manifest "} << true;
        QTest::newRow("colours dropped") << esc + "[1;31mError" + esc + "[0m: x" << QStringList{"Error: x"} << true;
        // A title sequence runs up to the BEL, so its text has to go along with it.
        QTest::newRow("osc title dropped") << esc + "]0;title\aText" << QStringList{"Text"} << true;
        // The backspace is only dropped and does not rub out the "a" before it. Such characters
        // set the flag even without an escape sequence.
        QTest::newRow("stray controls dropped") << QStringLiteral("a\bb\x07") << QStringList{"ab"} << true;
        // An unfinished sequence is dropped to the end of the line, so no stray "[12" is shown.
        QTest::newRow("cut sequence at end") << "text" + esc + "[12" << QStringList{"text"} << true;
    }
    void terminal_line()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, segments);
        QFETCH(bool, had_controls);
        const TerminalLine parsed = parse_terminal_line(line);
        QCOMPARE(parsed.segments, segments);
        QCOMPARE(parsed.had_controls, had_controls);
    }

    void readable_text()
    {
        // Two rounds of a spinner drawn and erased, with the message glued to the last sequence.
        // Only the message may remain.
        const QString rm_stderr = esc + "[?25l⠋ " + esc + "[K" + esc + "[1G" + esc + "[K" + esc + "[?25h" + esc
                                  + "[?25l⠋ " + esc + "[K" + esc + "[1G" + esc + "[K" + esc
                                  + "[?25hError: model 'foo' not found\n";
        QCOMPARE(readable_terminal_text(rm_stderr), QStringLiteral("Error: model 'foo' not found"));
        // The empty line goes and the repeated "b" is kept once.
        QCOMPARE(readable_terminal_text(QStringLiteral("a\r\n\r\nb\nb\n")), QStringLiteral("a\nb"));
    }

    // The recorded real-format pull read whole and in small pieces, which cut
    // escape sequences and multi-byte characters apart.
    void pull_recording_data()
    {
        QTest::addColumn<int>("chunk");
        // A size of 1 cuts at every possible place. The largest, 1,048,576 bytes, is also the one
        // that pull_recording() compares the others with.
        for (int chunk : {1, 2, 3, 7, 64, 1 << 20})
            QTest::addRow("chunk %d", chunk) << chunk;
    }
    void pull_recording()
    {
        QFETCH(int, chunk);
        const QList<Event> events = read_in_chunks(ollama_recording("pull_success.stderr"), chunk);
        const QStringList logs = logs_of(events);
        for (const QString &line : logs) {
            QVERIFY2(!line.contains(u'\x1b'), qPrintable(line));
            // U+280B is the spinner sign seen in readable_text(); none of its redraws may reach
            // the log.
            QVERIFY2(!line.contains(QChar(0x280b)), qPrintable(line));
            QVERIFY2(logs.count(line) == 1, qPrintable(line)); // each redraw adds nothing already logged
        }
        const QStringList expected_start{
            QStringLiteral("pulling manifest"),
            QStringLiteral("pulling aabd4debf0c8:   0% ▕                  ▏ 0 B/1.1 GB   50 MB/s     22s"),
        };
        QCOMPARE(logs.mid(0, 2), expected_start);
        QCOMPARE(logs.mid(logs.size() - 3),
                 (QStringList{"verifying sha256 digest", "writing manifest", "success"}));
        // Fourteen lines in all, of which the first two and the last three are checked above by
        // their text.
        QCOMPARE(logs.size(), 2 + 6 + 3 + 3);
        // The bar follows the downloading layer and never jumps to 100 from the
        // finished layers that reprint 100% in every redraw.
        QCOMPARE(progress_of(events), (QList<int>{0, 6, 22, 44, 67, 90}));
        // Compares whole event lists, so kind, text, value and order must not depend on how the
        // bytes were cut.
        QCOMPARE(read_in_chunks(ollama_recording("pull_success.stderr"), 1 << 20), events);
    }

    void pull_unknown_tag()
    {
        // Pieces of five bytes cut the sequences here too. An error brings no progress event, so
        // the bar stays where it was.
        const QList<Event> events = read_in_chunks(ollama_recording("pull_unknown_tag.stderr"), 5);
        QCOMPARE(logs_of(events),
                 (QStringList{"pulling manifest", "Error: pull model manifest: file does not exist"}));
        QVERIFY(progress_of(events).isEmpty());
    }

    // Output without terminal redraws follows the plain line rule.
    void plain_output_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("logs");
        QTest::addColumn<QList<int>>("progress");
        QTest::newRow("carriage returns")
            << QByteArray("downloading 10%\rdownloading 20%\r\ndone\n")
            << QStringList{"downloading 10%", "downloading 20%", "done"} << QList<int>{10, 20};
        // A line of blanks is logged as an empty one, and the rule against repeats does not apply
        // to empty lines: both stay.
        QTest::newRow("blank lines are logged") << QByteArray("a\n\n  \nb\n") << QStringList{"a", "", "", "b"}
                                                << QList<int>{};
        // Only the log drops a repeat, and only directly after the same line. Each of the three
        // "same 5%" lines still reports progress, which gives 5 three times but two log entries.
        QTest::newRow("repeat of the last line dropped")
            << QByteArray("same 5%\nsame 5%\nother\nsame 5%\n")
            << QStringList{"same 5%", "other", "same 5%"} << QList<int>{5, 5, 5};
        // Exactly 100 is held back, as finished layers print it while others still load; 150
        // passes through unchanged.
        QTest::newRow("100 never moves the bar") << QByteArray("layer 100%\nlayer 150%\n")
                                                 << QStringList{"layer 100%", "layer 150%"} << QList<int>{150};
        QTest::newRow("last line without terminator") << QByteArray("x 3%") << QStringList{"x 3%"}
                                                      << QList<int>{3};
        // The bad byte becomes U+FFFD and the rest of the line is read as usual, percentage
        // included.
        QTest::newRow("invalid utf-8 still read") << QByteArray("bad \xff byte 4%\n")
                                                  << QStringList{QStringLiteral("bad \ufffd byte 4%")}
                                                  << QList<int>{4};
    }
    void plain_output()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, logs);
        QFETCH(QList<int>, progress);
        // One byte at a time is the hardest case, as it splits each CR LF.
        const QList<Event> events = read_in_chunks(bytes, 1);
        QCOMPARE(logs_of(events), logs);
        QCOMPARE(progress_of(events), progress);
    }

    void list_output_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QList<InstalledModel>>("models");
        // The ID column is read past and not kept. Sizes may be two words or a lone "-", and the
        // age is all the words that remain, so columns cannot be found by counting words alone.
        QTest::newRow("real padded table")
            << QStringLiteral("NAME                       ID              SIZE      MODIFIED    \n"
                              "llama3.2:latest            a80c4f17acd5    2.0 GB    3 weeks ago    \n"
                              "all-minilm:latest          1b226e2802db    45 MB     About a minute ago    \n"
                              "qwen3:14b                  bdbd181c33f2    9.3 GB    Never    \n"
                              "gpt-oss:120b-cloud         569662207105    -         2 days ago    \n")
            << QList<InstalledModel>{{"llama3.2:latest", "2.0 GB", "3 weeks ago"},
                                     {"all-minilm:latest", "45 MB", "About a minute ago"},
                                     {"qwen3:14b", "9.3 GB", "Never"},
                                     {"gpt-oss:120b-cloud", "-", "2 days ago"}};
        // Here the unit is part of the number's word, so the "5" after it belongs to the age and
        // not to the size.
        QTest::newRow("glued sizes")
            << QStringLiteral("NAME ID SIZE MODIFIED\nmistral:7b 61e88e884507 4.1GB 5 days ago\n")
            << QList<InstalledModel>{{"mistral:7b", "4.1GB", "5 days ago"}};
        QTest::newRow("three fields") << QStringLiteral("NAME ID SIZE\nphi:latest e2fd6321a5fe 1.6GB\n")
                                      << QList<InstalledModel>{{"phi:latest", "1.6GB", "Unknown"}};
        // The unit must join the size and not be taken for an age, which stays "Unknown".
        QTest::newRow("size words without time")
            << QStringLiteral("NAME ID SIZE\nphi:latest e2fd6321a5fe 1.6 GB\n")
            << QList<InstalledModel>{{"phi:latest", "1.6 GB", "Unknown"}};
        // Lines with fewer than three fields give no model and do not stop the ones after them.
        // The CR at the line end must not stick to "now".
        QTest::newRow("short lines skipped")
            << QStringLiteral("NAME ID SIZE MODIFIED\nonly-name\nname id\r\nok:1b abc 1 GB now\r\n")
            << QList<InstalledModel>{{"ok:1b", "1 GB", "now"}};
        QTest::newRow("header only") << QStringLiteral("NAME    ID    SIZE    MODIFIED    \n")
                                     << QList<InstalledModel>{};
        QTest::newRow("nothing") << QString() << QList<InstalledModel>{};
        // The header is not simply the first line of the text: the blank lines before it must not
        // make it count as a model.
        QTest::newRow("blank lines around")
            << QStringLiteral("\n\nNAME ID SIZE MODIFIED\n\nx:1b id 1 MB now\n\n")
            << QList<InstalledModel>{{"x:1b", "1 MB", "now"}};
    }
    void list_output()
    {
        QFETCH(QString, output);
        QFETCH(QList<InstalledModel>, models);
        QCOMPARE(parse_list_output(output), models);
    }
};


QTEST_GUILESS_MAIN(TestOllamaOutput)
#include "tst_ollama_output.moc"
