/*
 * Reads the agent process's CPU times and resident memory, and timestamps them with a clock that
 * starts at construction. The clock comes from the options or, failing that, from the process's
 * monotonic clock, and both the time base and later readings go through it. CPU times come from
 * the OS facade, memory from the statm file below the configured root. Each reader reports failure
 * by returning false, and the readers at the end do nothing else.
 */
#include "osmetrics/linux/LinuxProcessMetricsProvider.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "osmetrics/ProcessMetrics.h"
#include "util/Log.h"
#include "util/MonotonicClock.h"
#include "util/OsApi.h"
#include "util/osapi/IProcess.h"
#include "util/osapi/Splitters.h"
#include "util/osapi/procfs/ProcReaders.h"

namespace osmetrics {
namespace linux {

namespace {
// Fields of /proc/<pid>/statm numbered from 0 (the size). The resident count
// of /proc/<pid>/stat is an approximation on recent kernels (per-processor
// batches not yet added in); statm's is exact.
const size_t RESIDENT_PAGES_FIELD = 1;

// Choosing the clock once here means the callers can invoke it without testing for an empty
// function.
std::function<int64_t()> clockOf(const ProviderOptions& options) {
    if (options.monotonicNanos) return options.monotonicNanos;
    return [] { return util::getMonotonicTimeNanos(); };
}
}  // namespace

// The time base is read through clock_, so clock_ must stay declared before timeBase_ in the
// class: members are initialised in declaration order, not in the order of this list.
LinuxProcessMetricsProvider::LinuxProcessMetricsProvider(util::Log* log,
                                                         const boost::shared_ptr<util::consumption::Handler>& handler,
                                                         apr_pool_t* parentPool, const char* name,
                                                         const ProviderOptions& options)
    : ProcessMetricsProviderBase(log, handler, parentPool, name, process_metric::LINUX_MASK, options),
      clock_(clockOf(options)),
      timeBase_(clock_()) {}

uint64_t LinuxProcessMetricsProvider::getProviderTime() const {
    const int64_t now = clock_();
    // A clock that never goes back gives no earlier time; a stand-in that does gives 0.
    return now > timeBase_ ? static_cast<uint64_t>(now - timeBase_) : 0;
}

// Provider time is taken after the CPU times and written only on success. After false, user and
// system may already hold rejected values, so a caller must not use them.
bool LinuxProcessMetricsProvider::getTimes(uint64_t& user, uint64_t& system, uint64_t& real) {
    const util::Result result = getOsApi()->getProcess()->getCpuTimes(user, system);
    const uint64_t signedLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!result.isSuccess() || user > signedLimit || system > signedLimit) return false;
    real = getProviderTime();
    KESTROVA_LOGF(getDebugLog(), util::Log::LOG_DEBUG, "Process times: user=%lu system=%lu real=%lu", user, system,
                  real);
    return true;
}

bool LinuxProcessMetricsProvider::readProcessMemory(uint64_t& bytes) {
    std::vector<std::string> fields;
    const util::Result read =
        util::osapi::procfs::readProcessFile(fields, 0, "statm", util::osapi::splitWords, getRoot());
    if (!read.isSuccess()) {
        KESTROVA_LOGF(getDebugLog(), util::Log::LOG_WARNING, "ProcFs::readPidStat: %s", read.getMessage().c_str());
        return false;
    }
    // The checks below and std::stoll all report by exception, so a short line, a non-number and
    // an overflow share one exit: a debug message and false, with bytes left unwritten.
    try {
        // A short line has no resident size: the read counts as failed.
        if (fields.size() <= RESIDENT_PAGES_FIELD) throw std::out_of_range("short statm line");
        const std::string& text = fields[RESIDENT_PAGES_FIELD];
        size_t used = 0;
        const long long pages = std::stoll(text, &used, 10);
        // std::stoll stops at the first character that is not a digit: "12x" yields 12 with used
        // at 2, short of the text's size 3, and is rejected.
        if (used != text.size() || pages < 0) throw std::invalid_argument(text);
        const uint64_t pageSize = static_cast<uint64_t>(getpagesize());
        // Dividing the limit checks the product before it is formed, since an unsigned
        // multiplication would wrap silently. With 4096-byte pages, 2560 pages pass and give
        // 10485760 bytes.
        if (static_cast<uint64_t>(pages) > std::numeric_limits<uint64_t>::max() / pageSize) {
            throw std::out_of_range(text);
        }
        bytes = static_cast<uint64_t>(pages) * pageSize;
    } catch (const std::exception&) {
        KESTROVA_LOGF(getDebugLog(), util::Log::LOG_DEBUG, "%s: failed to read process memory data for process %d",
                      "getMemoryValues", static_cast<int>(getpid()));
        return false;
    }
    KESTROVA_LOGF(getDebugLog(), util::Log::LOG_DEBUG, "Process memory: %ldbytes", static_cast<long>(bytes));
    return true;
}

bool LinuxProcessMetricsProvider::readThreadCount(uint32_t&) { return false; }

bool LinuxProcessMetricsProvider::readDiskCounters(uint64_t&, uint64_t&, uint64_t&, uint64_t&) { return false; }

bool LinuxProcessMetricsProvider::readPageFaults(uint64_t&) { return false; }

bool LinuxProcessMetricsProvider::readHandleCount(uint32_t&) { return false; }

bool LinuxProcessMetricsProvider::readGuiObjectCounts(uint32_t&, uint32_t&, uint32_t&) { return false; }

}  // namespace linux
}  // namespace osmetrics
