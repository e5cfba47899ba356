// The rate limits of the engine's repeated reports, one per kind, each with
// the lock its callers hold around the check: skipped path starts and
// timed-out sub-paths come from any tracing thread. Owned by the engine.
#pragma once

#include <cstdint>

#include "util/OccurrenceThrottle.h"
#include "util/StdMutex.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

struct ReportThrottles {
    ReportThrottles() : skipped(30000, true), reportedSkipped(0), lastSkipReason(nullptr), timeout(900000, true) {}
    ReportThrottles(const ReportThrottles&) = delete;
    ReportThrottles& operator=(const ReportThrottles&) = delete;

    // Path starts skipped for want of resources, from any tracing thread (the
    // interval doubles after each report, up to about two hours).
    util::StdMutex skippedLock;
    util::OccurrenceThrottle skipped KESTROVA_GUARDED_BY(skippedLock);
    // The skipped count of the last report and the reason of the last skip,
    // for the final report when the engine stops.
    uint32_t reportedSkipped KESTROVA_GUARDED_BY(skippedLock);
    const char* lastSkipReason KESTROVA_GUARDED_BY(skippedLock);
    // Sub-paths that timed out, reported by their own thread or the sweep.
    util::StdMutex timeoutLock;
    util::OccurrenceThrottle timeout KESTROVA_GUARDED_BY(timeoutLock);
};

}  // namespace correlation
