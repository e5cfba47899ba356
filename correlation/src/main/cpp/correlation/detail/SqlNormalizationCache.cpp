/*
 * Remembers normalised statements so that a repeated raw statement can be answered from the map.
 * Lookups copy the record out while the read lock is held, since an insertion may clear the whole
 * map.
 */
#include "correlation/detail/SqlNormalizationCache.h"

#include <cstring>

#include "util/LockGuard.h"
#include "util/ReadLockGuard.h"

namespace correlation {

bool SqlNormalizationCache::find(uint64_t key, uint64_t& normalizedHash, std::string& prefix) const {
    util::ReadLockGuard hold(lock_);
    const Entry* entry = entries_.find(key);
    if (entry == nullptr || entry->normalizedHash == 0 || entry->prefix[0] == '\0') return false;
    normalizedHash = entry->normalizedHash;
    prefix.assign(entry->prefix);
    return true;
}

void SqlNormalizationCache::insert(uint64_t key, uint64_t normalizedHash, const std::string& normalized,
                                   uint32_t limit) {
    util::LockGuard hold(lock_);
    // With a limit of 100 the map reaches 101 entries, and the next insertion empties it, even
    // when its key is known.
    if (entries_.size() > limit) entries_.clear();
    if (entries_.find(key) != nullptr) return;
    Entry* entry = entries_.insert(key);
    entry->normalizedHash = normalizedHash;
    const size_t length = normalized.size() < PREFIX_LENGTH ? normalized.size() : PREFIX_LENGTH;
    std::memcpy(entry->prefix, normalized.data(), length);
    entry->prefix[length] = '\0';
}

uint64_t SqlNormalizationCache::size() const {
    util::ReadLockGuard hold(lock_);
    return entries_.size();
}

}  // namespace correlation
