/*
 * Turns raw command output into lines, readable text, percentages and table rows. Streamed bytes
 * pass through a stateful decoder and a LineSplitter to parse_terminal_line, whose segments
 * take_readable turns into log and progress events. The whole-text functions share that splitter
 * and escape parser through split_output_lines. PullOutputReader carries the unfinished line and
 * the logging history from call to call, so pieces must be fed in order, with finish after the
 * last one to get the unterminated rest.
 */
#include "core/ollama/ollama_output.h"

#include <QRegularExpression>
#include <limits>

// A fresh splitter reads the whole text, so whole and piecewise input follow one set of line
// rules: "a\r\nb" gives "a" and "b", "a\n" gives only "a".
QStringList split_output_lines(const QString &text)
{
    LineSplitter splitter;
    QStringList lines = splitter.feed(text);
    if (auto rest = splitter.finish())
        lines.append(*rest);
    return lines;
}

QStringList LineSplitter::feed(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    // A CR LF pair can be cut between two pieces. The CR already ended its line, so the LF is
    // skipped instead of adding an empty one.
    if (after_cr_ && !text.isEmpty() && text.front() == u'\n')
        start = 1;
    after_cr_ = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r')
            continue;
        // pending_ holds the start of this line from earlier pieces: "pul" followed by "ling\n"
        // comes out as "pulling".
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

// Moves the rest out and leaves the splitter empty, so a second call returns nothing.
std::optional<QString> LineSplitter::finish()
{
    after_cr_ = false;
    if (pending_.isEmpty())
        return std::nullopt;
    QString rest;
    rest.swap(pending_);
    return rest;
}

namespace {

// Final bytes of CSI sequences that move the cursor to another line or column.
bool is_cursor_movement(QChar final)
{
    // A and B move up and down, E and F to the start of another line, G to a column, d to a row, H
    // and f to a position. Others, such as m for colour or K for erasing, are removed without
    // splitting the text.
    switch (final.unicode()) {
    case 'A': case 'B': case 'E': case 'F': case 'G': case 'H': case 'f': case 'd':
        return true;
    default:
        return false;
    }
}

} // namespace

// One pass in which i marks the next unread character and j runs ahead over a control sequence.
// "ab", ESC [1G, "cd" gives the segments "ab" and "cd", while ESC [32m before "ok" gives just
// "ok". At least one segment is returned, possibly an empty one.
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
                // The order is fixed by the CSI format: parameters such as digits and ";", then
                // intermediates, then one final byte.
                while (j < n && line.at(j).unicode() >= 0x30 && line.at(j).unicode() <= 0x3f)
                    ++j;
                while (j < n && line.at(j).unicode() >= 0x20 && line.at(j).unicode() <= 0x2f)
                    ++j;
                // A character that cannot be a final byte is not consumed; the next turn of the
                // main loop reads it afresh.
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
                // Without a terminator the loop swallows the rest of the line, so no part of the
                // string shows up as text.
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
            // ESC ( B loses all three characters: "(" is an intermediate and "B" the final one.
            // The check covers an ESC that ends the line.
            if (j < n)
                ++j;
            i = j;
            continue;
        }
        // Tab is kept because it separates words. The other control characters vanish without
        // starting a new segment, so a backspace between "a" and "b" leaves "ab".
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
    // The splitter adds no line for a closing terminator, so it is put back here, as LF whatever
    // it was: "a\r\n" becomes "a\n".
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
            // Only the line kept last is compared, so A, A, B, A becomes A, B, A.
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
    // Blanks between number and sign are skipped, so "45 %" reads like "45%". A line that starts
    // with "%" gives an empty word at 0, which parse_pull_percentage refuses.
    qsizetype end = percent;
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    qsizetype begin = end;
    while (begin > 0 && !line.at(begin - 1).isSpace())
        --begin;
    return std::make_pair(line.mid(begin, end - begin), begin);
}

} // namespace

