/*
 * Keeps an atomic count of runs and announces with each change the value that this change itself
 * produced.
 */
#include "core/base/performance_bus.h"

void PerformanceEventBus::run_started()
{
    emit runs_in_progress_changed(running_.fetch_add(1) + 1);
}

void PerformanceEventBus::run_ended()
{
    emit runs_in_progress_changed(running_.fetch_sub(1) - 1);
}

PerformanceEventBus *get_performance_bus()
{
    static PerformanceEventBus bus;
    return &bus;
}
