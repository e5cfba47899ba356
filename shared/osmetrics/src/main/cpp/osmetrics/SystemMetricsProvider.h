// The host's metrics provider as its owner constructs it (the Linux provider
// under its public name). Owned by the performance-metrics module, which
// refreshes it on its sampling thread.
#pragma once

#include "osmetrics/linux/LinuxSystemMetricsProvider.h"

namespace osmetrics {

class SystemMetricsProvider : public linux::LinuxSystemMetricsProvider {
public:
    // Throws what the pool and the lock throw when they cannot be made.
    SystemMetricsProvider(util::Log* log, const boost::shared_ptr<util::consumption::Handler>& handler,
                          apr_pool_t* parentPool, const char* name, const ProviderOptions& options = ProviderOptions())
        : linux::LinuxSystemMetricsProvider(log, handler, parentPool, name, options) {}
    ~SystemMetricsProvider() override = default;
};

}  // namespace osmetrics
