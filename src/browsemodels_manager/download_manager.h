#pragma once
// The download dialog of one catalogue entry and the worker thread that runs
// `ollama pull` for it.

#include <QDialog>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <atomic>

class QComboBox;
class QLabel;
class QProcess;
class QProgressBar;
class QPushButton;
class QTextEdit;

// Runs one `ollama pull {model_name}:{model_size}` on its own thread and
// reports its lines, percentages and end through queued signals.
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
    void progress(int value);
    void status(const QString &text);
    void finished(bool success);

protected:
    void run() override;

private:
    void set_process(QProcess *child);

    mutable QMutex process_mutex_;
    QProcess *process = nullptr; // guarded by process_mutex_
    std::atomic<bool> stop_requested_{false};
};

// Modal dialog to pick a size of one model and pull it, with its progress
// bar and log.
class DownloadManager final : public QDialog
{
    Q_OBJECT

public:
    // How long closing the application or the dialog waits for running pulls.
    static constexpr int SHUTDOWN_WAIT_MS = 4000;

    DownloadManager(const QString &model_name, const QStringList &sizes, QWidget *parent = nullptr);
    ~DownloadManager() override;

    const QString model_name;
    const QStringList sizes;
    QLabel *label = nullptr;
    QComboBox *size_combo = nullptr;
    QPushButton *start_btn = nullptr;
    QProgressBar *progress = nullptr;
    QTextEdit *log = nullptr;
    QPushButton *cancel_btn = nullptr;
    QPointer<DownloadWorker> worker;

    // Every worker started here that has not been released yet, oldest first.
    const QList<DownloadWorker *> &workers() const { return workers_; }

public slots:
    void start_download();
    void cancel_download();
    void update_progress(int value);
    void update_log(const QString &text);
    void download_finished(bool success);
    // Stops every running pull and waits up to wait_ms for the workers.
    void stop_all_downloads(int wait_ms = SHUTDOWN_WAIT_MS);

private:
    bool from_older_worker() const;

    QList<DownloadWorker *> workers_;
    int log_paragraphs_ = 0;
};
