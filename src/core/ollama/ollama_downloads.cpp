/*
 * Runs model pulls in the background and keeps their progress, log and outcome. A DownloadWorker
 * owns the child process on its own thread and sends raw output through queued signals to its
 * Download, which feeds a PullTracker and passes changes on. The registry owns the downloads,
 * keeps two live pulls of one tag apart and repeats their signals for the whole application.
 * Cancelling only raises a flag that the worker polls, so a download stays Running until the
 * worker's end has been delivered.
 */
#include "core/ollama/ollama_downloads.h"

#include "core/ollama/ollama_command.h"
#include "core/ollama/ollama_installed.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QProcess>

DownloadWorker::DownloadWorker(const QString &model_name, const QString &model_size, QObject *parent)
    : QThread(parent)
    , model_name(model_name)
    , model_size(model_size)
{
}

void DownloadWorker::stop()
{
    QMutexLocker lock(&process_mutex_);
    stop_requested_.store(true);
}

bool DownloadWorker::has_process() const
{
    QMutexLocker lock(&process_mutex_);
    return process != nullptr;
}

void DownloadWorker::set_process(QProcess *child)
{
    QMutexLocker lock(&process_mutex_);
    process = child;
}

// Runs on the worker thread. Every way out emits DownloadWorker::finished exactly once, since
// Download leaves the Running state only on that signal. It is distinct from QThread::finished,
// which follows after this method returns.
void DownloadWorker::run()
{
    const QString reference = model_name + u':' + model_size;
    emit status(QStringLiteral("Starting download: %1").arg(reference));
    if (stop_requested_.load()) {
        emit status(QStringLiteral("Download canceled before it started."));
        emit finished(false);
        return;
    }
    const QString program = find_ollama();
    if (program.isEmpty()) {
        emit status(QStringLiteral("Error: Ollama is not installed or not in PATH."));
        emit finished(false);
        return;
    }

    QProcess child;
    child.setProgram(program);
    child.setArguments({QStringLiteral("pull"), reference});
    // Error output and standard output arrive as one stream, so a single read serves both.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardInputFile(QProcess::nullDevice());
    child.start();
    if (!child.waitForStarted(10'000)) {
        emit status(QStringLiteral("Error: could not start ollama: %1").arg(child.errorString()));
        emit finished(false);
        return;
    }
    // The pointer refers to a local object, so it must be cleared again before this method
    // returns.
    set_process(&child);

    bool terminate_sent = false;
    QDeadlineTimer kill_deadline;
    // Polls briefly so that a stop reaches the child from the thread that owns it.
    while (true) {
        if (stop_requested_.load() && !terminate_sent) {
            child.terminate();
            terminate_sent = true;
            kill_deadline.setRemainingTime(KILL_AFTER_TERMINATE_MS);
        }
        // A default QDeadlineTimer counts as expired, so without the terminate_sent test the child
        // would be killed on the first pass.
        if (terminate_sent && kill_deadline.hasExpired())
            child.kill();
        // This thread runs no event loop, so the wait is also what lets QProcess notice output and
        // the child's end. Its 25 ms limit bounds how long a stop request goes unseen.
        child.waitForReadyRead(25);
        if (const QByteArray bytes = child.readAll(); !bytes.isEmpty())
            emit output(bytes);
        if (child.state() == QProcess::NotRunning)
            break;
    }
    // Picks up bytes that arrived between the last read and the end of the child.
    if (const QByteArray bytes = child.readAll(); !bytes.isEmpty())
        emit output(bytes);
    set_process(nullptr);
    // A child ended by a signal reports CrashExit, so its exit code alone would not prove success.
    emit finished(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0);
}

// The pull starts inside the constructor. The worker's signals are queued, so a creator that
// connects before returning to the event loop misses none of them.
Download::Download(const QString &model_name, const QString &model_size, QObject *parent, qint64 expected_bytes)
    : QObject(parent)
    , model_name(model_name)
    , model_size(model_size)
    , expected_bytes_(expected_bytes)
{
    tracker_.set_expected_total(expected_bytes_);
    start_worker();
}

Download::~Download()
{
    // A worker's thread must have ended before the worker goes.
    if (worker_) {
        // Destroying a QThread that still runs aborts the program. The wait has no time limit, but
        // the worker kills a child that ignores termination for KILL_AFTER_TERMINATE_MS.
        worker_->stop();
        worker_->wait();
    }
}

QString Download::state_text() const
{
    switch (state_) {
    case State::Running: return cancel_requested_ ? QStringLiteral("Cancelling") : QStringLiteral("Running");
    case State::Succeeded: return QStringLiteral("Completed");
    case State::Failed: return QStringLiteral("Failed");
    case State::Cancelled: return QStringLiteral("Cancelled");
    }
    return QString();
}

qint64 Download::seconds_left() const
{
    // -1 stands for unknown; transfer_text() leaves the time out then.
    if (!is_running() || bytes_total() <= 0)
        return -1;
    return rate_.seconds_left(bytes_total() - bytes_done());
}

QString Download::activity() const
{
    switch (state_) {
    case State::Running:
        return cancel_requested_ ? QStringLiteral("Cancelling...") : tracker_.activity();
    case State::Succeeded:
        return QStringLiteral("Completed");
    case State::Cancelled:
        return QStringLiteral("Cancelled");
    case State::Failed:
        return tracker_.first_error().isEmpty() ? QStringLiteral("Failed")
                                                : QStringLiteral("Failed: %1").arg(tracker_.first_error());
    }
    return QString();
}

// The byte counts stay visible after the end, while rate and time left are shown only during a
// run.
QString Download::transfer_text() const
{
    QStringList parts;
    if (bytes_total() > 0)
        parts.append(QStringLiteral("%1 of %2").arg(human_bytes(bytes_done()), human_bytes(bytes_total())));
    if (is_running()) {
        if (const double rate = bytes_per_second(); rate > 0)
            parts.append(QStringLiteral("%1/s").arg(human_bytes(qint64(rate))));
        if (const qint64 left = seconds_left(); left >= 0)
            parts.append(QStringLiteral("%1 left").arg(human_duration(left)));
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

// Leaves state_ at Running; on_worker_finished() sets Cancelled once the child is gone. A second
// cancel adds no further log line.
void Download::cancel()
{
    if (!is_running() || cancel_requested_)
        return;
    cancel_requested_ = true;
    if (worker_)
        worker_->stop();
    add_line(QStringLiteral("Download canceled."));
    emit progressed();
}

void Download::retry()
{
    if (is_running())
        return;
    // Everything that belongs to one attempt is reset, but log_ is kept. The live line map must go
    // too, or ids from the new tracker could overwrite lines of the earlier attempt.
    tracker_ = PullTracker();
    tracker_.set_expected_total(expected_bytes_);
    rate_.clear();
    live_lines_.clear();
    cancel_requested_ = false;
    state_ = State::Running;
    // Started before the signals go out, so listeners already see the new worker and the Running
    // state.
    start_worker();
    emit state_changed(state_);
    emit progressed();
}

// Blocks the calling thread until the worker's thread ends. True does not mean that state_ has
// changed: the worker's queued end is handled only when the event loop runs again.
bool Download::wait(int wait_ms)
{
    if (!worker_)
        return true;
    return worker_->wait(QDeadlineTimer(wait_ms));
}

void Download::start_worker()
{
    clock_.start();
    auto *next = new DownloadWorker(model_name, model_size, this);
    worker_ = next;
    // The worker emits from its own thread; queued delivery runs the slots on the Download's
    // thread, so the log, tracker and state need no lock.
    connect(next, &DownloadWorker::status, this, &Download::add_line, Qt::QueuedConnection);
    connect(next, &DownloadWorker::output, this, &Download::on_output, Qt::QueuedConnection);
    connect(next, &DownloadWorker::finished, this, &Download::on_worker_finished, Qt::QueuedConnection);
    // run() emits its own finished first, so on_worker_finished() is delivered before this
    // deletion. The QPointer worker_ then becomes null by itself.
    connect(next, &QThread::finished, next, &QObject::deleteLater);
    next->start();
}

void Download::add_line(const QString &text)
{
    log_.append(text);
    emit log_appended(int(log_.size() - 1), text);
}

void Download::apply(const QList<PullTracker::LogChange> &changes)
{
    for (const PullTracker::LogChange &change : changes) {
        if (change.kind == PullTracker::LogChange::Kind::Append) {
            if (change.live_id >= 0)
                live_lines_.insert(change.live_id, int(log_.size()));
            add_line(change.text);
            continue;
        }
        const int line = live_lines_.value(change.live_id, -1);
        if (line < 0 || line >= log_.size())
            continue;
        log_[line] = change.text;
        emit log_updated(line, change.text);
    }
}

void Download::on_output(const QByteArray &bytes)
{
    // Output of a pull that was cancelled and retried meanwhile belongs to the old attempt.
    if (sender() != worker_.data())
        return;
    const qint64 before = tracker_.bytes_done();
    const int percent_before = tracker_.percent();
    const QString activity_before = tracker_.activity();
    apply(tracker_.feed(bytes));
    // A rate sample is taken only when the byte count moved, timed from the start of this attempt.
    if (tracker_.bytes_done() != before)
        rate_.add(clock_.elapsed(), tracker_.bytes_done());
    // Output that changes none of the three figures causes no signal, which spares listeners
    // needless redraws.
    if (tracker_.bytes_done() != before || tracker_.percent() != percent_before
        || tracker_.activity() != activity_before)
        emit progressed();
}

void Download::on_worker_finished(bool success)
{
    // Ignores the late end of a worker that a retry has replaced, which would otherwise end the
    // new attempt.
    if (sender() != worker_.data())
        return;
    apply(tracker_.finish());
    if (success && !cancel_requested_)
        tracker_.mark_succeeded();
    add_line(success && !cancel_requested_ ? QStringLiteral("\u2705 Download completed successfully.")
                                           : QStringLiteral("\u274c Download failed."));
    // A cancel wins over the tool's own success: a pull that completes just as it is cancelled
    // still ends as Cancelled. The state is set before the signals so that listeners read the
    // final one.
    state_ = success && !cancel_requested_ ? State::Succeeded
             : cancel_requested_           ? State::Cancelled
                                           : State::Failed;
    emit progressed();
    emit state_changed(state_);
    emit ended(state_ == State::Succeeded);
}

DownloadRegistry &DownloadRegistry::instance()
{
    // The application owns the registry and deletes it. The QPointer then turns null, so a later
    // call makes a new registry instead of returning a dangling one.
    static QPointer<DownloadRegistry> registry;
    if (!registry) {
        registry = new DownloadRegistry(QCoreApplication::instance());
        if (QCoreApplication *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, registry.data(), [] {
                if (registry)
                    registry->cancel_all();
            });
    }
    return *registry;
}

DownloadRegistry::DownloadRegistry(QObject *parent)
    : QObject(parent)
{
}

DownloadRegistry::~DownloadRegistry()
{
    // Cancels the downloads together first; otherwise the child destructors would stop and wait
    // for them one after another.
    cancel_all();
}

Download *DownloadRegistry::start(const QString &model_name, const QString &model_size, qint64 expected_bytes)
{
    // The running download keeps its own expected size; the one passed here is then ignored. A
    // download being cancelled does not count, so its tag can be started anew while the old pull
    // is still ending.
    if (Download *running = find_running(model_name, model_size))
        return running;
    auto *download = new Download(model_name, model_size, this, expected_bytes);
    downloads_.append(download);
    // The connections are made before download_added, so the registry is already relaying when
    // listeners learn of the download.
    connect(download, &Download::progressed, this, [this, download] {
        emit download_progressed(download);
        emit activity_changed();
    });
    connect(download, &Download::state_changed, this, [this] { emit activity_changed(); });
    connect(download, &Download::ended, this, [this, download](bool success) {
        // What the server holds changed: the cards and the Local Models tab show it.
        if (success)
            InstalledModels::instance().refresh();
        emit download_ended(download, success);
    });
    emit download_added(download);
    emit activity_changed();
    return download;
}

Download *DownloadRegistry::retry(Download *download)
{
    // A download that is still being cancelled counts as running here and is returned without a
    // restart.
    if (!download || download->is_running())
        return download;
    if (Download *running = find_running(download->model_name, download->model_size))
        return running;
    download->retry();
    return download;
}

Download *DownloadRegistry::find_running(const QString &model_name, const QString &model_size) const
{
    for (const QPointer<Download> &download : downloads_) {
        if (download && download->is_running() && !download->is_cancelling() && download->model_name == model_name
            && download->model_size == model_size)
            return download;
    }
    return nullptr;
}

QList<Download *> DownloadRegistry::downloads() const
{
    QList<Download *> out;
    for (const QPointer<Download> &download : downloads_)
        if (download)
            out.append(download);
    return out;
}

QList<Download *> DownloadRegistry::running() const
{
    QList<Download *> out;
    for (const QPointer<Download> &download : downloads_)
        if (download && download->is_running())
            out.append(download);
    return out;
}

int DownloadRegistry::running_count() const
{
    return int(running().size());
}

int DownloadRegistry::running_percent() const
{
    const QList<Download *> active = running();
    if (active.isEmpty())
        return 0;
    qint64 done = 0;
    qint64 total = 0;
    int percent_sum = 0;
    bool all_sized = true;
    for (const Download *download : active) {
        percent_sum += download->percent();
        if (download->bytes_total() <= 0)
            all_sized = false;
        done += download->bytes_done();
        total += download->bytes_total();
    }
    // With every size known, progress is weighted by bytes: 300 of 1000 and 100 of 3000 give 400 *
    // 100 / 4000 = 10. It stops at 99 because these downloads have not ended. If one size is
    // unknown, the plain average is used, so 50 and 10 percent give 30.
    if (all_sized && total > 0)
        return int(std::min<qint64>(99, done * 100 / total));
    return percent_sum / int(active.size());
}

void DownloadRegistry::cancel_all(int wait_ms)
{
    const QList<Download *> active = running();
    // Cancelling all before waiting lets the pulls end side by side. The waits share one deadline:
    // if the first takes 3000 of 5000 ms, the others have 2000 ms left between them.
    for (Download *download : active)
        download->cancel();
    QDeadlineTimer deadline(wait_ms);
    for (Download *download : active)
        download->wait(int(std::max<qint64>(0, deadline.remainingTime())));
}

QString quit_with_downloads_question(int running)
{
    if (running == 1)
        return QStringLiteral("1 download is running. Quit and cancel it?");
    return QStringLiteral("%1 downloads are running. Quit and cancel them?").arg(running);
}

QString stopped_bar_text(const Download &download)
{
    // Any state but Cancelled reads as Failed, so pass only a download that ended without success.
    const QString how = download.state() == Download::State::Cancelled ? QStringLiteral("Cancelled")
                                                                        : QStringLiteral("Failed");
    return QStringLiteral("%1 at %2%").arg(how).arg(download.percent());
}
