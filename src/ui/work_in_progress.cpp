/*
 * Counts the work under way by kind, words it as a question for quitting, and asks editor runs,
 * scheduled runs and downloads to stop. counts() reads its sources afresh on each call and keeps
 * nothing, so a caller can use it after stop_all() to see what is still ending.
 */
#include "ui/work_in_progress.h"

#include "automation_manager/node_editor_window.h"
#include "automation_manager/open_editors.h"
#include "core/ollama/ollama_downloads.h"
#include "core/run/scheduled_run.h"
#include "features/export_import.h"

#include <QStringList>

namespace {

QString counted(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

// Kinds with a zero count are left out: 2 editor runs and 1 download give "2 editor runs and 1
// download are in progress. Stop them and quit?". With every count zero the list would be empty,
// so ask only when total() is above zero.
QString quit_with_work_question(const WorkCounts &c)
{
    QStringList parts;
    if (c.editor_runs > 0)
        parts << counted(c.editor_runs, "editor run", "editor runs");
    if (c.scheduled_runs > 0)
        parts << counted(c.scheduled_runs, "scheduled run", "scheduled runs");
    if (c.downloads > 0)
        parts << counted(c.downloads, "download", "downloads");
    if (c.transfers > 0)
        parts << counted(c.transfers, "export or import", "exports or imports");
    QString listed;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // With three parts, the second follows a comma and the last follows "and": "A, B and C".
        if (i > 0)
            listed += i + 1 == parts.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        listed += parts[i];
    }
    const bool one = c.total() == 1;
    return QStringLiteral("%1 %2 in progress. Stop %3 and quit?")
        .arg(listed, one ? QStringLiteral("is") : QStringLiteral("are"), one ? QStringLiteral("it") : QStringLiteral("them"));
}

WorkInProgress::WorkInProgress(QObject *parent) : QObject(parent) {}

WorkCounts WorkInProgress::counts() const
{
    WorkCounts c;
    for (const NodeEditorWindow *editor : OpenEditors::all()) {
        if (editor->run_in_progress())
            ++c.editor_runs;
    }
    // A source that was never set, or has since been destroyed, reads as null and counts as zero.
    if (scheduled_runs_)
        c.scheduled_runs = scheduled_runs_->running_count() + scheduled_runs_->queued_count();
    c.downloads = DownloadRegistry::instance().running_count();
    if (transfers_)
        c.transfers = int(transfers_->export_running()) + int(transfers_->import_running());
    return c;
}

void WorkInProgress::stop_all()
{
    for (NodeEditorWindow *editor : OpenEditors::all()) {
        if (editor->run_in_progress())
            editor->stop_run();
    }
    if (scheduled_runs_)
        scheduled_runs_->stop_all();
    for (Download *download : DownloadRegistry::instance().running())
        download->cancel();
}
