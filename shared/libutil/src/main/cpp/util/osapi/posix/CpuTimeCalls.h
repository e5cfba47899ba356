// The POSIX calls behind the CPU times of the process and of the calling
// thread; the two modules differ only in the constants of a CpuTimeSource.
// Any thread; no allocation on success.
#pragma once

#include <cstdint>

#include <time.h>

#include "util/Result.h"

namespace util {
namespace osapi {

class ICpuTimes;

namespace posix {

struct CpuTimeSource {
    int rusageWho;           // RUSAGE_SELF or RUSAGE_THREAD
    const char* rusageCall;  // the getrusage call as failures name it
    int sysconfName;         // _SC_CPUTIME or _SC_THREAD_CPUTIME
    clockid_t clock;         // CLOCK_PROCESS_CPUTIME_ID or CLOCK_THREAD_CPUTIME_ID
    const char* clockCall;   // the clock_gettime call as failures name it
};

// User and system time from getrusage; the outputs stay untouched on failure.
Result getRusageCpuTimes(const CpuTimeSource& source, uint64_t& user, uint64_t& system);

// General time from the CPU-time clock, eligible and assist 0; without that
// clock the generic combination of `module`'s two-value query.
Result getClockCpuTimes(const CpuTimeSource& source, ICpuTimes& module, uint64_t& general, uint64_t& eligible,
                        uint64_t& assist);

}  // namespace posix
}  // namespace osapi
}  // namespace util
