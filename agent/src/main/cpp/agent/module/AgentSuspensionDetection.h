// Notices that the whole process was frozen (a paused virtual machine or
// container, a serverless freeze, SIGSTOP): its periodic event is due once a
// period, and a run that comes 20 s or more later than that tells the
// suspension listeners how late it is, logs a warning and, when cluster time
// is known, reports an AgentSuspensionEvent. Owned by the agent's private
// state; listeners are added on the agent's thread, the handler runs on the
// periodic message center's events timer, shutdown on the agent's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "agent/module/Module.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

struct Protocols__Messages__Events__AgentSuspensionEvent;

namespace util {
class IClockProvider;
class Log;
}  // namespace util

namespace agent {
namespace communication {
class MessageAllocator;
}

namespace module {

class AgentSuspensionDetection : public Module {
public:
    // Receives the lateness in milliseconds.
    typedef std::function<void(std::int64_t)> Listener;
    // What the handler reads: the monotonic clock in nanoseconds, the
    // cluster clock and the log (may be null).
    struct Clocks {
        std::function<std::int64_t()> monotonicNanos;
        util::IClockProvider* clusterClock = nullptr;
        util::Log* log = nullptr;
    };

    // Lateness from which a run counts as a suspension.
    static constexpr std::int64_t SUSPENSION_THRESHOLD_MS = 20000;

    AgentSuspensionDetection() = default;
    AgentSuspensionDetection(const AgentSuspensionDetection&) = delete;
    AgentSuspensionDetection& operator=(const AgentSuspensionDetection&) = delete;

    // Reads the period ("periodictaskintervalms") and registers the handler
    // with the agent's periodic message center.
    void initialize(Agent& agent) override;
    // From then on the handler returns null.
    void shutdown(Agent& agent, bool forkedChild) override;

    // One periodic run: null when there is nothing to send. Throws
    // util::IllegalStateException "agent" before initialize,
    // "periodicIntervalMs" with a zero period; what a listener throws;
    // OutOfMessageBuffersException when the allocator is full (the next run
    // then reports again).
    Protocols__Messages__Events__AgentSuspensionEvent* handler(communication::MessageAllocator& allocator);

    // One listener per key; a second one under the same key is ignored.
    // Listeners run under the listener lock: they must not add listeners.
    void addListener(const void* key, Listener listener);
    void removeListener(const void* key);

    // Sets up the handler without an agent or a periodic message center:
    // the given period and clocks. For tests.
    void initializeForTest(std::int64_t periodicIntervalMs, const Clocks& clocks);
    std::int64_t getLastRunMs() const { return lastRunMs_.load(); }

private:
    void configure(std::int64_t periodicIntervalMs, const Clocks& clocks);

    std::atomic<bool> shutDown_{false};
    std::atomic<bool> initialized_{false};
    std::int64_t periodicIntervalMs_ = 0;
    // Monotonic milliseconds of the last run; 0 before the first.
    std::atomic<std::int64_t> lastRunMs_{0};
    Clocks clocks_;
    util::SpinLock listenersLock_;
    std::map<const void*, Listener> listeners_ KESTROVA_GUARDED_BY(listenersLock_);
};

}  // namespace module
}  // namespace agent
