/*
 * Gives all four part results the not-initialized text, so a part that is not read does not pass
 * for a success.
 */
#include "osmetrics/SystemMetrics.h"

namespace osmetrics {

const char* const MEASURE_NOT_INITIALIZED = "Measure not initialized";

SystemMetrics::SystemMetrics()
    : coreCountsResult(MEASURE_NOT_INITIALIZED),
      memoryResult(MEASURE_NOT_INITIALIZED),
      mountsResult(MEASURE_NOT_INITIALIZED),
      interfacesResult(MEASURE_NOT_INITIALIZED) {}

}  // namespace osmetrics
