/*
 * Measures idle sub-paths against two time-outs. One that outlasts the first takes a place in the
 * long-running count, if one is free, and is then held to the second; pathEnded() gives the place
 * back.
 */
#include "correlation/detail/TimeoutHandler.h"

#include "correlation/Correlation.h"
#include "correlation/SubPath.h"
#include "util/Log.h"

namespace correlation {

namespace {
// The long-running limit warning is logged once in the life of the process.
std::atomic<bool> limitWarningLeft{true};
}  // namespace

void TimeoutHandler::rearmLimitWarningForTest() { limitWarningLeft.store(true); }

void TimeoutHandler::pathStarted(Correlation&, SubPath& path) {
    if (path.isLongRunning()) path.clearState(SubPath::LONG_RUNNING);
}

void TimeoutHandler::pathEnded(Correlation&, SubPath& path) {
    if (path.isLongRunning()) currentLong_.fetch_sub(1, std::memory_order_acq_rel);
}

bool TimeoutHandler::isTimedOut(Correlation& engine, SubPath& path, uint32_t now) {
    if (path.isEnded()) return false;
    // The subtraction wraps with the 32-bit clock: a last activity of 4294967290 and a now of 10
    // give an age of 16.
    const uint64_t age = static_cast<uint32_t>(now - path.getLastActivity());
    const CorrelationRuntimeConfig::Settings& settings = engine.getSettings();
    if (path.isLongRunning()) return age > settings.longRunningPathTimeoutMs;
    if (age <= settings.pathTimeoutMs) return false;
    const uint32_t maximum = static_cast<uint32_t>(settings.maxLongRunningPaths);
    // Counting before comparing keeps two threads from both taking the last place; with a maximum
    // of 2, a third caller reads 2 and takes its increment back.
    const uint32_t before = currentLong_.fetch_add(1, std::memory_order_acq_rel);
    if (before < maximum) {
        path.setState(SubPath::LONG_RUNNING);
        return age > settings.longRunningPathTimeoutMs;
    }
    currentLong_.fetch_sub(1, std::memory_order_acq_rel);
    if (limitWarningLeft.exchange(false)) {
        KESTROVA_LOGF(engine.getLog(), util::Log::LOG_WARNING,
                      "TimeoutHandler: Maximum long running path threshold of %u was reached at least once.", maximum);
    }
    return true;
}

}  // namespace correlation
