/*
 * Keeps strings by key in a bounded map with a recency list beside it, behind one atomic word used
 * as a reader/writer spin lock. Lookups hold the lock shared and move an entry to the front of the
 * list only when its stamp is old enough. A put holds it exclusively, drops entries from the back
 * when the map is full and adds the new one at the front. The list points into the map's nodes, so
 * both must change together.
 */
#include "agent/ConcurrentCachedStrings.h"

#include <sched.h>
#include <unistd.h>

#include "util/LockGuard.h"
#include "util/Preconditions.h"

namespace agent {

namespace {
AbstractCachedStrings::ConfigurationLine& concurrentConfigurationLine() {
    static AbstractCachedStrings::ConfigurationLine line;
    return line;
}

// Attempts 0 to 31 pause the CPU, 32 to 39 yield, and later ones sleep one millisecond per
// attempt: 40 ms at attempt 40.
void backOff(unsigned attempt) {
    if (attempt < 32) {
        __builtin_ia32_pause();
    } else if (attempt < 40) {
        sched_yield();
    } else {
        usleep(1000 * attempt);
    }
}
}  // namespace

ConcurrentCachedStrings::ConcurrentCachedStrings(util::Log* log, apr_pool_t* parentPool, uint64_t maximumSize,
                                                 int64_t uncachedThresholdMs, util::ISelfMonitoring* selfMonitoring,
                                                 util::FlagRegistry& flags)
    : AbstractCachedStrings(log, parentPool, maximumSize, uncachedThresholdMs, selfMonitoring, flags),
      entries_(10),
      evictionLimit_(maximumSize > 0 ? maximumSize - 1 : 0) {
    entries_.max_load_factor(1.0f);
}

void ConcurrentCachedStrings::lockRead() {
    for (unsigned attempt = 0;; ++attempt) {
        // Registering and testing the writer bit are one atomic step, so no writer can slip in
        // between; if the bit was set, the 2 is taken back.
        if ((mapLock_.fetch_add(2, std::memory_order_acquire) & 1u) == 0) return;
        mapLock_.fetch_sub(2, std::memory_order_relaxed);
        while ((mapLock_.load(std::memory_order_relaxed) & 1u) != 0) backOff(attempt++);
    }
}

void ConcurrentCachedStrings::unlockRead() { mapLock_.fetch_sub(2, std::memory_order_release); }

void ConcurrentCachedStrings::lockWrite() {
    // Bit 0 shuts out new readers and other writers; the value then falls to exactly 1 as readers
    // leave, for example from 5 with two readers inside.
    unsigned attempt = 0;
    while ((mapLock_.fetch_or(1u, std::memory_order_acquire) & 1u) != 0) backOff(attempt++);
    attempt = 0;
    while (mapLock_.load(std::memory_order_acquire) != 1u) backOff(attempt++);
}

// Clears bit 0 alone, because a waiting reader may have added its 2 and not yet taken it back.
void ConcurrentCachedStrings::unlockWrite() { mapLock_.fetch_and(~1u, std::memory_order_release); }

ConcurrentCachedStrings::Entry* ConcurrentCachedStrings::find(util::HashableString::Key key) {
    if (entries_.empty()) return nullptr;
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    touch(found->second);
    return &found->second;
}

void ConcurrentCachedStrings::touch(Entry& entry) {
    uint32_t stamp = entry.stamp.load();
    // With a maximum of 8000, an entry stays put until the clock is 1000 past its stamp. Inserts
    // and refreshes advance the clock, plain lookups do not.
    if (touchClock_.load() - stamp < maximumSize_ / 8) return;
    const uint32_t fresh = touchClock_.fetch_add(1);
    // When several readers refresh one entry at once, a single one wins the exchange and moves it.
    if (!entry.stamp.compare_exchange_strong(stamp, fresh)) return;
    const int64_t now = nowMicros();
    util::LockGuard guard(listLock_);
    entry.timeMicros = now;
    if (entry.position != recency_.begin()) recency_.splice(recency_.begin(), recency_, entry.position);
}

int64_t ConcurrentCachedStrings::cacheAgeMs() const {
    if (recency_.empty()) return 0;
    return (nowMicros() - recency_.back()->timeMicros) / 1000;
}

util::HashableString::Key ConcurrentCachedStrings::put(util::HashableString::Key key,
                                                       std::unique_ptr<const util::HashableString> value) {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(value != nullptr, "value != NULL");
    writeConfigurationLineIfNeeded(concurrentConfigurationLine());
    // Declared before the lock is taken, so a string that is not stored is released after
    // unlocking.
    StringPtr shared(std::move(value));
    lockWrite();
    struct Unlock {
        ConcurrentCachedStrings* self;
        ~Unlock() { self->unlockWrite(); }
    } unlock{this};
    const int64_t age = cacheAgeMs();
    const uint64_t count = entries_.size();
    if (fallbackEnabled() && count >= maximumSize_) applyCachingModeRule(age);
    if (key == 0) return 0;
    if (fallbackEnabled() && isNotCaching()) {
        recordPutUncached();
        return 0;
    }
    if (count >= maximumSize_) {
        // The limit is one below the maximum: at 1000 of 1000 entries one is dropped, which leaves
        // room for the new one.
        while (entries_.size() > evictionLimit_ && !recency_.empty()) {
            const util::HashableString::Key oldest = recency_.back()->key;
            recency_.pop_back();
            count_.fetch_sub(1);
            entries_.erase(oldest);
        }
    }
    auto inserted = entries_.try_emplace(key);
    if (!inserted.second) {
        recordPutCached(*shared, age);
        return key;
    }
    Entry& entry = inserted.first->second;
    try {
        recency_.push_front(&entry);
    } catch (...) {
        entries_.erase(inserted.first);
        throw;
    }
    entry.key = key;
    entry.value = shared;
    entry.position = recency_.begin();
    entry.stamp.store(touchClock_.fetch_add(1));
    entry.timeMicros = nowMicros();
    count_.fetch_add(1);
    recordPutCached(*shared, age);
    callListeners(key, shared);
    return key;
}

AbstractCachedStrings::StringPtr ConcurrentCachedStrings::get(util::HashableString::Key key) {
    lockRead();
    Entry* entry = find(key);
    // Copied under the lock, so the caller's string outlives a later eviction.
    StringPtr result = entry != nullptr ? entry->value : nullptr;
    unlockRead();
    return result;
}

bool ConcurrentCachedStrings::contains(util::HashableString::Key key) {
    lockRead();
    const bool found = find(key) != nullptr;
    unlockRead();
    return found;
}

uint64_t ConcurrentCachedStrings::size() { return count_.load(); }

}  // namespace agent
