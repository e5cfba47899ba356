/*
 * Binds the shared CPU time calls to the whole process by passing them one constant source.
 */
#include "util/osapi/posix/Process.h"

#include <sys/resource.h>
#include <unistd.h>

#include "util/osapi/posix/CpuTimeCalls.h"

namespace util {
namespace osapi {
namespace posix {

namespace {

const CpuTimeSource PROCESS_TIMES = {RUSAGE_SELF, "getrusage(RUSAGE_SELF, ..)", _SC_CPUTIME, CLOCK_PROCESS_CPUTIME_ID,
                                     "clock_gettime(CLOCK_PROCESS_CPUTIME_ID, ..)"};

}  // namespace

Result Process::getCpuTimes(uint64_t& user, uint64_t& system) { return getRusageCpuTimes(PROCESS_TIMES, user, system); }

// Passes itself along because the fallback without a process clock queries the two-value overload
// above.
Result Process::getCpuTimes(uint64_t& general, uint64_t& eligible, uint64_t& assist) {
    return getClockCpuTimes(PROCESS_TIMES, *this, general, eligible, assist);
}

}  // namespace posix
}  // namespace osapi
}  // namespace util
