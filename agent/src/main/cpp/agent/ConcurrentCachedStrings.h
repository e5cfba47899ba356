// The default string cache: lookups share a reader/writer spin lock and move an
// entry in the recency list at most once per maximum-size/8 touches, so many
// threads read without contention; put is exclusive. Owned by the agent; any
// thread may call it. Listeners run under the write lock and must not call back.
#pragma once

#include <atomic>
#include <list>
#include <unordered_map>

#include "agent/AbstractCachedStrings.h"

namespace agent {

class ConcurrentCachedStrings : public AbstractCachedStrings {
public:
    ConcurrentCachedStrings(util::Log* log, apr_pool_t* parentPool, uint64_t maximumSize, int64_t uncachedThresholdMs,
                            util::ISelfMonitoring* selfMonitoring, util::FlagRegistry& flags);

    util::HashableString::Key put(util::HashableString::Key key,
                                  std::unique_ptr<const util::HashableString> value) override;
    StringPtr get(util::HashableString::Key key) override;
    bool contains(util::HashableString::Key key) override;
    uint64_t size() override;

protected:
    StringPtr lookupForResolution(util::HashableString::Key key) override { return get(key); }

private:
    struct Entry {
        util::HashableString::Key key = 0;
        StringPtr value;
        std::list<Entry*>::iterator position;  // guarded by listLock_ or the write lock
        std::atomic<uint32_t> stamp{0};
        int64_t timeMicros = 0;  // guarded by listLock_ or the write lock
    };
    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();
    // Requires: a read or the write lock.
    Entry* find(util::HashableString::Key key);
    void touch(Entry& entry);
    // Requires: the write lock, or a read lock and listLock_.
    int64_t cacheAgeMs() const;

    std::atomic<uint32_t> mapLock_{0};  // bit 0: a writer holds or wants it; each reader adds 2
    std::unordered_map<util::HashableString::Key, Entry> entries_;
    // Guards no field the analysis can name: the recency list and the entries'
    // places in it, under this lock or the write lock, either one.
    util::SpinLock listLock_;
    // Front: most recently refreshed.
    std::list<Entry*> recency_;
    std::atomic<uint64_t> count_{0};
    std::atomic<uint32_t> touchClock_{0};
    const uint64_t evictionLimit_;
};

}  // namespace agent
