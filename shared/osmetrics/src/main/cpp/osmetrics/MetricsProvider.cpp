/*
 * Holds what the providers share: it builds the pool, the lock made from that pool and the OS
 * facade, and sends log output through the facade. One mask starts both capabilities and
 * subscription; later additions reach the capabilities alone, so a provider can support more than
 * it collects.
 */
#include "osmetrics/MetricsProvider.h"

#include <apr_thread_mutex.h>

#include "util/FormatString.h"
#include "util/Log.h"
#include "util/OsApi.h"

namespace osmetrics {

MetricsProvider::MetricsProvider(util::Log* log, const boost::shared_ptr<util::consumption::Handler>& handler,
                                 apr_pool_t* parentPool, const char* name, uint32_t mask,
                                 const ProviderOptions& options)
    : name_(name != nullptr ? name : ""),
      root_(options.root),
      pool_(parentPool),
      lock_(pool_.get(), APR_THREAD_MUTEX_NESTED),
      capabilities_(mask),
      subscription_(mask),
      osApi_(util::OsApi::create(options.flagRegistry, log, util::FlagRegistry::BoolHandle(), options.root)),
      consumptionHandler_(handler) {}

MetricsProvider::~MetricsProvider() {
    // The order the owner relies on: the handler reference, the facade, then
    // the lock and the pool (members in reverse).
    consumptionHandler_.reset();
    osApi_.reset();
}

void MetricsProvider::addCapabilities(uint32_t mask) {
    // An atomic OR, so that bits added by two threads at once both survive. Relaxed order is
    // enough because the mask publishes no other data.
    capabilities_.fetch_or(mask, std::memory_order_relaxed);
    util::Log* debug = getDebugLog();
    if (debug != nullptr && debug->isEnabled(util::Log::LOG_DEBUG)) {
        debug->logf(util::Log::LOG_DEBUG, "Added capabilities to %s", describe().c_str());
    }
}

void MetricsProvider::setDebugFlag(const util::FlagRegistry::BoolHandle& flag) { osApi_->setDebugFlag(flag); }

util::Log* MetricsProvider::getDebugLog() const { return osApi_->getLog(); }

util::Log* MetricsProvider::getLog() const { return osApi_->getAgentLog(); }

std::string MetricsProvider::describe() const {
    // name_ can go to %s unchecked, since the constructor turns a null name into an empty string.
    return util::formatString("%s: { capabilities: 0x%08X, subscription: 0x%08X }", name_, getCapabilities(),
                              subscription_);
}

}  // namespace osmetrics
