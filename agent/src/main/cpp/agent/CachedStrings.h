// The simple string cache: one lock over a recency-ordered map; the least
// recently used string makes room. Owned by the agent; any thread may call it.
#pragma once

#include <list>
#include <unordered_map>

#include "agent/AbstractCachedStrings.h"
#include "util/NonReentrantAtomicLock.h"

namespace agent {

class CachedStrings : public AbstractCachedStrings {
public:
    CachedStrings(util::Log* log, apr_pool_t* parentPool, uint64_t maximumSize, int64_t uncachedThresholdMs,
                  util::ISelfMonitoring* selfMonitoring, util::FlagRegistry& flags);

    util::HashableString::Key put(util::HashableString::Key key,
                                  std::unique_ptr<const util::HashableString> value) override;
    StringPtr get(util::HashableString::Key key) override;
    bool contains(util::HashableString::Key key) override;
    uint64_t size() override;

protected:
    StringPtr lookupForResolution(util::HashableString::Key key) override;

private:
    struct Node {
        std::list<util::HashableString::Key>::iterator position;
        StringPtr value;
        int64_t lastUseMicros;
    };
    int64_t cacheAgeMs() const KESTROVA_REQUIRES(lock_);
    Node* touch(util::HashableString::Key key) KESTROVA_REQUIRES(lock_);

    // On the cache's own pool.
    util::NonReentrantAtomicLock lock_;
    // Front: least recently used.
    std::list<util::HashableString::Key> recency_ KESTROVA_GUARDED_BY(lock_);
    std::unordered_map<util::HashableString::Key, Node> entries_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace agent
