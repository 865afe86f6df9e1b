/*
 * Turns the raw text of the command-line tool into lines, log events and model entries.
 * LineSplitter cuts the text at line ends, parse_terminal_line takes the escape sequences out of
 * one line, and the text helpers build on these two. PullOutputReader sends each piece of bytes
 * through its decoder, the splitter and the terminal parser, then decides for each text whether it
 * is new enough to log or report. Pieces must be fed in the order they were written, with finish()
 * last, because all these stages carry state from one call to the next.
 */
#include "core/ollama_output.h"

#include <QRegularExpression>

QStringList split_output_lines(const QString &text)
{
    LineSplitter splitter;
    QStringList lines = splitter.feed(text);
    if (auto rest = splitter.finish())
        lines.append(*rest);
    return lines;
}

// Ends a line at LF, CR or CRLF and keeps the unterminated rest in pending_ for the next call. A
// CRLF may be split between two pieces, which after_cr_ remembers: "ab\r" gives "ab", and a
// following "\ncd\n" gives only "cd", with no empty line in between.
QStringList LineSplitter::feed(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    if (after_cr_ && !text.isEmpty() && text.front() == u'\n')
        start = 1;
    after_cr_ = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r')
            continue;
        pending_.append(QStringView(text).mid(start, i - start));
        lines.append(pending_);
        pending_.clear();
        if (c == u'\r') {
            if (i + 1 < text.size()) {
                if (text.at(i + 1) == u'\n')
                    ++i;
            } else {
                after_cr_ = true;
            }
        }
        start = i + 1;
    }
    pending_.append(QStringView(text).mid(start));
    return lines;
}

std::optional<QString> LineSplitter::finish()
{
    after_cr_ = false;
    if (pending_.isEmpty())
        return std::nullopt;
    // The swap also empties pending_, so a second finish() returns nothing.
    QString rest;
    rest.swap(pending_);
    return rest;
}

namespace {

// Final bytes of CSI sequences that move the cursor to another line or column.
bool is_cursor_movement(QChar final)
{
    switch (final.unicode()) {
    case 'A': case 'B': case 'E': case 'F': case 'G': case 'H': case 'f': case 'd':
        return true;
    default:
        return false;
    }
}

} // namespace

// Splits one line into the texts drawn at different cursor positions. A sequence that moves the
// cursor starts a new segment, while colours and erasures just vanish: "a", ESC[1G, "b" gives two
// segments, but "a", ESC[31m, "b" gives the single segment "ab". There is at least one segment,
// possibly empty.
TerminalLine parse_terminal_line(const QString &line)
{
    TerminalLine result;
    QString current;
    const qsizetype n = line.size();
    qsizetype i = 0;
    auto cut = [&] {
        result.segments.append(current);
        current.clear();
    };
    while (i < n) {
        const char16_t c = line.at(i).unicode();
        if (c == 0x1b || c == 0x9b) {
            result.had_controls = true;
            qsizetype j = i + 1;
            const bool csi = c == 0x9b || (j < n && line.at(j) == u'[');
            if (csi) {
                if (c == 0x1b)
                    ++j;
                // A CSI sequence is parameter bytes, then intermediate bytes, then one final byte.
                // If the final byte is missing or out of range, what was read so far is dropped
                // and reading resumes at the character that did not fit.
                while (j < n && line.at(j).unicode() >= 0x30 && line.at(j).unicode() <= 0x3f)
                    ++j;
                while (j < n && line.at(j).unicode() >= 0x20 && line.at(j).unicode() <= 0x2f)
                    ++j;
                if (j < n && line.at(j).unicode() >= 0x40 && line.at(j).unicode() <= 0x7e) {
                    if (is_cursor_movement(line.at(j)))
                        cut();
                    ++j;
                }
                i = j;
                continue;
            }
            if (j < n && (line.at(j) == u']' || line.at(j) == u'P' || line.at(j) == u'_' || line.at(j) == u'^')) {
                // OSC, DCS and similar strings run to BEL or ST (ESC backslash).
                ++j;
                // Without a terminator the string swallows the rest of the line.
                while (j < n) {
                    if (line.at(j) == u'\a') {
                        ++j;
                        break;
                    }
                    if (line.at(j) == u'\x1b' && j + 1 < n && line.at(j + 1) == u'\\') {
                        j += 2;
                        break;
                    }
                    ++j;
                }
                i = j;
                continue;
            }
            // Other escapes: optional intermediates, then one final character.
            while (j < n && line.at(j).unicode() >= 0x20 && line.at(j).unicode() <= 0x2f)
                ++j;
            // The final character belongs to the escape, so ESC ( B disappears as a whole instead
            // of leaving a "B" in the text.
            if (j < n)
                ++j;
            i = j;
            continue;
        }
        // Remaining C0 and C1 control characters are dropped one by one; a tab stays, as it
        // separates words.
        if ((c < 0x20 && c != u'\t') || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
            result.had_controls = true;
            ++i;
            continue;
        }
        current.append(QChar(c));
        ++i;
    }
    result.segments.append(current);
    return result;
}

