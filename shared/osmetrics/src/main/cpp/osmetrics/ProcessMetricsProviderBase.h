// The platform-neutral part of the process provider: the reference values of
// the CPU-usage computation. Touched only under the provider lock.
#pragma once

#include <cstdint>

#include "osmetrics/MetricsProvider.h"

namespace osmetrics {

class ProcessMetricsProviderBase : public MetricsProvider {
public:
    ProcessMetricsProviderBase(util::Log* log, const boost::shared_ptr<util::consumption::Handler>& handler,
                               apr_pool_t* parentPool, const char* name, uint32_t mask, const ProviderOptions& options)
        : MetricsProvider(log, handler, parentPool, name, mask, options) {}
    ~ProcessMetricsProviderBase() override = default;

protected:
    // Nanoseconds of CPU time and of provider time at the previous complete measurement.
    uint64_t previousTotal_ = 0;
    uint64_t previousReal_ = 0;
};

}  // namespace osmetrics
