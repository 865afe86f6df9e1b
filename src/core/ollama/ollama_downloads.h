#pragma once
// The application's model downloads: the worker thread that runs one
// `ollama pull`, one download with its progress and log, and the registry of
// every download of this run of the application. Downloads belong to the
// application, not to a window: they run until they end or are cancelled.

#include "core/ollama/ollama_pull.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <atomic>

class QProcess;

// Runs one `ollama pull {model_name}:{model_size}` on its own thread and
// reports its own messages, the tool's raw output and its end through
// queued signals.
class DownloadWorker final : public QThread
{
    Q_OBJECT

public:
    // How long a terminated pull may take to end before it is killed.
    static constexpr int KILL_AFTER_TERMINATE_MS = 3000;

    DownloadWorker(const QString &model_name, const QString &model_size, QObject *parent = nullptr);

    // Asks the pull to terminate and returns at once. The worker thread sends
    // the signal (within a few milliseconds) because it owns the child; a stop
    // that comes before the child was started keeps it from starting.
    void stop();

    // Whether a child process is running for this worker right now.
    bool has_process() const;
    bool stop_requested() const { return stop_requested_.load(); }

    const QString model_name;
    const QString model_size;

signals:
    void status(const QString &text);
    void output(const QByteArray &bytes);
    void finished(bool success);

protected:
    void run() override;

private:
    void set_process(QProcess *child);

    mutable QMutex process_mutex_;
    QProcess *process = nullptr; // guarded by process_mutex_
    std::atomic<bool> stop_requested_{false};
};

// One download of one model size: its state, overall progress, transfer
// rate and compact log. Lives in the registry for the rest of the run.
class Download final : public QObject
{
    Q_OBJECT

public:
    enum class State { Running, Succeeded, Failed, Cancelled };

    // expected_bytes: the pull's size as the catalogue tells it (0 when unknown),
    // for an honest progress until the tool has shown every layer.
    Download(const QString &model_name, const QString &model_size, QObject *parent = nullptr,
             qint64 expected_bytes = 0);
    ~Download() override;

    const QString model_name;
    const QString model_size;
    QString reference() const { return model_name + u':' + model_size; }

    State state() const { return state_; }
    bool is_running() const { return state_ == State::Running; }
    // Running, but cancelled: the pull is ending.
    bool is_cancelling() const { return is_running() && cancel_requested_; }
    // "Running", "Completed", "Failed" or "Cancelled".
    QString state_text() const;

    // Overall progress of the current attempt, 0 to 100 (100 only after success).
    int percent() const { return tracker_.percent(); }
    qint64 bytes_done() const { return tracker_.bytes_done(); }
    qint64 bytes_total() const { return tracker_.bytes_total(); }
    double bytes_per_second() const { return rate_.bytes_per_second(); }
    qint64 seconds_left() const;
    // What the pull does now (layer or phase), or how it ended.
    QString activity() const;
    // "502.8 MB of 1.1 GB · 50.0 MB/s · 12 s left" as far as known.
    QString transfer_text() const;

    // The log of every attempt, oldest line first.
    const QStringList &log() const { return log_; }

    // The worker of the current attempt (null once it has ended).
    DownloadWorker *worker() const { return worker_; }

    // Stops a running pull; the log says so at once, the state follows when
    // the child has ended.
    void cancel();
    // Starts the pull again after it ended; does nothing while it runs.
    void retry();
    // Waits up to wait_ms for the current worker's thread to end.
    bool wait(int wait_ms);

signals:
    void log_appended(int line, const QString &text);
    void log_updated(int line, const QString &text);
    // Progress, rate or activity changed.
    void progressed();
    void state_changed(Download::State state);
    void ended(bool success);

private:
    void start_worker();
    void add_line(const QString &text);
    void apply(const QList<PullTracker::LogChange> &changes);
    void on_output(const QByteArray &bytes);
    void on_worker_finished(bool success);

    State state_ = State::Running;
    bool cancel_requested_ = false;
    qint64 expected_bytes_ = 0;
    PullTracker tracker_;
    RateMeter rate_;
    QElapsedTimer clock_;
    QStringList log_;
    QHash<int, int> live_lines_; // tracker live id -> log line, current attempt
    QPointer<DownloadWorker> worker_;
};

// Every download of this run of the application, oldest first.
class DownloadRegistry final : public QObject
{
    Q_OBJECT

public:
    // How long quitting waits for cancelled pulls to end.
    static constexpr int SHUTDOWN_WAIT_MS = 5000;

    // The application's registry, made on first use; cancels its downloads
    // when the application's event loop ends.
    static DownloadRegistry &instance();

    explicit DownloadRegistry(QObject *parent = nullptr);
    ~DownloadRegistry() override;

    // Starts a pull of model_name:model_size, or returns the download of that
    // tag when one is running already (a second pull of a tag is never started).
    Download *start(const QString &model_name, const QString &model_size, qint64 expected_bytes = 0);
    // Pulls an ended download again, unless its tag is running in another
    // download; returns the download that now runs that tag.
    Download *retry(Download *download);
    // The running download of that tag, or null.
    Download *find_running(const QString &model_name, const QString &model_size) const;

    QList<Download *> downloads() const;
    QList<Download *> running() const;
    int running_count() const;
    // Overall progress of the running downloads together, 0 to 100.
    int running_percent() const;

    // Cancels every running download and waits up to wait_ms for them to end.
    void cancel_all(int wait_ms = SHUTDOWN_WAIT_MS);

signals:
    void download_added(Download *download);
    void download_progressed(Download *download);
    void download_ended(Download *download, bool success);
    // The set of running downloads or their progress changed.
    void activity_changed();

private:
    QList<QPointer<Download>> downloads_;
};

// The question asked before quitting while downloads run.
QString quit_with_downloads_question(int running);

// The text of the emptied bar of a pull that ended without success, saying
// where it stopped: "Cancelled at 45%", "Failed at 0%".
QString stopped_bar_text(const Download &download);
