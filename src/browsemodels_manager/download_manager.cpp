#include "browsemodels_manager/download_manager.h"

#include "core/ollama_command.h"
#include "core/ollama_output.h"
#include "utils/screen_manager.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMutexLocker>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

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
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardInputFile(QProcess::nullDevice());
    child.start();
    if (!child.waitForStarted(10'000)) {
        emit status(QStringLiteral("Error: could not start ollama: %1").arg(child.errorString()));
        emit finished(false);
        return;
    }
    set_process(&child);

    PullOutputReader reader;
    auto deliver = [this](const QList<PullOutputReader::Event> &events) {
        for (const auto &event : events) {
            if (event.kind == PullOutputReader::Event::Kind::Log)
                emit status(event.text);
            else
                emit progress(event.value);
        }
    };
    bool terminate_sent = false;
    QDeadlineTimer kill_deadline;
    // Polls briefly so that a stop reaches the child from the thread that owns it.
    while (true) {
        if (stop_requested_.load() && !terminate_sent) {
            child.terminate();
            terminate_sent = true;
            kill_deadline.setRemainingTime(KILL_AFTER_TERMINATE_MS);
        }
        if (terminate_sent && kill_deadline.hasExpired())
            child.kill();
        child.waitForReadyRead(25);
        deliver(reader.feed(child.readAll()));
        if (child.state() == QProcess::NotRunning)
            break;
    }
    deliver(reader.feed(child.readAll()));
    deliver(reader.finish());
    set_process(nullptr);

    const bool success = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (success)
        emit progress(100);
    emit finished(success);
}

DownloadManager::DownloadManager(const QString &model_name, const QStringList &sizes, QWidget *parent)
    : QDialog(parent)
    , model_name(model_name)
    , sizes(sizes.isEmpty() ? QStringList{QStringLiteral("latest")} : sizes)
{
    setWindowTitle(QStringLiteral("Download Manager"));
    setModal(true);
    const QSize size = ScreenManager::get_dialog_window_size(0.3, 0.3, 350, 250);
    const QPoint position = ScreenManager::calculate_window_position(size.width(), size.height());
    setGeometry(QRect(position, size));

    auto *layout = new QVBoxLayout(this);
    label = new QLabel(QStringLiteral("Download model: %1").arg(model_name), this);
    size_combo = new QComboBox(this);
    size_combo->addItems(this->sizes);
    size_combo->setCurrentIndex(0);
    start_btn = new QPushButton(QStringLiteral("Start Download"), this);
    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);
    log = new QTextEdit(this);
    log->setReadOnly(true);
    log->setAcceptRichText(false);
    cancel_btn = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_btn->setEnabled(false);

    layout->addWidget(label);
    layout->addWidget(size_combo);
    layout->addWidget(start_btn);
    layout->addWidget(progress);
    layout->addWidget(log, 1);
    layout->addWidget(cancel_btn);

    connect(start_btn, &QPushButton::clicked, this, &DownloadManager::start_download);
    connect(cancel_btn, &QPushButton::clicked, this, &DownloadManager::cancel_download);
    // Pulls must not outlive the application: stop them when its event loop ends.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { stop_all_downloads(); });
}

DownloadManager::~DownloadManager()
{
    stop_all_downloads();
    // A worker whose thread still runs must not be destroyed: let it delete
    // itself once it has ended.
    for (DownloadWorker *running : std::as_const(workers_)) {
        disconnect(running, nullptr, this, nullptr);
        if (running->isRunning()) {
            running->setParent(nullptr);
            connect(running, &QThread::finished, running, &QObject::deleteLater);
            if (running->isFinished())
                running->deleteLater();
        }
    }
}

void DownloadManager::stop_all_downloads(int wait_ms)
{
    QDeadlineTimer deadline(wait_ms);
    for (DownloadWorker *running : std::as_const(workers_)) {
        if (running->isRunning())
            running->stop();
    }
    for (DownloadWorker *running : std::as_const(workers_))
        running->wait(deadline);
}

void DownloadManager::start_download()
{
    const QString size = size_combo->currentText();
    auto *next = new DownloadWorker(model_name, size, this);
    worker = next;
    workers_.append(next);
    connect(next, &DownloadWorker::progress, this, &DownloadManager::update_progress, Qt::QueuedConnection);
    connect(next, &DownloadWorker::status, this, &DownloadManager::update_log, Qt::QueuedConnection);
    connect(next, &DownloadWorker::finished, this, &DownloadManager::download_finished, Qt::QueuedConnection);
    start_btn->setEnabled(false);
    cancel_btn->setEnabled(true);
    next->start();
}

void DownloadManager::cancel_download()
{
    if (!worker)
        return;
    worker->stop();
    update_log(QStringLiteral("Download canceled."));
    cancel_btn->setEnabled(false);
    start_btn->setEnabled(true);
}

bool DownloadManager::from_older_worker() const
{
    const auto *from = qobject_cast<const DownloadWorker *>(sender());
    return from != nullptr && from != worker.data();
}

void DownloadManager::update_progress(int value)
{
    // A cancelled pull that is still ending must not move the bar of the current one.
    if (value < 0 || value > 100 || from_older_worker())
        return;
    progress->setValue(value);
}

void DownloadManager::update_log(const QString &text)
{
    // Inserted as plain text: the tool's output is never read as markup.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    if (log_paragraphs_ > 0)
        cursor.insertBlock();
    cursor.insertText(text);
    ++log_paragraphs_;
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
}

void DownloadManager::download_finished(bool success)
{
    update_log(success ? QStringLiteral("\u2705 Download completed successfully.")
                       : QStringLiteral("\u274c Download failed."));
    // The end of an older, cancelled pull leaves the buttons of the current one alone.
    if (from_older_worker())
        return;
    start_btn->setEnabled(true);
    cancel_btn->setEnabled(false);
}
