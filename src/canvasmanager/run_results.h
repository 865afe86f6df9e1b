#pragma once
// What every run of a canvas's automation does at its end, whether it ran
// blocking or on a worker, finished or was stopped: prints the summary,
// stores the outputs in the document as one step of its history (which
// saves the file) and publishes the run-metrics record.

#include "core/run/workflow_executor.h"

#include <QVariantMap>

class CanvasWidget;

void store_run_results(CanvasWidget *canvas, const RunSummary &summary, const QVariantMap &node_exec_times);