QString strip_spinner(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // This range is the Unicode block of Braille patterns, which terminal spinners are drawn
        // with.
        if (c.unicode() < 0x2800 || c.unicode() > 0x28ff)
            out.append(c);
    }
    return out;
}

QString strip_terminal_controls(const QString &text)
{
    QStringList lines;
    for (const QString &line : split_output_lines(text))
        lines.append(parse_terminal_line(line).segments.join(u'\n'));
    QString out = lines.join(u'\n');
    // Splitting drops the last line end, so it is put back here, as LF whatever it was before.
    if (text.endsWith(u'\n') || text.endsWith(u'\r'))
        out.append(u'\n');
    return out;
}

QString readable_terminal_text(const QString &text)
{
    QStringList kept;
    for (const QString &line : split_output_lines(text)) {
        for (const QString &segment : parse_terminal_line(line).segments) {
            const QString readable = strip_spinner(segment).trimmed();
            // Compares only with the last text kept, so a repeat right after it is dropped, even
            // across blank pieces, while A, B, A stays complete.
            if (readable.isEmpty() || (!kept.isEmpty() && kept.last() == readable))
                continue;
            kept.append(readable);
        }
    }
    return kept.join(u'\n');
}

namespace {

// The word before the first "%" and where it starts; nothing without a "%".
std::optional<std::pair<QString, qsizetype>> word_before_percent(const QString &line)
{
    const qsizetype percent = line.indexOf(u'%');
    if (percent < 0)
        return std::nullopt;
    qsizetype end = percent;
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    qsizetype begin = end;
    while (begin > 0 && !line.at(begin - 1).isSpace())
        --begin;
    // For "pulling ab: 45% done" this is "45" and 12, so the text left of position 12 names the
    // layer.
    return std::make_pair(line.mid(begin, end - begin), begin);
}

} // namespace

