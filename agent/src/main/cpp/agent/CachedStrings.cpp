/*
 * Keeps strings in a map by key, beside a list of the same keys in order of last use, both guarded
 * by one lock. A put refreshes a known key, turns the string away, or stores it after dropping the
 * front key of a full cache. Returned strings are shared pointers, so they outlive a later
 * eviction.
 */
#include "agent/CachedStrings.h"

#include "util/IllegalArgumentException.h"
#include "util/LockGuard.h"

namespace agent {

namespace {
AbstractCachedStrings::ConfigurationLine& configurationLine() {
    static AbstractCachedStrings::ConfigurationLine line;
    return line;
}
}  // namespace

CachedStrings::CachedStrings(util::Log* log, apr_pool_t* parentPool, uint64_t maximumSize, int64_t uncachedThresholdMs,
                             util::ISelfMonitoring* selfMonitoring, util::FlagRegistry& flags)
    : AbstractCachedStrings(log, parentPool, maximumSize, uncachedThresholdMs, selfMonitoring, flags),
      lock_(getPool()) {}

int64_t CachedStrings::cacheAgeMs() const {
    if (recency_.empty()) return 0;
    return (nowMicros() - entries_.at(recency_.front()).lastUseMicros) / 1000;
}

CachedStrings::Node* CachedStrings::touch(util::HashableString::Key key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    found->second.lastUseMicros = nowMicros();
    // Splicing relinks the list element without invalidating iterators, so the stored position
    // stays right.
    recency_.splice(recency_.end(), recency_, found->second.position);
    return &found->second;
}

util::HashableString::Key CachedStrings::put(util::HashableString::Key key,
                                             std::unique_ptr<const util::HashableString> value) {
    if (value == nullptr) throw util::IllegalArgumentException();
    util::LockGuard guard(lock_);
    // Taken before touch can refresh the oldest entry: last used at 5,000,000 and now 8,000,000
    // microseconds gives 3000 ms, not 0.
    const int64_t age = cacheAgeMs();
    writeConfigurationLineIfNeeded(configurationLine());
    StringPtr shared(std::move(value));
    const bool full = entries_.size() >= maximumSize_;
    if (key == 0) {
        if (full && fallbackEnabled()) applyCachingModeRule(age);
        return 0;
    }
    // A known key keeps its stored string and the new copy is dropped, even when the cache is
    // full.
    if (touch(key) != nullptr) {
        recordPutCached(*shared, age);
        return key;
    }
    if (full && fallbackEnabled()) {
        applyCachingModeRule(age);
        if (isNotCaching()) {
            recordPutUncached();
            return 0;
        }
    }
    if (entries_.size() >= maximumSize_ && !recency_.empty()) {
        // The key is read from the list's front, so the map entry goes first.
        entries_.erase(recency_.front());
        recency_.pop_front();
    }
    recency_.push_back(key);
    // Map and list must hold the same keys, since cacheAgeMs looks the front key up with at(); a
    // failed insert therefore takes its key back out.
    try {
        entries_.emplace(key, Node{std::prev(recency_.end()), shared, nowMicros()});
    } catch (...) {
        recency_.pop_back();
        throw;
    }
    recordPutCached(*shared, age);
    callListeners(key, shared);
    return key;
}

AbstractCachedStrings::StringPtr CachedStrings::get(util::HashableString::Key key) {
    util::LockGuard guard(lock_);
    Node* node = touch(key);
    return node != nullptr ? node->value : nullptr;
}

bool CachedStrings::contains(util::HashableString::Key key) {
    util::LockGuard guard(lock_);
    return touch(key) != nullptr;
}

uint64_t CachedStrings::size() {
    util::LockGuard guard(lock_);
    return entries_.size();
}

AbstractCachedStrings::StringPtr CachedStrings::lookupForResolution(util::HashableString::Key key) {
    // The answer to the server does not refresh recency.
    util::LockGuard guard(lock_);
    auto found = entries_.find(key);
    return found != entries_.end() ? found->second.value : nullptr;
}

}  // namespace agent
