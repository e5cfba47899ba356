// What both string caches share: limits, debug flags, the listener table, the
// caching-mode rule ('No Caching' fallback) and the lookup of a string request.
// Owned by the agent; every operation may be called from any thread.
#pragma once

#include <apr_pools.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/ISelfMonitoring.h"
#include "util/IStringCache.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

struct Protocols__Messages__StringResponse;

namespace util {
class Log;
}

namespace agent {
namespace communication {
class BaseMessageContext;
class MessageAllocator;
}  // namespace communication

class AbstractCachedStrings : public util::IStringCache {
public:
    // The process-wide configuration-line state of one implementation class.
    struct ConfigurationLine {
        std::atomic<int> lastFallbackEnabled{-1};
        std::atomic<bool> pending{true};
    };

    // The cache gets a child pool of parentPool (a root pool when null) and
    // destroys it with itself. selfMonitoring: where the cache's statistics
    // go, null for none. Requires: flags, parentPool and selfMonitoring
    // outlive the cache; log may be null. Throws std::bad_alloc when the pool
    // cannot be had.
    AbstractCachedStrings(util::Log* log, apr_pool_t* parentPool, uint64_t maximumSize, int64_t uncachedThresholdMs,
                          util::ISelfMonitoring* selfMonitoring, util::FlagRegistry& flags);

    void setCacheState(util::IStringCacheState* state) override { cacheState_.store(state); }
    void addListener(int64_t owner, Listener listener) override;
    void removeListener(int64_t owner) override;

    // The strings of a string request in request order; null where a key is not
    // cached. Re-reads the debug flags and reports unresolved keys once a minute.
    std::vector<StringPtr> resolve(const std::vector<util::HashableString::Key>& keys);

    // The handler of protocols.messages.StringRequest: one String per requested
    // id, in request order; a cached id carries its text, an unknown one only its
    // hash. Requires: request holds a StringRequest. Throws: OutOfMessageBuffersException.
    Protocols__Messages__StringResponse* handleStringResolution(const communication::BaseMessageContext& request,
                                                                communication::MessageAllocator& allocator);

    bool isNotCaching() const { return notCaching_.load(); }
    // The cache's own pool, a child of the pool it was given.
    apr_pool_t* getPool() const { return pool_.get(); }

protected:
    // One resolution lookup; refreshes recency where the implementation does.
    virtual StringPtr lookupForResolution(util::HashableString::Key key) = 0;

    void writeConfigurationLineIfNeeded(ConfigurationLine& line);

    // Enters or leaves the no-caching mode by the age of the oldest entry.
    // Requires: the fallback is enabled and the cache is full; the caller holds its cache lock.
    void applyCachingModeRule(int64_t cacheAgeMs);

    // Requires: the caller holds its cache lock.
    void callListeners(util::HashableString::Key key, const StringPtr& value);

    // A put that holds the string (new or already held): its length and the
    // age of the least recently used entry.
    void recordPutCached(const util::HashableString& value, int64_t cacheAgeMs);
    // A put of a non-zero key refused in the no-caching mode.
    void recordPutUncached();

    bool fallbackEnabled() const { return !disableFallback_->get(); }
    bool logActivities() const { return logActivities_->get(); }
    static int64_t nowMicros();

    util::Log* const log_;
    const util::AprSubPool pool_;
    const uint64_t maximumSize_;
    const int64_t uncachedThresholdMs_;

private:
    // The cache's self-monitoring statistics; all null when it has none.
    struct Statistics {
        util::UnsignedSelfMonitoringValue* stringSize = nullptr;
        util::UnsignedSelfMonitoringValue* ageMs = nullptr;
        util::DoubleSelfMonitoringValue* resolutionHitPercent = nullptr;
        util::UnsignedSelfMonitoringValue* putCachedCount = nullptr;
        util::UnsignedSelfMonitoringValue* putUncachedCount = nullptr;
    };
    static Statistics makeStatistics(util::ISelfMonitoring* selfMonitoring);

    const Statistics statistics_;
    util::FlagRegistry::BoolHandle disableFallback_;
    util::FlagRegistry::BoolHandle logActivities_;
    std::atomic<bool> notCaching_{false};
    std::atomic<util::IStringCacheState*> cacheState_{nullptr};
    std::atomic<int64_t> lastUnresolvedReportMs_;
    std::atomic<uint64_t> unresolvedSinceReport_{0};
    util::SpinLock listenerLock_;
    std::vector<std::pair<int64_t, Listener>> listeners_ KESTROVA_GUARDED_BY(listenerLock_);
};

}  // namespace agent
