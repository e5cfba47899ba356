/*
 * Holds the work common to the string caches: running listeners, deciding when a full cache stops
 * or resumes taking strings, writing the configuration line, and answering requests that ask for
 * strings by key. Storage stays with the deriving class, which resolve reaches through
 * lookupForResolution, one key at a time. handleStringResolution then builds the protobuf answer
 * from what resolve returns. The mode flag and the report counters are atomics, while the listener
 * table has a lock of its own, taken inside the cache lock when listeners are called.
 */
#include "agent/AbstractCachedStrings.h"

#include <inttypes.h>
#include <algorithm>
#include <chrono>

#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Message.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages.pb-c.h"
#include "util/IStringCacheState.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace agent {

namespace {
const int64_t UNRESOLVED_REPORT_INTERVAL_MS = 60000;

using StringResponseMessage =
    communication::Message<Protocols__Messages__StringResponse, protocols__messages__string_response__init>;
using StringMessage = communication::Message<Protocols__Dispatching__String, protocols__dispatching__string__init>;
}  // namespace

// The debug flags are held as handles and read through get() at each use instead of being copied
// here. Both are requested with the default false, which means fallback on and activity logging
// off.
AbstractCachedStrings::AbstractCachedStrings(util::Log* log, apr_pool_t* parentPool, uint64_t maximumSize,
                                             int64_t uncachedThresholdMs, util::ISelfMonitoring* selfMonitoring,
                                             util::FlagRegistry& flags)
    : log_(log),
      pool_(parentPool),
      maximumSize_(maximumSize),
      uncachedThresholdMs_(uncachedThresholdMs),
      statistics_(makeStatistics(selfMonitoring)),
      disableFallback_(flags.getBoolFlag("debugDisableNoCachingFallbackNative", false)),
      logActivities_(flags.getBoolFlag("debugLogStringCacheActivitiesNative", false)),
      // The first unresolved key of the process is reported at once.
      lastUnresolvedReportMs_(nowMicros() / 1000 - UNRESOLVED_REPORT_INTERVAL_MS) {}

// The five pointers are set together or stay null together, which lets the record methods test one
// of them before using several.
AbstractCachedStrings::Statistics AbstractCachedStrings::makeStatistics(util::ISelfMonitoring* selfMonitoring) {
    Statistics statistics;
    if (selfMonitoring == nullptr) return statistics;
    statistics.stringSize = &selfMonitoring->getValue("agent.cachedstrings.string.size");
    statistics.ageMs = &selfMonitoring->getValue("agent.cachedstrings.age.ms");
    statistics.resolutionHitPercent = &selfMonitoring->getValueByKey("agent.cachedstrings.resolution.hit.percent");
    statistics.putCachedCount = &selfMonitoring->getValue("agent.cachedstrings.putcached.count");
    statistics.putUncachedCount = &selfMonitoring->getValue("agent.cachedstrings.putuncached.count");
    return statistics;
}

void AbstractCachedStrings::recordPutCached(const util::HashableString& value, int64_t cacheAgeMs) {
    if (statistics_.stringSize == nullptr) return;
    statistics_.stringSize->addSample(value.length());
    // A negative age, possible when the wall clock is set back, counts as 0. Cast as it is, -1
    // would become the largest 64-bit number and spoil the statistic.
    statistics_.ageMs->addSample(static_cast<uint64_t>(std::max<int64_t>(cacheAgeMs, 0)));
    statistics_.putCachedCount->addSample(1);
}

void AbstractCachedStrings::recordPutUncached() {
    if (statistics_.putUncachedCount != nullptr) statistics_.putUncachedCount->addSample(1);
}

// Wall-clock time, not a steady clock: the difference between two calls can jump or turn negative
// when the system time is set.
int64_t AbstractCachedStrings::nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps the table sorted with one entry per owner: with owners 3 and 7, adding 5 finds 7 and
// inserts before it. A second listener for an owner already present is dropped, so replacing one
// takes removeListener first.
void AbstractCachedStrings::addListener(int64_t owner, Listener listener) {
    util::LockGuard guard(listenerLock_);
    auto at = std::lower_bound(listeners_.begin(), listeners_.end(), owner,
                               [](const std::pair<int64_t, Listener>& entry, int64_t o) { return entry.first < o; });
    if (at != listeners_.end() && at->first == owner) return;
    listeners_.emplace(at, owner, std::move(listener));
}

// An unknown owner changes nothing. callListeners holds the same lock for its whole loop, so once
// this returns no call to the removed listener is still running.
void AbstractCachedStrings::removeListener(int64_t owner) {
    util::LockGuard guard(listenerLock_);
    listeners_.erase(
        std::remove_if(listeners_.begin(), listeners_.end(),
                       [owner](const std::pair<int64_t, Listener>& entry) { return entry.first == owner; }),
        listeners_.end());
}

void AbstractCachedStrings::callListeners(util::HashableString::Key key, const StringPtr& value) {
    util::LockGuard guard(listenerLock_);
    // Listeners run in ascending order of owner with both locks held, so a slow one holds up the
    // cache as well as the table.
    for (const auto& entry : listeners_) entry.second(static_cast<int64_t>(key), value);
}

