/*
 * Hands finished runs from the threads that report them to one writer thread. record puts an entry
 * on the queue and wakes run, which takes entries in order, writes them through its own
 * HistoryStore and reports by signal. mutex_ guards the queue, busy_ and quitting_, and is
 * released during database work. wake_ tells the writer of work or of the end, while idle_ tells
 * wait_until_idle that the queue has drained.
 */
#include "core/history/history_recorder.h"

#include "core/base/console_output.h"
#include "core/run/run_log.h"
#include "core/run/scheduled_run.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QPointer>

HistoryRecorder::HistoryRecorder(const QString &database_path, QObject *parent)
    : QThread(parent), database_path_(database_path)
{
}

HistoryRecorder::~HistoryRecorder()
{
    {
        QMutexLocker lock(&mutex_);
        quitting_ = true;
        wake_.wakeAll();
    }
    // Waits with the lock released: run needs mutex_ to notice quitting_, so holding it here would
    // block for good.
    wait();
}

void HistoryRecorder::record(const QString &automation_name, const QString &file_path, RunTrigger trigger,
                             const RunRecord &record)
{
    {
        QMutexLocker lock(&mutex_);
        queue_.push_back({automation_name, file_path, trigger, record});
        wake_.wakeAll();
    }
    if (!isRunning())
        start(QThread::LowPriority);
}

bool HistoryRecorder::wait_until_idle(int timeout_ms)
{
    // One deadline for the whole call, so repeated wake-ups do not stretch the time-out.
    QDeadlineTimer deadline(timeout_ms);
    QMutexLocker lock(&mutex_);
    // An empty queue is not enough: the last entry has already left it while it is still being
    // written, and busy_ covers that time.
    while (busy_ || !queue_.empty()) {
        // With no thread running, nothing would ever signal idle_.
        if (!isRunning() && !busy_)
            return queue_.empty();
        if (!idle_.wait(&mutex_, deadline))
            return false;
    }
    return true;
}

void HistoryRecorder::tell(const QString &text)
{
    console_print(QStringLiteral("[WARN] %1").arg(text));
    get_run_log()->add_log(QStringLiteral("WARNING"), text);
    emit notice(text);
}

void HistoryRecorder::run()
{
    // Made inside run because a Qt database connection may be used only in the thread that opened
    // it.
    HistoryStore store(database_path_);
    QString error;
    QString set_aside;
    {
        QMutexLocker lock(&mutex_);
        busy_ = true;
    }
    // A failed open is not reported here; add_run tries again and its error is told along with the
    // run it concerns.
    if (store.open(&error, &set_aside))
        store.trim();
    if (!set_aside.isEmpty())
        tell(set_aside);

    QMutexLocker lock(&mutex_);
    for (;;) {
        if (queue_.empty()) {
            busy_ = false;
            idle_.wakeAll();
            // Looked at only once the queue is empty, so entries still waiting at shutdown are
            // written first.
            if (quitting_)
                return;
            wake_.wait(&mutex_);
            continue;
        }
        busy_ = true;
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked for the write, so that record does not wait for the disk.
        lock.unlock();

        QString notice_text;
        const std::optional<qint64> id =
            store.add_run(entry.automation_name, entry.file_path, entry.trigger, entry.record, &error, &notice_text);
        if (!notice_text.isEmpty())
            tell(notice_text);
        if (id) {
            store.trim();
            emit run_recorded(*id, entry.automation_name);
        } else {
            // The run itself went as it went; only its trace is lost.
            tell(QStringLiteral("The run of '%1' was not added to the run history: %2")
                     .arg(entry.automation_name, error));
        }
        lock.relock();
    }
}

HistoryRecorder *get_history_recorder()
{
    // Becomes null when the application object deletes the recorder, so no stale pointer is handed
    // out.
    static QPointer<HistoryRecorder> recorder;
    static QMutex making;
    QMutexLocker lock(&making);
    if (!recorder) {
        // Owned by the application object, so its thread has ended (and the
        // queue been written) before the process goes.
        QCoreApplication *app = QCoreApplication::instance();
        recorder = new HistoryRecorder(history_database_path());
        if (app) {
            // The first call may come from another thread, and a QObject and its parent must live
            // in the same one, so the move comes before setParent.
            recorder->moveToThread(app->thread());
            recorder->setParent(app);
        }
        recorder->start(QThread::LowPriority);
    }
    return recorder;
}

void record_run_in_history(const QString &automation_name, const QString &file_path, RunTrigger trigger,
                           const RunRecord &record)
{
    get_history_recorder()->record(automation_name, file_path, trigger, record);
}

void record_scheduled_run_in_history(const AutomationRunOutcome &outcome)
{
    record_run_in_history(outcome.automation_name, outcome.path, RunTrigger::Schedule, outcome.record);
}
