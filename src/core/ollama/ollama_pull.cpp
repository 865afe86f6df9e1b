/*
 * Follows a model pull through its terminal output, keeping log rows, byte counts per layer and an
 * overall fraction. Each decoded line goes through take_line to take_readable, which hands layer
 * lines to take_layer and treats the rest as phases. recompute only prepares a candidate fraction;
 * commit makes it visible once a later line, or finish, shows that the block was read, and never
 * lowers it. Only mark_succeeded brings 100 percent. RateMeter works apart from this, deriving
 * speed and remaining time from timed byte counts.
 */
#include "core/ollama/ollama_pull.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// The tool's sizes: a number, optional space, a unit of bytes.
const QString SIZE_PATTERN = QStringLiteral("([0-9]+(?:\\.[0-9]+)?)\\s*([KMGTP]?i?B)");

// The unit must not be empty. Three letters with "i" in the middle mean powers of 1024: "MiB" is
// 1048576, "MB" 1000000, and a plain "B" falls to the default of 1.
qint64 unit_factor(QStringView unit)
{
    const bool binary = unit.size() == 3 && unit.at(1) == u'i';
    const double base = binary ? 1024.0 : 1000.0;
    switch (unit.at(0).toUpper().unicode()) {
    case 'K': return qint64(base);
    case 'M': return qint64(base * base);
    case 'G': return qint64(base * base * base);
    case 'T': return qint64(base * base * base * base);
    case 'P': return qint64(base * base * base * base * base);
    default: return 1;
    }
}

qint64 to_bytes(const QRegularExpressionMatch &match, int first_group)
{
    // SIZE_PATTERN has two groups, number and unit, so the first size of a pair starts at group 1
    // and the second at group 3. "1.5 GB" gives 1500000000.
    const double number = match.captured(first_group).toDouble();
    return qint64(std::llround(number * double(unit_factor(match.capturedView(first_group + 1)))));
}

// Removes the bar glyphs (block elements) and collapses white space.
QString without_bar(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() < 0x2580 || c.unicode() > 0x259f)
            out.append(c);
    }
    return out.simplified();
}

} // namespace

// Reads number, blanks and unit, and refuses anything left over: "2.0 GB" gives 2000000000, while
// "2.0", "-" and "2.0 GB x" give nothing.
std::optional<qint64> parse_byte_size(QStringView text)
{
    // By hand, not by a regular expression: a listing may hold tens of thousands of sizes.
    text = text.trimmed();
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto digit = [&](qsizetype at) { return at < n && text.at(at).unicode() >= '0' && text.at(at).unicode() <= '9'; };
    while (digit(i))
        ++i;
    if (i == 0)
        return std::nullopt;
    if (i < n && text.at(i) == u'.') {
        if (!digit(++i))
            return std::nullopt;
        while (digit(i))
            ++i;
    }
    bool ok = false;
    const double number = text.left(i).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    while (i < n && text.at(i) == u' ')
        ++i;
    const QStringView unit = text.mid(i);
    // The length is tested before any letter is looked at, so an empty unit is refused without
    // being indexed. The prefix may be lower case ("kB"), the "B" may not.
    const bool valid = unit == u"B"
                       || ((unit.size() == 2 || (unit.size() == 3 && unit.at(1) == u'i')) && unit.endsWith(u'B')
                           && QStringView(u"KMGTP").contains(unit.at(0).toUpper()));
    if (!valid)
        return std::nullopt;
    return qint64(std::llround(number * double(unit_factor(unit))));
}

QString human_bytes(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("?");
    static const struct { double size; const char *unit; } units[] = {
        {1e12, "TB"}, {1e9, "GB"}, {1e6, "MB"}, {1e3, "KB"}};
    // Largest unit first, so the first one reached is used: 1500000 gives "1.5 MB" and 999 falls
    // through to "999 B".
    for (const auto &u : units) {
        if (double(bytes) >= u.size)
            return QStringLiteral("%1 %2").arg(double(bytes) / u.size, 0, 'f', 1).arg(QLatin1StringView(u.unit));
    }
    return QStringLiteral("%1 B").arg(bytes);
}

