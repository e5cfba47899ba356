/*
 * Builds a fresh metrics record on each refresh from the OS facade, /proc/stat and sysinfo. Under
 * the provider lock, a refresh first asks the facade to renew its core count and memory data, then
 * reads the parts one by one, with the CPU figures between memory and disks; the finished record
 * is logged after the lock is released. CPU percentages are differences against the counters kept
 * from the previous successful reading, so they need two readings. Each optional part fails on its
 * own, and a permanent failure switches it off for every provider in the process.
 */
#include "osmetrics/linux/LinuxSystemMetricsProvider.h"

#include <sys/sysinfo.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "osmetrics/RememberResultError.h"
#include "osmetrics/SystemMetricsText.h"
#include "osmetrics/linux/ProcStatCpuLine.h"
#include "util/Log.h"
#include "util/OsApi.h"
#include "util/ScopedLock.h"
#include "util/consumption/Handler.h"
#include "util/osapi/ErrorText.h"
#include "util/osapi/ICpu.h"
#include "util/osapi/IDisk.h"
#include "util/osapi/IMemory.h"
#include "util/osapi/INetwork.h"
#include "util/osapi/procfs/ProcReaders.h"
#include "util/platform.h"

namespace osmetrics {
namespace linux {

namespace sm = system_metric;

namespace {
const char* const IDLE_TIME_BUG_RELEASE = "2.6.32-279";
const size_t STAT_LINE_BYTES = 1024;

// One optional part of the record: its process-wide switch and the names its
// messages give what it reads ("Unrecoverable error reading <information>
// information ... Retrieval for <metrics> metrics ...", "Failed reading <failure>: ...").
struct Part {
    // A reference to a flag at file scope, so all provider instances share it. Nothing here sets
    // it back to false. Relaxed access is enough because the flag does not publish any other data.
    std::atomic<bool>& switchedOff;
    const char* information;
    const char* metrics;
    const char* failure;
};

std::atomic<bool> coreCountsOff{false};
std::atomic<bool> memoryOff{false};
std::atomic<bool> disksOff{false};
std::atomic<bool> networkOff{false};

const Part CORE_COUNTS{coreCountsOff, "CPU core count", "CPU core counts", "CPU core counts"};
const Part MEMORY{memoryOff, "memory", "memory", "memory information"};
const Part DISKS{disksOff, "disk/mount", "disk/mount", "disk info"};
const Part NETWORK{networkOff, "network", "network", "network info"};

// A counter that did not advance gives 0, which also keeps the unsigned subtraction from wrapping,
// and an empty interval gives 0 instead of a division by zero. From 100 to 150 in an interval of
// 200 ticks is 25 percent.
float percentOf(uint64_t current, uint64_t previous, uint64_t interval) {
    if (static_cast<double>(current) <= static_cast<double>(previous) || interval == 0) return 0;
    return static_cast<float>(static_cast<double>(current - previous) / static_cast<double>(interval)) * 100.0f;
}
}  // namespace

LinuxSystemMetricsProvider::LinuxSystemMetricsProvider(util::Log* log,
                                                       const boost::shared_ptr<util::consumption::Handler>& handler,
                                                       apr_pool_t* parentPool, const char* name,
                                                       const ProviderOptions& options)
    : SystemMetricsProviderBase(log, handler, parentPool, name, sm::LINUX_MASK, options),
      idleTimeBug_(false),
      scope_(util::consumption::getScope(boost::shared_ptr<util::consumption::Handler>(), std::string())) {
    // The release is examined once, at construction, and the answer decides how every later
    // refresh obtains the total and the idle share.
    char release[256];
    util::platform::getKernelRelease(release, sizeof release);
    idleTimeBug_ = hasIdleTimeBug(release);
    if (idleTimeBug_) {
        KESTROVA_LOGF(getDebugLog(), util::Log::LOG_DEBUG, "Kernel has idle time bug. Using fallback for cpu times!");
    }
}

// The length 10 covers the whole constant, so this is a prefix test: "2.6.32-279.el6" matches,
// "2.6.32-431" does not. A null release counts as unaffected.
bool LinuxSystemMetricsProvider::hasIdleTimeBug(const char* kernelRelease) {
    return kernelRelease != nullptr && std::strncmp(kernelRelease, IDLE_TIME_BUG_RELEASE, 10) == 0;
}

SystemMetrics LinuxSystemMetricsProvider::refreshAll() { return refresh(getSubscription(), true, true, true); }

// The flags choose core counts, disks and network; memory is always attempted unless switched off,
// and the subscription bits govern only the CPU percentages and the load average.
SystemMetrics LinuxSystemMetricsProvider::refresh(uint32_t subscription, bool coreCounts, bool disks, bool network) {
    SystemMetrics metrics;
    util::osapi::ICpu* cpu = getOsApi()->getCpu();
    util::osapi::IMemory* memory = getOsApi()->getMemory();
    {
        util::ScopedLock guard(getLock());
        util::Log* debug = getDebugLog();
        // A failed renewal here is only logged. The matching read further down is still attempted
        // and alone decides the outcome stored in the record.
        const util::Result cpuRefresh = cpu->refreshCoreCountData();
        if (!cpuRefresh.isSuccess()) {
            KESTROVA_LOGF(debug, util::Log::LOG_DEBUG, "Failed refresh CPU core counts: %s",
                          cpuRefresh.getMessage().c_str());
        }
        const util::Result memoryRefresh = memory->refreshMemoryData();
        if (!memoryRefresh.isSuccess()) {
            KESTROVA_LOGF(debug, util::Log::LOG_DEBUG, "Failed refresh memory information: %s",
                          memoryRefresh.getMessage().c_str());
        }
        // Runs one part's read and keeps its outcome in the holder. A switched-off part returns at
        // once, so its holder keeps the not-initialized text and its data stays at the defaults.
        auto readPart = [this](const Part& part, util::Result& holder, auto&& read, auto&& reset) {
            if (part.switchedOff.load(std::memory_order_relaxed)) return;
            rememberResultError(holder, read());
            if (holder.isSuccess()) return;
            // Drops whatever the failed read may have filled in, so partial data does not travel
            // with a failure.
            reset();
            const std::string text = holder.getMessage();
            // A permanent failure is warned about once by this path, since later refreshes skip
            // the part. Any other failure goes to the debug log and the part is tried again next
            // time.
            if (util::osapi::isPermanentMessage(text)) {
                part.switchedOff.store(true, std::memory_order_relaxed);
                KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING,
                              "Unrecoverable error reading %s information (%s). Retrieval for %s metrics will be "
                              "disabled!",
                              part.information, text.c_str(), part.metrics);
            } else {
                KESTROVA_LOGF(getDebugLog(), util::Log::LOG_DEBUG, "Failed reading %s: %s", part.failure, text.c_str());
            }
        };
        if (coreCounts) {
            readPart(
                CORE_COUNTS, metrics.coreCountsResult, [&] { return cpu->getCoreCountData(metrics.coreCounts); },
                [&] { metrics.coreCounts = util::osapi::CoreCountInfo(); });
        }
        readPart(
            MEMORY, metrics.memoryResult, [&] { return memory->getMemoryData(metrics.memory); },
            [&] { metrics.memory = util::osapi::MemoryData(); });
        refreshCpu(metrics, subscription);
        if (disks) {
            readPart(
                DISKS, metrics.mountsResult, [&] { return getOsApi()->getDisk()->getMountData(metrics.mounts, true); },
                [&] { metrics.mounts.clear(); });
        }
        if (network) {
            readPart(
                NETWORK, metrics.interfacesResult,
                [&] { return getOsApi()->getNetwork()->refreshInterfaceData(metrics.interfaces); },
                [&] { metrics.interfaces.clear(); });
        }
    }
    // Works on the local record, so the lock is not held while the text is formatted and written.
    logMetrics(metrics);
    return metrics;
}

void LinuxSystemMetricsProvider::refreshCpu(SystemMetrics& metrics, uint32_t subscription) {
    if (getConsumptionHandler()) scope_ = util::consumption::lookup(*getConsumptionHandler(), "readMemoryInfo");
    if ((subscription & sm::CPU_GROUP) != 0) computeCpuPercentages(metrics);
    if ((subscription & sm::LOAD_AVERAGE) != 0) {
        struct sysinfo info;
        if (sysinfo(&info) == 0) {
            // The kernel gives load averages as fixed-point numbers with 16 fractional bits: 98304
            // becomes 1.5. The first entry is the one-minute average. If sysinfo fails, the mask
            // bit stays clear and the value 0 is not reported as provided.
            metrics.loadAverage = static_cast<float>(info.loads[0]) * (1.0f / 65536.0f);
            metrics.providedMask |= sm::LOAD_AVERAGE;
        }
    }
}

// Must run under the provider lock because it reads and replaces previous_. When the file cannot
// be read or parsed it returns early with previous_ untouched, so the next successful reading
// covers the longer interval.
void LinuxSystemMetricsProvider::computeCpuPercentages(SystemMetrics& metrics) {
    util::Log* debug = getDebugLog();
    char line[STAT_LINE_BYTES];
    const std::string path = getRoot() + "/proc/stat";
    if (!util::readFirstLine(path.c_str(), line, sizeof line)) {
        KESTROVA_LOGF(debug, util::Log::LOG_DEBUG, "unable to open /proc/stat for reading");
        return;
    }
    CpuTicks current;
    if (parseCpuLine(line, current, debug) != CpuLineStatus::OK) return;
    if (idleTimeBug_) {
        // The kernel's idle ticks stall: the elapsed time in ticks of every processor stands in for the total.
        struct timeval now;
        gettimeofday(&now, nullptr);
        // Microseconds divided by 10000 give ticks of a hundredth of a second. Only the difference
        // between two readings matters: 2 seconds apart on 4 logical processors is 200 * 4 = 800
        // ticks.
        const uint64_t ticks =
            (static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec)) / 10000u;
        util::osapi::CoreCountInfo cores;
        const util::Result counted = getOsApi()->getCpu()->getCoreCountData(cores);
        if (counted.isSuccess()) {
            current.total = ticks * cores.logical[0];
        } else {
            current.total = ticks;
            KESTROVA_LOGF(debug, util::Log::LOG_DEBUG,
                          "Kernel-idle-time-bug recovery failed due to error reading CPU core count information: %s",
                          counted.getMessage().c_str());
        }
    }
    // A total of 0 means there is no earlier reading. The first one only sets the baseline:
    // percentages stay 0 and the group's mask bits stay clear.
    if (previous_.total != 0) {
        metrics.providedMask |= sm::CPU_GROUP;
        // A counter that went back (a reset) counts from 0, so no percentage is negative.
        uint64_t* const previousValues[] = {&previous_.system, &previous_.user,  &previous_.idle,
                                            &previous_.iowait, &previous_.steal, &previous_.total};
        const uint64_t currentValues[] = {current.system, current.user,  current.idle,
                                          current.iowait, current.steal, current.total};
        // Both arrays must list the counters in the same order. The pointers let the loop correct
        // previous_ itself, and the total is included so that the interval below cannot wrap. A
        // user counter falling from 500 to 30 counts as 30 ticks.
        for (size_t i = 0; i < 6; ++i) {
            if (*previousValues[i] > currentValues[i]) *previousValues[i] = 0;
        }
        const uint64_t interval = current.total - previous_.total;
        metrics.iowait = percentOf(current.iowait, previous_.iowait, interval);
        metrics.user = percentOf(current.user, previous_.user, interval);
        metrics.system = percentOf(current.system, previous_.system, interval);
        metrics.steal = percentOf(current.steal, previous_.steal, interval);
        // With stalled idle ticks, idle is what the other four leave over: 5 iowait, 20 user, 10
        // system and 0 steal give 65.
        metrics.idle = idleTimeBug_ ? 100.0f - metrics.iowait - metrics.user - metrics.system - metrics.steal
                                    : percentOf(current.idle, previous_.idle, interval);
    }
    // Comes after the percentages, which still need the old values, and also runs on the first
    // reading to set the baseline. The stored total includes the fallback, so the next interval
    // compares like with like.
    previous_ = current;
}

