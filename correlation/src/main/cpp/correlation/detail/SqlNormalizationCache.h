// The engine's memory of normalised statements: the hash of a raw statement
// maps to the string-cache hash of its normalised form and the first 15
// characters of that form (enough to derive the method type again). Owned by
// the engine; any thread: lookups share a read lock, insertions take it
// exclusively (one spin word, no kernel object).
#pragma once

#include <cstdint>
#include <string>

#include <boost/noncopyable.hpp>

#include "util/AtomicReadWriteLock.h"
#include "util/RobinHoodMap.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

class SqlNormalizationCache : private boost::noncopyable {
public:
    static constexpr size_t PREFIX_LENGTH = 15;

    SqlNormalizationCache() = default;

    // The normalised hash and prefix of a raw statement's key; false when the
    // key is unknown or its record is empty.
    bool find(uint64_t key, uint64_t& normalizedHash, std::string& prefix) const;
    // Keeps the pair unless the key is known; a cache holding more than limit
    // entries is emptied first. Throws std::bad_alloc or std::overflow_error
    // from the map.
    void insert(uint64_t key, uint64_t normalizedHash, const std::string& normalized, uint32_t limit);
    uint64_t size() const;

private:
    struct Entry {
        uint64_t key;
        uint64_t normalizedHash;
        char prefix[PREFIX_LENGTH + 1];
    };

    mutable util::AtomicReadWriteLock lock_;
    util::RobinHood::Map<uint64_t, Entry> entries_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace correlation