// Divisions cut off instead of rounding: 125 gives "2 min 5 s", 3725 gives "1 h 2 min". A negative
// value, such as the -1 of RateMeter::seconds_left, shows as "?".
QString human_duration(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("?");
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

PullTracker::PullTracker()
    : decoder_(QStringDecoder::System)
{
}

QList<PullTracker::LogChange> PullTracker::feed(const QByteArray &bytes)
{
    QList<LogChange> changes;
    for (const QString &line : splitter_.feed(decoder_.decode(bytes)))
        take_line(line, changes);
    return changes;
}

QList<PullTracker::LogChange> PullTracker::finish()
{
    QList<LogChange> changes;
    QStringList lines = splitter_.feed(decoder_.decode(QByteArray()));
    if (auto rest = splitter_.finish())
        lines.append(*rest);
    for (const QString &line : std::as_const(lines))
        take_line(line, changes);
    // No further line will come to confirm the last candidate, so it is taken here.
    commit();
    return changes;
}

int PullTracker::percent() const
{
    if (succeeded_)
        return 100;
    // Rounds down and stops at 99, so a full bar appears only after mark_succeeded.
    return std::min(99, int(std::floor(fraction_ * 100.0)));
}

void PullTracker::mark_succeeded()
{
    succeeded_ = true;
    fraction_ = 1.0;
}

// Layers whose size is not known yet are left out here and in reported_bytes_total, so both sums
// cover the same layers.
qint64 PullTracker::bytes_done() const
{
    qint64 sum = 0;
    for (const Layer &layer : layers_)
        if (layer.total > 0)
            sum += std::clamp<qint64>(layer.done, 0, layer.total);
    return sum;
}

// While more layers may appear, the expected size keeps the bar from running ahead: with 2000
// expected and one finished layer of 1000, the pull stands at half, not at the end. Once all
// layers are known, only the reported sizes count.
qint64 PullTracker::bytes_total() const
{
    const qint64 reported = reported_bytes_total();
    if (layers_complete_ || expected_total_ <= 0)
        return reported;
    return std::max(expected_total_, reported);
}

qint64 PullTracker::reported_bytes_total() const
{
    qint64 sum = 0;
    for (const Layer &layer : layers_)
        if (layer.total > 0)
            sum += layer.total;
    return sum;
}

void PullTracker::take_line(const QString &line, QList<LogChange> &changes)
{
    const TerminalLine parsed = parse_terminal_line(line);
    if (!parsed.had_controls) {
        take_readable(strip_spinner(parsed.segments.value(0)).trimmed(), false, changes);
        return;
    }
    for (const QString &segment : parsed.segments)
        take_readable(strip_spinner(segment).trimmed(), true, changes);
}

void PullTracker::take_readable(const QString &text, bool from_redraw, QList<LogChange> &changes)
{
    if (text.isEmpty())
        return;
    const std::optional<int> percent = parse_pull_percentage(text);
    // A percentage outside 0 to 100 makes the text a phase line.
    const bool layer_line = percent && *percent >= 0 && *percent <= 100;
    // A line that does not bring a new layer ends the reading of the layers before it.
    if (!layer_line || layer_index_.contains(layer_key(text)))
        commit();
    if (layer_line) {
        take_layer(text, *percent, changes);
        return;
    }
    // A phase line: redraws repeat every line of the block, so each is logged once.
    if (from_redraw) {
        // The commit above has already run, so a repeated phase line still closes the layer block
        // although nothing is logged.
        if (redraw_seen_.contains(text))
            return;
        redraw_seen_.insert(text);
    } else if (text == last_logged_) {
        return;
    }
    // A new phase after the layers (verifying, writing the manifest; each
    // redraw repeats the earlier ones, which do not count): every layer has
    // been shown, and the tool's sizes are the whole of the pull.
    if (!layers_complete_ && !layers_.isEmpty()) {
        // Must be set before recompute, because bytes_total then drops the expected size. The
        // commit can follow at once, as no further layer is awaited.
        layers_complete_ = true;
        recompute();
        commit();
    }
    if (first_error_.isEmpty() && text.startsWith(QLatin1StringView("error"), Qt::CaseInsensitive))
        first_error_ = text;
    activity_ = text;
    append(text, changes);
}

void PullTracker::take_layer(const QString &text, int percent, QList<LogChange> &changes)
{
    // pair reads done and total from "1.2 GB/2.0 GB". single reads a lone size, taken as the total
    // only at 100 percent; its lookahead passes over a speed such as "50 MB/s".
    static const QRegularExpression pair(SIZE_PATTERN + QStringLiteral("\\s*/\\s*") + SIZE_PATTERN);
    static const QRegularExpression single(SIZE_PATTERN + QStringLiteral("(?!\\s*/)"));

    const qsizetype at = text.indexOf(u'%');
    const QString key = layer_key(text);
    const QString rest = without_bar(text.mid(at + 1));

    qsizetype index = layer_index_.value(key, -1);
    if (index < 0) {
        index = layers_.size();
        layer_index_.insert(key, index);
        Layer layer;
        layer.key = key;
        // The id ties a layer to its own log row: the row is appended empty once, and later Update
        // changes with the same id replace its text.
        layer.live_id = next_live_id_++;
        layers_.append(layer);
        if (!key.isEmpty())
            append(key, changes);
        changes.append(LogChange{LogChange::Kind::Append, layer.live_id, QString()});
    }
    // Taken only after the append above, which may move the list's elements in memory.
    Layer &layer = layers_[index];
    layer.percent = percent;
    if (const QRegularExpressionMatch match = pair.match(rest); match.hasMatch()) {
        layer.done = to_bytes(match, 1);
        layer.total = to_bytes(match, 3);
    } else if (const QRegularExpressionMatch match = single.match(rest); match.hasMatch() && percent == 100) {
        layer.total = to_bytes(match, 1);
        layer.done = layer.total;
    } else if (layer.total > 0) {
        // Without sizes in the line, done is estimated from the known total: 40 percent of 2000 is
        // 800.
        layer.done = layer.total * percent / 100;
    }
    const QString live = QStringLiteral("    ") + QString::number(percent) + u'%'
                         + (rest.isEmpty() ? QString() : u' ' + rest);
    // Percentage and sizes are read from this same text, so an equal text brings no new numbers
    // either.
    if (live == layer.live_text)
        return; // a redraw of a layer that did not move
    layer.live_text = live;
    changes.append(LogChange{LogChange::Kind::Update, layer.live_id, live});
    // How many layers there are is known only once the tool has shown them all.
    activity_ = layers_complete_ ? QStringLiteral("%1 (layer %2 of %3)")
                                       .arg(key.isEmpty() ? QStringLiteral("pulling") : key)
                                       .arg(index + 1)
                                       .arg(layers_.size())
                                 : QStringLiteral("%1 (layer %2)")
                                       .arg(key.isEmpty() ? QStringLiteral("pulling") : key)
                                       .arg(index + 1);
    recompute();
}

void PullTracker::append(const QString &text, QList<LogChange> &changes)
{
    // The id -1 marks an ordinary row that no Update refers to.
    changes.append(LogChange{LogChange::Kind::Append, -1, text});
    last_logged_ = text;
}

// Takes what stands before the word holding the first "%", less a closing colon: "pulling abc:
// 45%" gives "pulling abc". The key stays the same while the percentage moves, which is how
// redraws find their layer again.
QString PullTracker::layer_key(const QString &text)
{
    qsizetype begin = text.indexOf(u'%');
    while (begin > 0 && !text.at(begin - 1).isSpace())
        --begin;
    QString key = text.left(std::max<qsizetype>(begin, 0)).trimmed();
    if (key.endsWith(u':'))
        key.chop(1);
    return key;
}

void PullTracker::commit()
{
    // Never backwards: a layer that shows up late must not pull the bar down.
    if (candidate_ >= 0.0)
        fraction_ = std::max(fraction_, std::min(candidate_, 0.999));
    // A negative candidate means none is waiting, so a second commit changes nothing.
    candidate_ = -1.0;
}

void PullTracker::recompute()
{
    double now = 0.0;
    const qint64 total = bytes_total();
    // Bytes are preferred, since layers differ in size. With no total known, the mean percentage
    // serves: layers at 100 and 50 give 150 / 200 = 0.75.
    if (total > 0) {
        now = double(bytes_done()) / double(total);
    } else if (!layers_.isEmpty()) {
        double sum = 0.0;
        for (const Layer &layer : std::as_const(layers_))
            sum += layer.percent;
        now = sum / (100.0 * double(layers_.size()));
    }
    // Taken when the next line shows that no new layer joins the same redraw,
    // so that a redraw read half way (a new layer not reached yet) never counts.
    candidate_ = now;
}

// Times must not run backwards, as only the front is checked for age. Two samples stay however old
// they are, so a rate can still be worked out after a long pause.
void RateMeter::add(qint64 now_ms, qint64 bytes)
{
    samples_.emplace_back(now_ms, bytes);
    while (samples_.size() > 2 && samples_.front().first < now_ms - WINDOW_MS)
        samples_.pop_front();
}

double RateMeter::bytes_per_second() const
{
    if (samples_.size() < 2)
        return 0.0;
    const auto &[t0, b0] = samples_.front();
    const auto &[t1, b1] = samples_.back();
    // No time passed, or a count that shrank, gives 0 instead of a division by zero or a negative
    // speed.
    if (t1 <= t0 || b1 < b0)
        return 0.0;
    // Times are in milliseconds: 2000000 bytes in 500 ms give 4000000 per second.
    return double(b1 - b0) * 1000.0 / double(t1 - t0);
}

qint64 RateMeter::seconds_left(qint64 remaining) const
{
    const double rate = bytes_per_second();
    if (rate <= 0.0 || remaining < 0)
        return -1;
    // Rounded up, so 10 bytes at 4 per second give 3, and 0 is returned only when nothing remains.
    return qint64(std::ceil(double(remaining) / rate));
}
