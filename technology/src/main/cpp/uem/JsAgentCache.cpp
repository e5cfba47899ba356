/*
 * Keeps the texts in a map by key, beside a list of the same keys ordered by last use; each entry
 * holds its key's position in that list. A hit or an insert moves the key to the front, and
 * eviction takes keys from the back. Map, list and byte total change together under the mutex.
 */
#include "uem/JsAgentCache.h"

#include "util/LockGuard.h"

namespace uem {

JsAgentCache::JsAgentCache(std::size_t maxEntries, std::size_t maxBytes)
    : maxEntries_(maxEntries), maxBytes_(maxBytes), mutex_(pool_.get(), APR_THREAD_MUTEX_UNNESTED) {}

JsAgentCache::JsAgentCache(const JsAgentCache& other) : JsAgentCache(other.maxEntries_, other.maxBytes_) {}

JsAgentCache& JsAgentCache::operator=(const JsAgentCache& other) {
    if (this == &other) return *this;
    util::LockGuard guard(mutex_);
    maxEntries_ = other.maxEntries_;
    maxBytes_ = other.maxBytes_;
    entries_.clear();
    ages_.clear();
    bytes_ = 0;
    return *this;
}

JsAgentCache::~JsAgentCache() = default;

JsAgentText JsAgentCache::find(const JsAgentCacheKey& key) {
    util::LockGuard guard(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    // Splicing relinks the node without copying it, so the position stored in the entry stays
    // valid.
    ages_.splice(ages_.begin(), ages_, found->second.age);
    return found->second.text;
}

void JsAgentCache::insert(const JsAgentCacheKey& key, JsAgentText text) {
    if (text == nullptr || text->size() > maxBytes_ || maxEntries_ == 0) return;
    util::LockGuard guard(mutex_);
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
        bytes_ -= found->second.text->size();
        found->second.text = std::move(text);
        bytes_ += found->second.text->size();
        ages_.splice(ages_.begin(), ages_, found->second.age);
    } else {
        ages_.push_front(key);
        // The size has to be read before the text is moved into the entry.
        bytes_ += text->size();
        entries_.emplace(key, Entry{std::move(text), ages_.begin()});
    }
    evictBeyondBounds();
}

void JsAgentCache::evictBeyondBounds() {
    // With a bound of 100 bytes, adding 50 to entries of 60 (the oldest) and 30 gives 140; the 60
    // goes and 80 remain.
    while (!ages_.empty() && (entries_.size() > maxEntries_ || bytes_ > maxBytes_)) {
        const auto oldest = entries_.find(ages_.back());
        bytes_ -= oldest->second.text->size();
        entries_.erase(oldest);
        ages_.pop_back();
    }
}

std::size_t JsAgentCache::size() const {
    util::LockGuard guard(mutex_);
    return entries_.size();
}

std::size_t JsAgentCache::byteSize() const {
    util::LockGuard guard(mutex_);
    return bytes_;
}

}  // namespace uem
