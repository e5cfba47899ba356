// The platform-neutral part of the system provider: the CPU counters of the
// previous refresh, against which the next one computes its percentages.
// Touched only under the provider lock.
#pragma once

#include "osmetrics/MetricsProvider.h"
#include "osmetrics/linux/CpuTicks.h"

namespace osmetrics {

class SystemMetricsProviderBase : public MetricsProvider {
public:
    SystemMetricsProviderBase(util::Log* log, const boost::shared_ptr<util::consumption::Handler>& handler,
                              apr_pool_t* parentPool, const char* name, uint32_t mask, const ProviderOptions& options)
        : MetricsProvider(log, handler, parentPool, name, mask, options) {}
    ~SystemMetricsProviderBase() override = default;

protected:
    // All 0 until the first reading of /proc/stat.
    linux::CpuTicks previous_;
};

}  // namespace osmetrics
