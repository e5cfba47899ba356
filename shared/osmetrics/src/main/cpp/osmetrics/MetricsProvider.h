// The common base of the OS metrics providers: name, APR pool and provider
// lock, the masks of what the provider can deliver and what a measurement
// collects, and the OS facade whose log and debug switch the provider writes
// through. Owned by the performance-metrics module; the setters belong to its
// set-up, the accessors may be called from any thread.
#pragma once

#include <apr_pools.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "osmetrics/ProviderOptions.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/Mutex.h"

namespace util {
class Log;
class OsApi;
namespace consumption {
class Handler;
}
}  // namespace util

namespace osmetrics {

class MetricsProvider {
public:
    // name: used in debug text only; the caller keeps it alive. mask: the
    // capabilities and the subscription. A null parentPool makes a root pool.
    // Throws std::bad_alloc or the APR status when the pool or lock cannot be made.
    MetricsProvider(util::Log* log, const boost::shared_ptr<util::consumption::Handler>& handler,
                    apr_pool_t* parentPool, const char* name, uint32_t mask, const ProviderOptions& options);
    virtual ~MetricsProvider();
    MetricsProvider(const MetricsProvider&) = delete;
    MetricsProvider& operator=(const MetricsProvider&) = delete;

    // Adds metrics the provider can deliver; the subscription stays.
    void addCapabilities(uint32_t mask);
    uint32_t getCapabilities() const { return capabilities_.load(std::memory_order_relaxed); }
    uint32_t getSubscription() const { return subscription_; }
    const char* getName() const { return name_; }

    // Points the debug switch at a runtime flag ("debugProcessMetricsNative",
    // "debugHostMetricsNative"); an empty handle switches debug output off.
    void setDebugFlag(const util::FlagRegistry::BoolHandle& flag);
    const boost::shared_ptr<util::OsApi>& getOsApi() const { return osApi_; }

protected:
    // The log while the debug switch is on, else null.
    util::Log* getDebugLog() const;
    // The provider's log whatever the switch says; may be null.
    util::Log* getLog() const;
    const std::string& getRoot() const { return root_; }
    const boost::shared_ptr<util::consumption::Handler>& getConsumptionHandler() const { return consumptionHandler_; }
    util::Mutex& getLock() { return lock_; }
    apr_pool_t* getPool() const { return pool_.get(); }
    // "%s: { capabilities: 0x%08X, subscription: 0x%08X }"
    std::string describe() const;

private:
    const char* name_;
    const std::string root_;
    // Declared first so that it goes last.
    util::AprSubPool pool_;
    // Guards no field of this class: the subclasses' measuring state, held
    // through getLock() around a refresh.
    util::Mutex lock_;
    std::atomic<uint32_t> capabilities_;
    const uint32_t subscription_;
    boost::shared_ptr<util::OsApi> osApi_;
    boost::shared_ptr<util::consumption::Handler> consumptionHandler_;
};

}  // namespace osmetrics
