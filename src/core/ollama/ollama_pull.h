#pragma once
// Following one `ollama pull` from its output: the overall progress over all
// the layers the tool has reported, the layer being pulled, and a compact log.

#include "core/ollama/ollama_output.h"

#include <QByteArray>
#include <algorithm>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringDecoder>
#include <deque>
#include <optional>

// A size as the tool writes it ("502.8 MB", "387 B", "1.1 GiB"), in bytes.
std::optional<qint64> parse_byte_size(QStringView text);

// Bytes as a short text with one decimal ("1.1 GB", "502.8 MB", "387 B").
QString human_bytes(qint64 bytes);

// A duration in whole seconds as a short text ("45 s", "3 min 20 s", "2 h 5 min").
QString human_duration(qint64 seconds);

// Turns the merged output of `ollama pull` into a compact log and an overall
// progress.
//
// The log keeps a permanent line for each change of phase (pulling manifest,
// each layer's start, verifying, writing manifest, success or the error) and
// one live line per layer that is updated in place as the layer advances, so
// the tool's redraws (every 100 ms, every layer each time) add nothing new.
//
// The progress counts the bytes of all layers together, as far as the tool
// has reported them; without sizes it averages the layers' percentages. It
// never goes backwards and stays below 100 until mark_succeeded(), because
// the tool reprints "100%" for finished layers long before the pull is done.
class PullTracker
{
public:
    // One change to the log: a new line (live_id >= 0 marks a live line that
    // later Update changes name) or a new text for a live line.
    struct LogChange
    {
        enum class Kind { Append, Update };
        Kind kind = Kind::Append;
        int live_id = -1;
        QString text;
        bool operator==(const LogChange &) const = default;
    };

    PullTracker();

    // Decodes a piece of raw output (system locale encoding) and returns the
    // log changes of every line it completes.
    QList<LogChange> feed(const QByteArray &bytes);
    // The changes of the unterminated rest, once the output has ended.
    QList<LogChange> finish();

    // Overall progress in [0, 1]; below 1 until mark_succeeded().
    double fraction() const { return fraction_; }
    // Whole percent of fraction(), 0 to 100.
    int percent() const;
    void mark_succeeded();

    // The size the whole pull is expected to have (from the catalogue), or 0.
    // Until the tool has shown every layer it is the total the progress is
    // measured against (or what the tool reported, when that is larger): the
    // layers shown so far are only part of the pull.
    void set_expected_total(qint64 bytes) { expected_total_ = std::max<qint64>(0, bytes); }
    // True once the tool has moved past its layers (verifying, writing, done):
    // their number is then known.
    bool layers_complete() const { return layers_complete_; }

    // Bytes of the layers whose sizes the tool reported (0 when none did).
    qint64 bytes_done() const;
    // What the pull comes to as far as known: the expected total until every
    // layer has been shown (unless the tool reported more), then the tool's.
    qint64 bytes_total() const;
    // The sizes of the layers the tool reported.
    qint64 reported_bytes_total() const;
    bool has_sizes() const { return bytes_total() > 0; }

    // What the pull is doing now: the layer being pulled ("pulling
    // aabd4debf0c8 (layer 2)", "of n" only once n is known) or the phase
    // ("verifying sha256 digest").
    QString activity() const { return activity_; }
    int layer_count() const { return int(layers_.size()); }
    // The tool's first error line ("Error: ..."), or empty.
    QString first_error() const { return first_error_; }

private:
    struct Layer
    {
        QString key;      // what the tool prints before the percentage
        int percent = 0;
        qint64 done = -1; // bytes, -1 when not reported
        qint64 total = -1;
        int live_id = -1;
        QString live_text;
    };

    void take_line(const QString &line, QList<LogChange> &changes);
    void take_readable(const QString &text, bool from_redraw, QList<LogChange> &changes);
    void take_layer(const QString &text, int percent, QList<LogChange> &changes);
    void append(const QString &text, QList<LogChange> &changes);
    void recompute();
    void commit();
    // What names the layer of a progress line: the text before its percentage.
    static QString layer_key(const QString &text);

    QStringDecoder decoder_;
    LineSplitter splitter_;
    QList<Layer> layers_;
    QHash<QString, qsizetype> layer_index_;
    QSet<QString> redraw_seen_;
    QString last_logged_;
    QString activity_;
    QString first_error_;
    double fraction_ = 0.0;
    double candidate_ = -1.0; // the overall progress as read, before it is committed
    bool succeeded_ = false;
    bool layers_complete_ = false;
    qint64 expected_total_ = 0;
    int next_live_id_ = 0;
};

// The transfer rate over the last few seconds, from timed byte counts.
class RateMeter
{
public:
    static constexpr qint64 WINDOW_MS = 5000;

    // Records that `bytes` were done at `now_ms` (a monotonic clock).
    void add(qint64 now_ms, qint64 bytes);
    void clear() { samples_.clear(); }
    // Bytes per second over the window, or 0 before two samples.
    double bytes_per_second() const;
    // Seconds until `remaining` bytes are done at the current rate, or -1.
    qint64 seconds_left(qint64 remaining) const;

private:
    std::deque<std::pair<qint64, qint64>> samples_;
};
