// Reads every processor's current, minimum and maximum clock frequency and
// its time-stamp-counter flags from /proc/cpuinfo and sysfs or procfs, for
// the hardware timer check. Plain functions; any thread; files are opened in
// the caller's APR pool below `root` (empty on a live system).
#pragma once

#include <string>

#include <apr_errno.h>
#include <apr_pools.h>

namespace util {
class Log;

namespace osapi {

// Returned when processors run at different frequencies.
const apr_status_t CPU_FREQUENCIES_DIFFER = 11;

[[nodiscard]] apr_status_t readCpuFrequency(Log* log, apr_pool_t* pool, float& currentMHz, float& minMHz, float& maxMHz,
                                            bool& hasTsc, bool& constantTsc, const std::string& root = std::string());

// Reads one kilohertz file (its path below root) into MHz.
[[nodiscard]] apr_status_t readCpuFrequencyFile(Log* log, apr_pool_t* pool, const std::string& path, float& megahertz,
                                                const std::string& root = std::string());

}  // namespace osapi
}  // namespace util