void AbstractCachedStrings::writeConfigurationLineIfNeeded(ConfigurationLine& line) {
    const int enabled = fallbackEnabled() ? 1 : 0;
    // The start value -1 differs from 0 and 1, so the first call writes the line. A second call
    // with the same setting finds pending false and returns; a switch from 1 to 0 sets it again.
    // Taking pending by exchange lets one of several threads do the writing.
    if (line.lastFallbackEnabled.exchange(enabled) != enabled) line.pending.store(true);
    if (!line.pending.exchange(false)) return;
    if (enabled != 0) {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                      "Stringcache: Maximum Size = %" PRIu64 ", 'No Caching' fallback is enabled, threshold %" PRId64
                      " ms",
                      maximumSize_, uncachedThresholdMs_);
    } else {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                      "Stringcache: Maximum Size = %" PRIu64 ", 'No Caching' fallback is disabled", maximumSize_);
    }
}

// Being full with a young oldest entry means that strings are pushed out soon after they come in.
// Both comparisons are strict, so the mode does not flip at the threshold: with 1000 ms, an age of
// 999 stops caching, 1000 changes nothing and 1001 starts it again.
void AbstractCachedStrings::applyCachingModeRule(int64_t cacheAgeMs) {
    util::IStringCacheState* state = cacheState_.load();
    if (!notCaching_.load()) {
        if (cacheAgeMs < uncachedThresholdMs_) {
            notCaching_.store(true);
            if (state != nullptr) state->setNoCaching(true);
            if (logActivities()) {
                KESTROVA_LOGF(log_, util::Log::LOG_DEBUG,
                              "CachedStrings: Stop caching, threshold %" PRId64 " ms reached, cache is %" PRId64
                              " ms young",
                              uncachedThresholdMs_, cacheAgeMs);
            }
        }
    } else if (cacheAgeMs > uncachedThresholdMs_) {
        notCaching_.store(false);
        if (state != nullptr) state->setNoCaching(false);
        if (logActivities()) {
            KESTROVA_LOGF(log_, util::Log::LOG_DEBUG,
                          "CachedStrings: Start caching, threshold %" PRId64 " ms reached, cache is %" PRId64 " ms old",
                          uncachedThresholdMs_, cacheAgeMs);
        }
    }
}

std::vector<AbstractCachedStrings::StringPtr> AbstractCachedStrings::resolve(
    const std::vector<util::HashableString::Key>& keys) {
    std::vector<StringPtr> result;
    result.reserve(keys.size());
    for (util::HashableString::Key key : keys) {
        result.push_back(lookupForResolution(key));
        if (statistics_.resolutionHitPercent != nullptr) {
            // Samples of 100 and 0 average to the hit rate: three hits in four lookups give 75.
            statistics_.resolutionHitPercent->addSample(result.back() != nullptr ? 100.0 : 0.0);
        }
        if (result.back() != nullptr) continue;
        const uint64_t unresolved = unresolvedSinceReport_.fetch_add(1) + 1;
        const int64_t nowMs = nowMicros() / 1000;
        int64_t last = lastUnresolvedReportMs_.load();
        // Of several threads that see the interval elapsed, the exchange lets one report. It
        // subtracts its own count instead of storing 0, so misses added by others meanwhile stay
        // for the next report: 5 taken from 7 leaves 2.
        if (nowMs - last >= UNRESOLVED_REPORT_INTERVAL_MS &&
            lastUnresolvedReportMs_.compare_exchange_strong(last, nowMs)) {
            unresolvedSinceReport_.fetch_sub(unresolved);
            KESTROVA_LOGF(log_, util::Log::LOG_INFO, "CachedStrings: Could not resolve %" PRIu64 " strings.",
                          unresolved);
        }
    }
    return result;
}

Protocols__Messages__StringResponse* AbstractCachedStrings::handleStringResolution(
    const communication::BaseMessageContext& request, communication::MessageAllocator& allocator) {
    const auto* stringRequest = reinterpret_cast<const Protocols__Messages__StringRequest*>(request.message);
    // An id requested twice is looked up and answered twice, and a request without ids gets a
    // response without entries.
    const std::vector<util::HashableString::Key> keys(stringRequest->id, stringRequest->id + stringRequest->n_id);
    const std::vector<StringPtr> strings = resolve(keys);
    StringResponseMessage response = StringResponseMessage::create(allocator);
    // The response names no content type; the routing header carries it.
    response->has_contenttype = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        Protocols__Dispatching__String* entry;
        if (strings[i] != nullptr) {
            const util::HashableString& string = *strings[i];
            entry =
                communication::detail::createString(allocator, util::EncodedString(string.text(), string.getCcsid()));
            if (string.isTruncated()) {
                // Optional protobuf fields are sent only when their has_ member is set, so value
                // and marker go together here and for the hash below.
                entry->has_truncated = 1;
                entry->truncated = 1;
            }
        } else {
            entry = StringMessage::create(allocator).get();
        }
        entry->has_hash = 1;
        entry->hash = keys[i];
        response.append(allocator, &Protocols__Messages__StringResponse::n_message,
                        &Protocols__Messages__StringResponse::message, entry);
    }
    return response.get();
}

}  // namespace agent
