#pragma once
// quorvel-run's side of the run history: the --history, --history-show and
// --no-history options, and writing a headless run into the history.

#include "core/history/history_store.h"
#include "core/run/run_record.h"
#include "core/run/workflow_executor.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// The option lines for quorvel-run's usage text (they follow its Options: heading).
QString history_usage_text();

// Takes the history options out of arguments. --history [NAME] and
// --history-show RUN_ID print from the history database and give the exit
// status to return; --no-history is removed and turns *record off. Nothing
// when the run should go on with the arguments left.
std::optional<int> handle_history_options(QStringList &arguments, bool *record,
                                          const QString &database_path = history_database_path());

// "  12  2026-12-17 02:00:01  nightly  schedule  failed  3 nodes, 1 error  4.2 s"
QString history_run_line(const HistoryRun &run);

// Gathers one headless run's detail and writes it into the history when it
// ends; does nothing when recording is off. A history that cannot be written
// only gives a warning on standard error: the run's result is what counts.
class HeadlessRunHistory final {
public:
    HeadlessRunHistory(bool enabled, const QString &automation_name, const QString &file_path,
                       const QString &database_path = history_database_path());
    ~HeadlessRunHistory();

    // The automation could not be loaded: nothing ran.
    void could_not_start(const QString &reason);
    // Before the run: adds the collecting callbacks to control.
    void attach(const std::vector<WorkflowNode> &nodes, RunControl &control);
    // After the run and the save.
    void finish(const RunSummary &summary, bool saved, const QString &save_error = {});

private:
    void write(const RunRecord &record);

    const bool enabled_;
    const QString automation_name_;
    const QString file_path_;
    const QString database_path_;
    std::unique_ptr<RunRecordCollector> collector_;
};
