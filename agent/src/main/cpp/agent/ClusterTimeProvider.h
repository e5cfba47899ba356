// The agent's clock in cluster time, the server cluster's clock: one base
// (tick, cluster milliseconds) learnt from the cluster-time exchange and
// projected forward with the agent's time provider, never going backwards.
// Reading it before the first answer throws. Owned by the agent's private
// state; readers on any thread, the response on a dispatcher thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <apr.h>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>

#include "util/IClockProvider.h"
#include "util/SpinLock.h"

struct Protocols__Messages__Shared__ClusterTimeRequest;

namespace util {
class IRuntime;
}

namespace agent {
namespace communication {
class BaseMessageContext;
class MessageAllocator;
}  // namespace communication

class IClusterTimeContainer;

class ClusterTimeProvider : public util::IClockProvider, private boost::noncopyable {
public:
    typedef boost::function<void()> AvailableCallback;

    // runtime: the agent (time provider, log, flags); it outlives the provider.
    // Requires: runtime and container not null.
    ClusterTimeProvider(util::IRuntime* runtime, const AvailableCallback& onAvailable,
                        std::unique_ptr<IClusterTimeContainer> container);
    ~ClusterTimeProvider() override;

    // Cluster milliseconds x 1000 at the current tick.
    int64_t getTimeMicros() override;
    int64_t getTimeMillis() override;
    // Cluster milliseconds at a tick of the agent's time provider. Throws
    // util::IllegalStateException "Cluster time is not available yet." before
    // the first answer.
    int64_t getTimeMillis(int64_t tick) override;
    bool hasClusterTime() override;

    // Remembers the current tick. Throws OutOfMessageBuffersException.
    Protocols__Messages__Shared__ClusterTimeRequest* createClusterTimeRequest(
        communication::MessageAllocator& allocator);
    // context: a protocols.messages.shared.ClusterTimeResponse.
    void handleClusterTimeResponse(const communication::BaseMessageContext& context);

    // A cluster time answer more than this far from the last one logged at
    // info is logged at info again.
    static constexpr int64_t COMPARISON_CHANGE_MILLIS = 100;

private:
    int64_t currentTick();
    int64_t ticksToMillis(int64_t ticks);
    void logTimeComparison(int level, int64_t localMillis, int64_t clusterMillis);

    util::IRuntime* runtime_;
    AvailableCallback onAvailable_;
    util::SpinLock lock_;
    std::unique_ptr<IClusterTimeContainer> container_ KESTROVA_GUARDED_BY(lock_);
    std::atomic<int64_t> requestTick_{0};
    std::atomic<int64_t> lastLoggedDifference_;
    int64_t highestTime_ KESTROVA_GUARDED_BY(lock_);
    int64_t highestTick_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace agent