std::optional<int> parse_pull_percentage(const QString &line)
{
    const auto word = word_before_percent(line);
    if (!word || word->first.isEmpty())
        return std::nullopt;
    // The pattern refuses "12.5" and "abc45"; toInt then refuses what does not fit an int. The
    // range is left to the caller: "150%" gives 150.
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

QList<PullOutputReader::Event> PullOutputReader::feed(const QByteArray &bytes)
{
    QList<Event> events;
    // A piece may end inside a character or a line: the decoder and the splitter each keep their
    // unfinished part for the next call.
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
    // A line without controls has exactly one segment. It is passed on even when blank, whereas
    // blank segments of a redraw are only leftovers of cursor movements and are skipped below.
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
        // Blank plain lines are logged even in a row; other text is dropped when it equals the
        // last logged line. Progress does not depend on that: a dropped repeat still reports its
        // percentage.
        log = text.isEmpty() || !logged_any_ || text != last_logged_;
        progress = percent.has_value();
    } else if (percent) {
        // The layer is named by what stands before its percentage.
        const auto word = word_before_percent(text);
        // percent has a value only if a word was found, so word can be dereferenced. "pulling abc:
        // 45%" gives the layer "pulling abc:"; a redraw at 45 is then ignored and one at 46 is
        // logged.
        const QString layer = text.left(word->second).trimmed();
        const auto known = layer_percent_.constFind(layer);
        if (known == layer_percent_.constEnd() || *known != *percent) {
            layer_percent_.insert(layer, *percent);
            log = true;
            progress = true;
        }
    } else if (!redraw_seen_.contains(text)) {
        // Recorded even when the text equals the last logged line and is not logged now, so later
        // redraws of it stay silent too.
        redraw_seen_.insert(text);
        log = text != last_logged_ || !logged_any_;
    }
    if (log) {
        events.append(Event{Event::Kind::Log, text, 0});
        last_logged_ = text;
        logged_any_ = true;
    }
    // progress is set only where percent has a value. A 100 can still reach the log, but makes no
    // progress event.
    if (progress && *percent != 100)
        events.append(Event{Event::Kind::Progress, QString(), *percent});
}

namespace {

// The white-space-separated words of a line, as views into it (no regular
// expression: a listing may hold tens of thousands of lines).
QList<QStringView> words_of(QStringView line)
{
    // The views are valid only while the caller's string lives; what must last is copied with
    // toString. Leading or repeated white space gives no empty words.
    QList<QStringView> words;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && line.at(i).isSpace())
            ++i;
        const qsizetype start = i;
        while (i < n && !line.at(i).isSpace())
            ++i;
        if (i > start)
            words.append(line.mid(start, i - start));
    }
    return words;
}

// Needs a digit on each side of the optional point: "2" and "2.0" pass; ".5", "2." and "-" fail.
bool is_decimal_number(QStringView word)
{
    qsizetype i = 0;
    const qsizetype n = word.size();
    while (i < n && word.at(i).isDigit() && word.at(i).unicode() < 128)
        ++i;
    if (i == 0)
        return false;
    if (i == n)
        return true;
    if (word.at(i) != u'.' || i + 1 == n)
        return false;
    for (++i; i < n; ++i)
        if (!(word.at(i).unicode() >= '0' && word.at(i).unicode() <= '9'))
            return false;
    return true;
}

// Letter case counts. In a row with "2.0 gb" the size would be "2.0" alone and "gb" would open the
// modified time.
bool is_size_unit(QStringView word)
{
    static const QStringList units{
        QStringLiteral("B"),   QStringLiteral("KB"),  QStringLiteral("kB"),  QStringLiteral("MB"),
        QStringLiteral("GB"),  QStringLiteral("TB"),  QStringLiteral("PB"),  QStringLiteral("KiB"),
        QStringLiteral("MiB"), QStringLiteral("GiB"), QStringLiteral("TiB")};
    for (const QString &unit : units)
        if (word == unit)
            return true;
    return false;
}

