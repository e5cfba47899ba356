// The string cache of a cluster MASTER's or WORKER's correlation engine: each
// string put is forwarded to the companion's string cache as command 2, and
// the 2048 strings sent last are remembered so that a string in use goes out
// again at most about once per second. Follows the companion cache's 'No
// Caching' state from shared memory. Owned by the multi-process handler;
// every operation from any tracing thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/multiprocess/ICommandSender.h"
#include "util/AtomicOccurrenceThrottle.h"
#include "util/IClockProvider.h"
#include "util/IStringCache.h"
#include "util/LocalClockProvider.h"
#include "util/RobinHoodMap.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;

class WorkerProxyCachedStrings : public util::IStringCache, public ICommandSender {
public:
    static constexpr std::size_t CAPACITY = 2048;
    // contains answers true up to this age of the last send.
    static constexpr std::int64_t RESEND_AFTER_MICROS = 1000000;
    // 'No Caching': the least time between two renewal puts.
    static constexpr std::int64_t RENEWAL_INTERVAL_MICROS = 101000;

    // clock: microseconds of the wall clock; null for the local clock. Not owned.
    explicit WorkerProxyCachedStrings(IMultiProcessHandler* handler, util::IClockProvider* clock = nullptr);
    ~WorkerProxyCachedStrings() override;
    WorkerProxyCachedStrings(const WorkerProxyCachedStrings&) = delete;
    WorkerProxyCachedStrings& operator=(const WorkerProxyCachedStrings&) = delete;

    // ICommandSender: null stops forwarding (put then answers 0).
    void setCommandQueue(WorkerEventQueue* queue) override { queue_.store(queue, std::memory_order_release); }

    // The companion cache's shared state; may be null (caching assumed on).
    void setCacheState(util::IStringCacheState* state) override { state_.store(state, std::memory_order_release); }
    // Forwards value (or, in 'No Caching' mode, at most a renewal put of an
    // empty string under key 0); the key when caching is on and the command
    // was queued, else 0.
    util::HashableString::Key put(util::HashableString::Key key,
                                  std::unique_ptr<const util::HashableString> value) override;
    // The string last sent under key, or null. Leaves the recency order alone.
    StringPtr get(util::HashableString::Key key) override;
    // True when key was sent at most 999999 µs ago; later false, so that the
    // caller puts it again. Leaves the recency order alone.
    bool contains(util::HashableString::Key key) override;
    std::uint64_t size() override;
    // Listeners are not kept: the companion's cache has them.
    void addListener(std::int64_t, Listener) override {}
    void removeListener(std::int64_t) override {}

private:
    // One remembered string; entries form a list from the least to the most
    // recently recorded. Nodes never move in the index.
    struct Entry {
        std::uint64_t key;
        StringPtr value;
        std::int64_t sentMicros;
        Entry* older;
        Entry* newer;
    };

    void record(util::HashableString::Key key, const StringPtr& value, std::int64_t nowMicros);
    void unlink(Entry* entry) KESTROVA_REQUIRES(lock_);

    IMultiProcessHandler* handler_;
    util::LocalClockProvider localClock_;
    util::IClockProvider* clock_;
    std::atomic<WorkerEventQueue*> queue_;
    std::atomic<util::IStringCacheState*> state_;
    std::atomic<std::int64_t> lastRenewal_;
    util::AtomicOccurrenceThrottle failureThrottle_;
    util::SpinLock lock_;
    util::RobinHood::Map<std::uint64_t, Entry> sentStrings_ KESTROVA_GUARDED_BY(lock_);
    Entry* oldest_ KESTROVA_GUARDED_BY(lock_);
    Entry* newest_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace multiprocess
}  // namespace agent
