// Assembled browser agent code of one UEM sensor configuration, plain and
// gzip, kept least recently used first out within an entry and a byte bound.
// Entries are immutable shared texts: a caller keeps its text after eviction.
// Lives in the configuration (a copied configuration starts empty); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "util/AprPool.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"

namespace uem {

using JsAgentText = std::shared_ptr<const std::string>;

struct JsAgentCacheKey {
    std::int64_t version = 0;
    std::string featureHash;
    bool includeCore = false;
    bool gzip = false;

    bool operator<(const JsAgentCacheKey& other) const {
        return std::tie(version, featureHash, includeCore, gzip) <
               std::tie(other.version, other.featureHash, other.includeCore, other.gzip);
    }
};

class JsAgentCache {
public:
    static constexpr std::size_t DEFAULT_MAX_ENTRIES = 128;
    static constexpr std::size_t DEFAULT_MAX_BYTES = 32u << 20;

    explicit JsAgentCache(std::size_t maxEntries = DEFAULT_MAX_ENTRIES, std::size_t maxBytes = DEFAULT_MAX_BYTES);
    // A copy is a new, empty cache with the same bounds.
    JsAgentCache(const JsAgentCache& other);
    JsAgentCache& operator=(const JsAgentCache& other);
    ~JsAgentCache();

    // The cached text, now the most recently used; null when absent.
    JsAgentText find(const JsAgentCacheKey& key) KESTROVA_EXCLUDES(mutex_);
    // Stores the text (replacing one of the same key) and evicts the least
    // recently used entries beyond the bounds. A text larger than the byte
    // bound is not kept.
    void insert(const JsAgentCacheKey& key, JsAgentText text) KESTROVA_EXCLUDES(mutex_);
    std::size_t size() const KESTROVA_EXCLUDES(mutex_);
    std::size_t byteSize() const KESTROVA_EXCLUDES(mutex_);

private:
    struct Entry {
        JsAgentText text;
        std::list<JsAgentCacheKey>::iterator age;
    };

    void evictBeyondBounds() KESTROVA_REQUIRES(mutex_);

    std::size_t maxEntries_;
    std::size_t maxBytes_;
    util::AprPool pool_;
    mutable util::Mutex mutex_;
    std::map<JsAgentCacheKey, Entry> entries_ KESTROVA_GUARDED_BY(mutex_);
    // Most recently used first.
    std::list<JsAgentCacheKey> ages_ KESTROVA_GUARDED_BY(mutex_);
    std::size_t bytes_ KESTROVA_GUARDED_BY(mutex_) = 0;
};

}  // namespace uem