// Whether text holds anything a terminal would read as a control.
bool has_controls(const QString &text)
{
    // These are the characters parse_terminal_line acts on, less the line ends and tab that an
    // ordinary table contains. The two tests must agree, or a listing with controls would be read
    // unstripped.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\r' && u != u'\t') || u == 0x7f || (u >= 0x80 && u < 0xa0))
            return true;
    }
    return false;
}

} // namespace

QList<InstalledModel> parse_list_output(const QString &output)
{
    QList<InstalledModel> models;
    // Control sequences are rare in a listing: the plain text is read as it is.
    const QString text = (has_controls(output) ? strip_terminal_controls(output) : output).trimmed();
    const QStringList lines = split_output_lines(text);
    models.reserve(lines.size());
    // Index 0 is the header; the trim above keeps leading blank lines from taking its place.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QStringView> fields = words_of(lines.at(i));
        if (fields.size() < 3)
            continue;
        InstalledModel model;
        model.name = fields.at(0).toString();
        // Index of the first word of the modified time. Field 1 is passed over. "m id 2.0 GB 3
        // weeks ago" gives size "2.0 GB" and time from field 4; with "-" as size the time starts
        // at field 3.
        qsizetype next = 3;
        // The real tool writes sizes as a number and a unit in two words.
        if (fields.size() >= 4 && is_decimal_number(fields.at(2)) && is_size_unit(fields.at(3))) {
            model.size = fields.at(2).toString() + u' ' + fields.at(3).toString();
            next = 4;
        } else {
            model.size = fields.at(2).toString();
        }
        // Four fields ending in a number and a unit leave nothing for the time either, and so get
        // "Unknown" as well.
        if (next < fields.size()) {
            QString modified;
            for (qsizetype f = next; f < fields.size(); ++f) {
                if (f > next)
                    modified += u' ';
                modified += fields.at(f);
            }
            model.modified = modified;
        } else {
            model.modified = QStringLiteral("Unknown");
        }
        models.append(std::move(model));
    }
    return models;
}

std::optional<qint64> parse_list_age(const QString &modified)
{
    const QString text = modified.trimmed().toLower();
    if (text == u"never")
        return std::numeric_limits<qint64>::max();
    if (text.startsWith(u"less than"))
        return 0;
    if (text == u"yesterday")
        return 86'400;
    // "[about|almost|over] (N|a|an) unit[s] ago"
    QList<QStringView> words = words_of(text);
    // The qualifier does not change the result: "about an hour ago" and "1 hour ago" both give
    // 3600.
    if (!words.isEmpty() && (words.first() == u"about" || words.first() == u"almost" || words.first() == u"over"))
        words.removeFirst();
    if (words.size() != 3 || words.at(2) != u"ago")
        return std::nullopt;
    qint64 count = 1;
    if (words.at(0) != u"a" && words.at(0) != u"an") {
        bool ok = false;
        count = words.at(0).toLongLong(&ok);
        if (!ok || count < 0)
            return std::nullopt;
    }
    QStringView unit = words.at(1);
    if (unit.endsWith(u's'))
        unit.chop(1);
    // A month counts as 30 days and a year as 365. "3 weeks ago" loses its "s" and gives 3 *
    // 604800 = 1814400.
    static const struct { const char16_t *name; qint64 seconds; } units[] = {
        {u"second", 1},       {u"minute", 60},        {u"hour", 3600},         {u"day", 86'400},
        {u"week", 604'800},   {u"month", 2'592'000},  {u"year", 31'536'000}};
    for (const auto &u : units)
        if (unit == QStringView(u.name))
            return count * u.seconds;
    return std::nullopt;
}

QString first_readable_line(const QString &text)
{
    // Blank and spinner-only lines are already gone here, so the first section is the first line
    // with text.
    const QString readable = readable_terminal_text(text);
    return readable.section(u'\n', 0, 0);
}
