// Measures the host on request: CPU utilisation from /proc/stat, the load
// average, and the processor, memory, mount and network parts of the OS
// facade. A part that fails permanently is switched off for the whole process
// (in every system provider) with one warning. Owned by the performance-metrics
// module; refreshes run under the provider lock, so any thread may call them.
#pragma once

#include <cstdint>

#include "osmetrics/SystemMetrics.h"
#include "osmetrics/SystemMetricsProviderBase.h"

namespace util {
namespace consumption {
class ScopeMeasurement;
}
}  // namespace util

namespace osmetrics {
namespace linux {

class LinuxSystemMetricsProvider : public SystemMetricsProviderBase {
public:
    LinuxSystemMetricsProvider(util::Log* log, const boost::shared_ptr<util::consumption::Handler>& handler,
                               apr_pool_t* parentPool, const char* name, const ProviderOptions& options);
    ~LinuxSystemMetricsProvider() override = default;

    // A refresh of the subscription with every part.
    SystemMetrics refreshAll();
    // Memory is always read (unless switched off); the other parts when asked.
    // Exceptions of the OS layer reach the caller after the lock is released.
    SystemMetrics refresh(uint32_t subscription, bool coreCounts, bool disks, bool network);

    // True for a kernel release whose first ten characters are "2.6.32-279",
    // whose idle ticks cannot be trusted.
    static bool hasIdleTimeBug(const char* kernelRelease);
    bool usesIdleTimeFallback() const { return idleTimeBug_; }

private:
    void refreshCpu(SystemMetrics& metrics, uint32_t subscription);
    void computeCpuPercentages(SystemMetrics& metrics);
    void logMetrics(const SystemMetrics& metrics) const;

    bool idleTimeBug_;
    util::consumption::ScopeMeasurement* scope_;
};

}  // namespace linux
}  // namespace osmetrics
