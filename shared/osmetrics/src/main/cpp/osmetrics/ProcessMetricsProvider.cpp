/*
 * Takes one measurement of the process at a time and derives the values that need an earlier one:
 * CPU delta, CPU usage and the CPU time of worker processes. Workers' reports arrive through
 * setProcessEntry and wait in a map under their own lock until the next measurement takes them
 * over. The reference values and the table of known workers belong to the measuring side and
 * change only under the provider lock. A bit in providedMask tells the reader which fields were
 * filled.
 */
#include "osmetrics/ProcessMetricsProvider.h"

#include <apr_thread_mutex.h>

#include "util/Log.h"
#include "util/OsApi.h"
#include "util/ScopedLock.h"
#include "util/osapi/CoreCountInfo.h"
#include "util/osapi/ICpu.h"

namespace osmetrics {

namespace pm = process_metric;

ProcessMetricsProvider::ProcessMetricsProvider(util::Log* log,
                                               const boost::shared_ptr<util::consumption::Handler>& handler,
                                               apr_pool_t* parentPool, const char* name, const ProviderOptions& options)
    : linux::LinuxProcessMetricsProvider(log, handler, parentPool, name, options),
      pendingLock_(getPool(), APR_THREAD_MUTEX_NESTED) {
    // This widens the capabilities only. A subscription without this bit still gets the worker
    // figures if it asks for CPU_TIME_DELTA.
    addCapabilities(pm::WORKER_PROCESS_COUNT);
}

ProcessMetrics ProcessMetricsProvider::measure() {
    ProcessMetrics metrics;
    {
        // The lock covers collecting alone. Logging works on the local copy, so slow log output
        // does not hold up another measurement.
        util::ScopedLock guard(getLock());
        collect(metrics);
    }
    logMetrics(metrics);
    return metrics;
}

void ProcessMetricsProvider::setProcessEntry(int32_t pid, uint64_t cpuTime) {
    util::ScopedLock guard(pendingLock_);
    // The value is the worker's running total and not an increment, so a second report before the
    // next measurement may simply replace the first. The separate lock lets reports come in while
    // a measurement is reading the system.
    pendingReports_[pid] = cpuTime;
}

void ProcessMetricsProvider::collect(ProcessMetrics& metrics) {
    const uint64_t now = getProviderTime();
    uint32_t wanted = getSubscription();
    // CPU_USAGE alone (0x1) becomes 0x3F, because usage is computed from the total and the real
    // time. The next line adds CPU_TIME_DELTA for the worker count, and as that bit is part of the
    // group, the times are read too.
    if ((wanted & pm::CPU_USAGE) != 0 || (wanted & pm::CPU_TIME_TOTAL) != 0) wanted |= pm::CPU_TIME_GROUP;
    if ((wanted & pm::WORKER_PROCESS_COUNT) != 0) wanted |= pm::CPU_TIME_DELTA;

    if ((wanted & pm::MEMORY_USED) != 0 && readProcessMemory(metrics.memoryUsed)) {
        metrics.providedMask |= pm::MEMORY_USED;
    }
    // The readers Linux has no value for set nothing and provide nothing.
    if ((wanted & pm::THREAD_COUNT) != 0 && readThreadCount(metrics.threadCount)) {
        metrics.providedMask |= pm::THREAD_COUNT;
    }
    if ((wanted & pm::DISK_GROUP) != 0 && readDiskCounters(metrics.diskBytesRead, metrics.diskBytesWritten,
                                                           metrics.diskReadCount, metrics.diskWriteCount)) {
        // Only the requested bits of the group are reported, although one call reads all four
        // counters.
        metrics.providedMask |= wanted & pm::DISK_GROUP;
    }
    if ((wanted & pm::MEMORY_PAGE_FAULTS) != 0 && readPageFaults(metrics.pageFaults)) {
        metrics.providedMask |= pm::MEMORY_PAGE_FAULTS;
    }
    if ((wanted & pm::OBJECTS_HANDLES) != 0 && readHandleCount(metrics.handles)) {
        metrics.providedMask |= pm::OBJECTS_HANDLES;
    }
    if ((wanted & pm::OBJECTS_GUI_GROUP) != 0 &&
        readGuiObjectCounts(metrics.guiResources, metrics.gdiObjects, metrics.userObjects)) {
        metrics.providedMask |= wanted & pm::OBJECTS_GUI_GROUP;
    }

    if ((wanted & (pm::CPU_TIME_DELTA | pm::WORKER_PROCESS_COUNT)) != 0) accountWorkers(metrics, now);

    if ((wanted & pm::CPU_TIME_GROUP) != 0 && getTimes(metrics.cpuTimeUser, metrics.cpuTimeSystem, metrics.realTime)) {
        metrics.cpuTimeTotal = metrics.cpuTimeUser + metrics.cpuTimeSystem;
        metrics.providedMask |= pm::CPU_TIME_GROUP;
        // Without an earlier total, or when the total has not risen, the delta stays 0; the
        // unsigned subtraction would otherwise wrap.
        if (hasPrevious_ && metrics.cpuTimeTotal > previousTotal_) {
            metrics.cpuTimeDelta = metrics.cpuTimeTotal - previousTotal_;
        }
    }
    // Only a complete CPU-time group moves the reference values.
    if ((metrics.providedMask & pm::CPU_TIME_GROUP) != pm::CPU_TIME_GROUP) return;
    // Usage must be computed before the reference values move, or the interval would be zero. The
    // check above compares the whole group because accountWorkers has already set CPU_TIME_DELTA,
    // even when getTimes fails. The first complete measurement only sets the reference and
    // provides no usage.
    if ((wanted & pm::CPU_USAGE) != 0 && hasPrevious_) addCpuUsage(metrics);
    hasPrevious_ = true;
    previousTotal_ = metrics.cpuTimeTotal;
    previousReal_ = metrics.realTime;
}

void ProcessMetricsProvider::addCpuUsage(ProcessMetrics& metrics) {
    util::osapi::CoreCountInfo cores;
    const util::Result counted = getOsApi()->getCpu()->getCoreCountData(cores);
    if (!counted.isSuccess()) {
        KESTROVA_LOGF(getDebugLog(), util::Log::LOG_DEBUG,
                      "Failed to retrieve core count - CPU usage metric dropped: %s", counted.getMessage().c_str());
        return;
    }
    const uint64_t processors = cores.logical[0];
    const uint64_t interval = metrics.realTime > previousReal_ ? metrics.realTime - previousReal_ : 0;
    const uint64_t capacity = interval * processors;
    // With 4 processors and an interval of 1,000,000,000 ns the capacity is 4,000,000,000 ns;
    // 2,000,000,000 ns of added CPU time then give 50 percent. A zero interval or processor count
    // gives 0 instead of a division by zero.
    if (metrics.cpuTimeTotal <= previousTotal_ || capacity == 0) {
        metrics.cpuUsage = 0;
    } else {
        metrics.cpuUsage = static_cast<float>(static_cast<double>(metrics.cpuTimeTotal - previousTotal_) /
                                              static_cast<double>(capacity)) *
                           100.0f;
    }
    metrics.providedMask |= pm::CPU_USAGE;
}

void ProcessMetricsProvider::accountWorkers(ProcessMetrics& metrics, uint64_t now) {
    std::unordered_map<int32_t, uint64_t> reports;
    {
        util::ScopedLock guard(pendingLock_);
        // The swap keeps the lock short and empties the pending map, so a report refreshes
        // lastSeen once only.
        reports.swap(pendingReports_);
    }
    for (const auto& report : reports) {
        auto known = knownWorkers_.find(report.first);
        // Lower than before: a restarted worker or a reused pid starts afresh.
        if (known != knownWorkers_.end() && report.second < known->second.cpuTime) {
            // A worker known with 500 that now reports 200 moves 500 to the retired time and
            // starts again at 200, so the sum is 700 and does not fall.
            retiredWorkerCpuTime_ += known->second.cpuTime;
            knownWorkers_.erase(known);
        }
    }
    for (const auto& report : reports) knownWorkers_[report.first] = Worker{report.second, now};
    uint64_t workerTime = retiredWorkerCpuTime_;
    for (auto worker = knownWorkers_.begin(); worker != knownWorkers_.end();) {
        // A worker's time moves to the retired sum when it expires. workerTime was copied from
        // that sum before the loop, so the time is added here as well: 100 retired and 40 expiring
        // give 140 now and 140 at the next measurement.
        if (worker->second.lastSeen + WORKER_EXPIRY_NANOS < now) {
            retiredWorkerCpuTime_ += worker->second.cpuTime;
            workerTime += worker->second.cpuTime;
            worker = knownWorkers_.erase(worker);
        } else {
            workerTime += worker->second.cpuTime;
            ++worker;
        }
    }
    metrics.workerProcessCount = static_cast<int32_t>(knownWorkers_.size());
    metrics.workerCpuTime = workerTime;
    metrics.providedMask |= pm::CPU_TIME_DELTA | pm::WORKER_PROCESS_COUNT;
}

void ProcessMetricsProvider::logMetrics(const ProcessMetrics& metrics) const {
    util::Log* log = getDebugLog();
    if (log == nullptr || !log->isEnabled(util::Log::LOG_DEBUG)) return;
    const int level = util::Log::LOG_DEBUG;
    const uint32_t provided = metrics.providedMask;
    log->logf(level, "--- %s ---", getName());
    // This is the subscription as set at construction, without the bits collect adds for its own
    // needs, so the provided mask can show more.
    log->logf(level, "    requested metrics = 0x%08X", getSubscription());
    log->logf(level, "    supported metrics = 0x%08X", getCapabilities());
    log->logf(level, "    provided  metrics = 0x%08X", provided);
    if ((provided & pm::CPU_TIME_GROUP) != 0) {
        log->logf(level, "    CpuTime = { user: %luns, system: %luns, real: %luns, total: %luns, delta: %luns }",
                  metrics.cpuTimeUser, metrics.cpuTimeSystem, metrics.realTime, metrics.cpuTimeTotal,
                  metrics.cpuTimeDelta);
    }
    if ((provided & (pm::CPU_TIME_DELTA | pm::WORKER_PROCESS_COUNT)) != 0) {
        log->logf(level, "    CpuTimeWorker = user: %luns, WorkerProcessCount: %d", metrics.workerCpuTime,
                  metrics.workerProcessCount);
    }
    if ((provided & pm::CPU_USAGE) != 0) log->logf(level, "    CpuUsage = %.2f%%", metrics.cpuUsage);
    if ((provided & pm::DISK_GROUP) != 0) {
        log->logf(level, "    Disk = { bytesread: %lu, byteswritten: %lu, readcount: %lu, writecount: %lu }",
                  metrics.diskBytesRead, metrics.diskBytesWritten, metrics.diskReadCount, metrics.diskWriteCount);
    }
    if ((provided & (pm::MEMORY_USED | pm::MEMORY_PAGE_FAULTS)) != 0) {
        log->logf(level, "    Memory = { used: %lubytes, pagefaults: %lu }", metrics.memoryUsed, metrics.pageFaults);
    }
    if ((provided & pm::THREAD_COUNT) != 0) log->logf(level, "    ThreadCount = %u", metrics.threadCount);
    if ((provided & (pm::OBJECTS_HANDLES | pm::OBJECTS_GUI_GROUP)) != 0) {
        log->logf(level, "    Objects = { handles: %u, gui-resources: %u, gdi-objects: %u, user-objects: %u }",
                  metrics.handles, metrics.guiResources, metrics.gdiObjects, metrics.userObjects);
    }
}

}  // namespace osmetrics