// The early return spares the formatting below when debug output is off or there is no debug log.
void LinuxSystemMetricsProvider::logMetrics(const SystemMetrics& metrics) const {
    util::Log* log = getDebugLog();
    if (log == nullptr || !log->isEnabled(util::Log::LOG_DEBUG)) return;
    const int level = util::Log::LOG_DEBUG;
    log->logf(level, "-- SystemMetrics: providedEntityMask = 0x%08X", metrics.providedMask);
    log->logf(level, "    SystemLoadAvg = %.2f", metrics.loadAverage);
    log->logf(level, "    CpuUtilization = %s", formatCpuUtilization(metrics).c_str());
    // A part's text is its failure text when it failed.
    auto partText = [](const util::Result& result, auto&& format) {
        return result.isSuccess() ? format() : result.getMessage();
    };
    // A switched-off part is left out, even in the very refresh that switched it off. A part the
    // caller did not ask for is still listed, with the not-initialized text.
    if (!coreCountsOff.load(std::memory_order_relaxed)) {
        log->logf(level, "    CoreCount = %s",
                  partText(metrics.coreCountsResult, [&] { return formatCoreCounts(metrics.coreCounts); }).c_str());
    }
    if (!memoryOff.load(std::memory_order_relaxed)) {
        log->logf(level, "    Memory = %s",
                  partText(metrics.memoryResult, [&] { return formatMemory(metrics.memory); }).c_str());
    }
    if (!disksOff.load(std::memory_order_relaxed)) {
        log->logf(level, "    Mounts = %s",
                  partText(metrics.mountsResult, [&] { return formatMounts(metrics.mounts); }).c_str());
    }
    if (!networkOff.load(std::memory_order_relaxed)) {
        log->logf(level, "    NetIfs = %s",
                  partText(metrics.interfacesResult, [&] { return formatInterfaces(metrics.interfaces); }).c_str());
    }
}

}  // namespace linux
}  // namespace osmetrics
