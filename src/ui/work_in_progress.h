#pragma once
// The one place that knows what the application has under way (editor runs,
// scheduled runs, downloads, export and import), so that quitting can name it,
// stop it and tell when it has ended.

#include "core/run/scheduled_run.h"
#include "features/export_import.h"

#include <QObject>
#include <QPointer>
#include <QString>

// What is in progress, by kind.
struct WorkCounts {
    int editor_runs = 0;
    int scheduled_runs = 0; // running or waiting in the queue
    int downloads = 0;
    int transfers = 0; // exports and imports

    int total() const { return editor_runs + scheduled_runs + downloads + transfers; }
    bool operator==(const WorkCounts &) const = default;
};

// "1 scheduled run and 1 download are in progress. Stop them and quit?"
QString quit_with_work_question(const WorkCounts &counts);

// Looks at the sources it is given (scheduled runs, the export and import tab)
// and at the process-wide ones (open editors, the download registry).
class WorkInProgress final : public QObject {
    Q_OBJECT
public:
    explicit WorkInProgress(QObject *parent = nullptr);

    void set_scheduled_runs(ScheduledRuns *runs) { scheduled_runs_ = runs; }
    void set_transfers(ExportImportManager *transfers) { transfers_ = transfers; }

    WorkCounts counts() const;
    bool idle() const { return counts().total() == 0; }

    // Stops what can be stopped without losing anything: editor and scheduled
    // runs as Stop does (the running node ends with its group, what finished
    // is saved), queued runs dropped, downloads cancelled. An export or import
    // is let finish. Does not wait.
    void stop_all();

private:
    QPointer<ScheduledRuns> scheduled_runs_;
    QPointer<ExportImportManager> transfers_;
};
