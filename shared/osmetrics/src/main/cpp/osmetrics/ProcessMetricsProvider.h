// Measures the agent's own process on request: CPU times, CPU usage over the
// interval since the previous complete measurement, resident memory, and the
// CPU time that the workers of a clustered application report. Owned by the
// performance-metrics module: measure() on its sampling thread,
// setProcessEntry() from any thread (it takes only the pending lock).
#pragma once

#include <cstdint>
#include <unordered_map>

#include "osmetrics/ProcessMetrics.h"
#include "osmetrics/linux/LinuxProcessMetricsProvider.h"
#include "util/Mutex.h"

namespace osmetrics {

class ProcessMetricsProvider : public linux::LinuxProcessMetricsProvider {
public:
    // A worker unseen for longer than this is retired.
    static constexpr uint64_t WORKER_EXPIRY_NANOS = 300000000000ull;

    // Throws what the pool and the locks throw when they cannot be made.
    ProcessMetricsProvider(util::Log* log, const boost::shared_ptr<util::consumption::Handler>& handler,
                           apr_pool_t* parentPool, const char* name,
                           const ProviderOptions& options = ProviderOptions());
    ~ProcessMetricsProvider() override = default;

    // Collects the subscribed metrics. Exceptions of the lock or the OS layer
    // reach the caller after the lock is released.
    ProcessMetrics measure();
    // Records the latest CPU time (nanoseconds) a worker reported; a later
    // report before the next measurement replaces it.
    void setProcessEntry(int32_t pid, uint64_t cpuTime);

private:
    struct Worker {
        uint64_t cpuTime;
        uint64_t lastSeen;
    };

    void collect(ProcessMetrics& metrics);
    void accountWorkers(ProcessMetrics& metrics, uint64_t now);
    void addCpuUsage(ProcessMetrics& metrics);
    void logMetrics(const ProcessMetrics& metrics) const;

    bool hasPrevious_ = false;
    uint64_t retiredWorkerCpuTime_ = 0;
    std::unordered_map<int32_t, Worker> knownWorkers_;
    // Guards pendingReports_ only; taken after the provider lock, never before.
    util::Mutex pendingLock_;
    std::unordered_map<int32_t, uint64_t> pendingReports_ KESTROVA_GUARDED_BY(pendingLock_);
};

}  // namespace osmetrics