// Accepts whole numbers only: "45%" and "45 %" give 45, "4.5%" gives nothing, and so does a number
// too large for int. The value is not limited to 0 to 100.
std::optional<int> parse_pull_percentage(const QString &line)
{
    const auto word = word_before_percent(line);
    if (!word || word->first.isEmpty())
        return std::nullopt;
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(word->first).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = word->first.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

PullOutputReader::PullOutputReader()
    : decoder_(QStringDecoder::System)
{
}

// A character or a line may be split between two pieces; the decoder and the splitter hold the
// incomplete part until the next call.
QList<PullOutputReader::Event> PullOutputReader::feed(const QByteArray &bytes)
{
    QList<Event> events;
    const QString text = decoder_.decode(bytes);
    for (const QString &line : splitter_.feed(text))
        take_line(line, events);
    return events;
}

QList<PullOutputReader::Event> PullOutputReader::finish()
{
    QList<Event> events;
    QString tail = decoder_.decode(QByteArray());
    QStringList lines = splitter_.feed(tail);
    if (auto rest = splitter_.finish())
        lines.append(*rest);
    for (const QString &line : lines)
        take_line(line, events);
    return events;
}

void PullOutputReader::take_line(const QString &line, QList<Event> &events)
{
    const TerminalLine parsed = parse_terminal_line(line);
    // A line without control characters is plain output and is passed on even when blank. One with
    // controls is a redraw, whose spinner characters and blank segments are dropped.
    if (!parsed.had_controls) {
        take_readable(parsed.segments.value(0).trimmed(), false, events);
        return;
    }
    for (const QString &segment : parsed.segments) {
        const QString readable = strip_spinner(segment).trimmed();
        if (!readable.isEmpty())
            take_readable(readable, true, events);
    }
}

void PullOutputReader::take_readable(const QString &text, bool from_redraw, QList<Event> &events)
{
    const std::optional<int> percent = parse_pull_percentage(text);
    bool log = false;
    bool progress = false;
    if (!from_redraw) {
        // Plain lines are logged unless they repeat the last logged text; blank ones are kept each
        // time. The percentage is reported even when the line itself is not logged again.
        log = text.isEmpty() || !logged_any_ || text != last_logged_;
        progress = percent.has_value();
    } else if (percent) {
        // The layer is named by what stands before its percentage.
        const auto word = word_before_percent(text);
        const QString layer = text.left(word->second).trimmed();
        const auto known = layer_percent_.constFind(layer);
        // A redraw repeats layers that have not moved, so a layer counts as news only when its
        // percentage differs from the last one stored under its name.
        if (known == layer_percent_.constEnd() || *known != *percent) {
            layer_percent_.insert(layer, *percent);
            log = true;
            progress = true;
        }
    } else if (!redraw_seen_.contains(text)) {
        // A redrawn text without a percentage is logged at most once per reader, even if other
        // lines came in between.
        redraw_seen_.insert(text);
        log = text != last_logged_ || !logged_any_;
    }
    if (log) {
        events.append(Event{Event::Kind::Log, text, 0});
        last_logged_ = text;
        logged_any_ = true;
    }
    // A percentage belongs to one layer, so 100 tells only that this layer is done; it may be
    // logged but is not reported as progress.
    if (progress && *percent != 100)
        events.append(Event{Event::Kind::Progress, QString(), *percent});
}

// Reads the table by words, not by column positions. "m1 x9 4.7 GB 2 days ago" gives the name
// "m1", the size "4.7 GB" and the modified text "2 days ago"; the second word is not kept.
QList<InstalledModel> parse_list_output(const QString &output)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    static const QRegularExpression number(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    static const QSet<QString> units{
        QStringLiteral("B"),   QStringLiteral("KB"),  QStringLiteral("kB"),  QStringLiteral("MB"),
        QStringLiteral("GB"),  QStringLiteral("TB"),  QStringLiteral("PB"),  QStringLiteral("KiB"),
        QStringLiteral("MiB"), QStringLiteral("GiB"), QStringLiteral("TiB")};

    QList<InstalledModel> models;
    const QStringList lines = split_output_lines(strip_terminal_controls(output).trimmed());
    // Starts at 1 to pass over the heading row; the text was trimmed before splitting so that
    // leading blank lines cannot take its place.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(spaces, Qt::SkipEmptyParts);
        if (fields.size() < 3)
            continue;
        InstalledModel model;
        model.name = fields.at(0);
        qsizetype next = 3;
        // The real tool writes sizes as a number and a unit in two words.
        if (fields.size() >= 4 && number.match(fields.at(2)).hasMatch() && units.contains(fields.at(3))) {
            model.size = fields.at(2) + u' ' + fields.at(3);
            next = 4;
        } else {
            model.size = fields.at(2);
        }
        // When no words follow the size, there is no time to show.
        model.modified = next < fields.size() ? fields.mid(next).join(u' ') : QStringLiteral("Unknown");
        models.append(model);
    }
    return models;
}
