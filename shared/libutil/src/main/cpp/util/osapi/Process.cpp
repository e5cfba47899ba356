/*
 * Answers the process time queries: the CPU figures come from the shared helpers, which get this
 * object to query, while the two unsupported periods end in one logging fallback.
 */
#include "util/osapi/Process.h"

#include "util/Log.h"
#include "util/osapi/CpuTimes.h"

namespace util {
namespace osapi {

namespace {

// Returns 0 even without a log, so callers cannot tell an unsupported query from a real zero.
uint64_t notImplemented(Log* log, const char* operation) {
    if (log != nullptr && log->isEnabled(Log::LOG_WARNING)) {
        log->logf(Log::LOG_WARNING, "%s: Function not implemented", operation);
    }
    return 0;
}

}  // namespace

uint64_t Process::getElapsedPeriod() { return notImplemented(getLog(), "getElapsedPeriod"); }

uint64_t Process::getStartTime() { return notImplemented(getLog(), "getStartTime"); }

uint64_t Process::getCpuTime() { return detail::totalCpuTime(*this); }

Result Process::getCpuTimes(uint64_t& general, uint64_t& eligible, uint64_t& assist) {
    return detail::combineCpuTimes(*this, general, eligible, assist);
}

}  // namespace osapi
}  // namespace util
