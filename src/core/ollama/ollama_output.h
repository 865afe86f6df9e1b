#pragma once
// Reading the output of the `ollama` command-line tool: line splitting,
// terminal control sequences, the pull percentage and the list table.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <optional>

// Splits text into lines ending at LF, CR LF or a lone CR. A final line
// without terminator is kept; a trailing terminator adds no empty line.
QStringList split_output_lines(const QString &text);

// Cuts text, as arriving in pieces, into whole lines (LF, CR LF or lone CR).
class LineSplitter final
{
public:
    // Returns every line completed by this piece of text.
    QStringList feed(const QString &text);
    // Returns the unterminated rest, if any, once the output has ended.
    std::optional<QString> finish();

private:
    QString pending_;
    bool after_cr_ = false;   // the previous piece ended with CR: a leading LF belongs to it
};

// One line of terminal output split at the cursor movements inside it.
struct TerminalLine
{
    QStringList segments;      // readable texts, control sequences removed
    bool had_controls = false; // the raw line held at least one control sequence
};

// Removes terminal control sequences (CSI, OSC and other escapes, plus stray
// control characters) from one line. Cursor movements split the line into
// segments, because a redraw moves the cursor back instead of ending the line.
TerminalLine parse_terminal_line(const QString &line);

// Removes terminal control sequences from text; cursor movements that start
// another line or column become line feeds.
QString strip_terminal_controls(const QString &text);

// The readable form of a whole output text: control sequences and spinner
// glyphs removed, lines trimmed, blank lines and repeats of the previous line
// dropped, joined with LF.
QString readable_terminal_text(const QString &text);

// Removes the spinner glyphs (Braille patterns) the tool animates in its lines.
QString strip_spinner(const QString &text);

// The percentage of one progress line: the last white-space-separated word
// before the first "%", when it is a whole decimal number (optional sign).
std::optional<int> parse_pull_percentage(const QString &line);

// Turns the merged output of `ollama pull` into log lines and progress values.
// Plain lines are logged as they come (a line identical to the previous
// logged line is dropped). Lines of the tool's terminal redraws are logged
// when new: a progress line when its layer's percentage changed, another line
// the first time it shows. The bar follows the layer whose percentage changed
// last and never shows 100 from a line, because finished layers reprint 100%
// in every redraw; the caller sets 100 when the pull succeeded.
class PullOutputReader final
{
public:
    struct Event
    {
        enum class Kind { Log, Progress };
        Kind kind;
        QString text;  // Log
        int value = 0; // Progress
        bool operator==(const Event &) const = default;
    };

    PullOutputReader();
    // Decodes a piece of raw output (system locale encoding) and returns the
    // events of every line it completes.
    QList<Event> feed(const QByteArray &bytes);
    // The events of the unterminated rest, once the output has ended.
    QList<Event> finish();
    // True when the decoder met bytes it could not decode.
    bool has_decoding_error() const { return decoder_.hasError(); }

private:
    void take_line(const QString &line, QList<Event> &events);
    void take_readable(const QString &text, bool from_redraw, QList<Event> &events);

    QStringDecoder decoder_;
    LineSplitter splitter_;
    QString last_logged_;
    bool logged_any_ = false;
    QSet<QString> redraw_seen_;            // non-progress redraw lines already logged
    QHash<QString, int> layer_percent_;    // redraw progress: layer prefix -> last percentage
};

// One installed model as read from one line of `ollama list`.
struct InstalledModel
{
    QString name;
    QString size;
    QString modified;
    bool operator==(const InstalledModel &) const = default;
};

// Parses the output of `ollama list`: the first line is the header, each
// further line one model. Reads the real padded table, where a size is a
// number and a unit ("2.0 GB") or "-", and the modification time the rest of
// the line ("3 weeks ago"); a line of exactly three fields has the modified
// time "Unknown"; a line of fewer than three fields is skipped.
QList<InstalledModel> parse_list_output(const QString &output);

// The age, in seconds, of a modification time as `ollama list` writes it
// ("3 weeks ago", "About a minute ago", "Less than a second ago"); "Never"
// is the oldest. Nothing for a text of another form.
std::optional<qint64> parse_list_age(const QString &modified);

// The first readable line of a command's error output (control sequences
// and spinner removed), or empty.
QString first_readable_line(const QString &text);
