#include "core/base/performance_bus.h"

PerformanceEventBus *get_performance_bus()
{
    static PerformanceEventBus bus;
    return &bus;
}
