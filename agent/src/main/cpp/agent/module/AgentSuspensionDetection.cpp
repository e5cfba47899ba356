/*
 * Detects a frozen process by comparing the monotonic time between two periodic runs with the
 * configured period. initialize stores the period and clocks, then registers a task that calls
 * handler. A run that is late enough informs the listeners first and then, if cluster time is
 * known, returns an event. lastRunMs_ carries the state from run to run.
 */
#include "agent/module/AgentSuspensionDetection.h"

#include <cinttypes>

#include <boost/make_shared.hpp>

#include "agent/Agent.h"
#include "agent/Configuration.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/communication/PeriodicTaskHandlers.h"
#include "protocols/messages/events.pb-c.h"
#include "util/IClockProvider.h"
#include "util/IllegalStateException.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/MonotonicClock.h"
#include "util/ThrowWithLocation.h"

namespace agent {
namespace module {

namespace {
using communication::MessageAllocator;
using SuspensionMessage = communication::Message<Protocols__Messages__Events__AgentSuspensionEvent,
                                                 protocols__messages__events__agent_suspension_event__init>;
}  // namespace

void AgentSuspensionDetection::initialize(Agent& agent) {
    Clocks clocks;
    clocks.monotonicNanos = &util::getMonotonicTimeNanos;
    clocks.clusterClock = agent.getClusterTimeProvider();
    clocks.log = agent.getLog();
    // Must precede the registration: a handler run before it would throw IllegalStateException.
    configure(static_cast<std::int64_t>(agent.getConfiguration().getPeriodicTaskIntervalMs()), clocks);
    typedef communication::detail::PeriodicEventTaskHandler<SuspensionMessage> Handler;
    auto task = boost::make_shared<Handler>([this](MessageAllocator& allocator) { return handler(allocator); });
    communication::PeriodicTaskSettings settings;
    settings.periods = 1;
    // A frozen process is worth knowing about whatever the agent's state.
    settings.runWhenInactive = true;
    Handler::registerWith(agent.getPeriodicMessageCenter(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_SUSPENSION,
                          task, settings);
}

void AgentSuspensionDetection::initializeForTest(std::int64_t periodicIntervalMs, const Clocks& clocks) {
    configure(periodicIntervalMs, clocks);
}

void AgentSuspensionDetection::configure(std::int64_t periodicIntervalMs, const Clocks& clocks) {
    periodicIntervalMs_ = periodicIntervalMs;
    clocks_ = clocks;
    // Set last, so a handler that sees true also sees the period and the clocks written above.
    initialized_.store(true);
}

// Only sets the flag: a run already past its check still finishes and may call listeners.
void AgentSuspensionDetection::shutdown(Agent&, bool) { shutDown_.store(true); }

void AgentSuspensionDetection::addListener(const void* key, Listener listener) {
    util::LockGuard guard(listenersLock_);
    listeners_.emplace(key, std::move(listener));
}

// Waits for the lock that handler holds while it calls listeners, so once this returns to another
// thread the listener is neither running nor called again.
void AgentSuspensionDetection::removeListener(const void* key) {
    util::LockGuard guard(listenersLock_);
    listeners_.erase(key);
}

Protocols__Messages__Events__AgentSuspensionEvent* AgentSuspensionDetection::handler(MessageAllocator& allocator) {
    if (shutDown_.load()) return nullptr;
    if (!initialized_.load()) KESTROVA_THROW(util::IllegalStateException, "agent");
    if (periodicIntervalMs_ == 0) KESTROVA_THROW(util::IllegalStateException, "periodicIntervalMs");
    const std::int64_t nowMs = clocks_.monotonicNanos() / 1000000;
    util::IClockProvider* clusterClock = clocks_.clusterClock;
    const std::int64_t timestampMs =
        clusterClock != nullptr && clusterClock->hasClusterTime() ? clusterClock->getTimeMillis() : 0;
    const std::int64_t lastRunMs = lastRunMs_.load();
    // The first run has nothing to compare with and only sets the base.
    if (lastRunMs == 0) {
        lastRunMs_.store(nowMs);
        return nullptr;
    }
    // With a period of 10000, a last run at 50000 and now 85000, the run is 25000 ms late and
    // counts; at 79999 it is 19999 ms late and does not.
    const std::int64_t lateMs = nowMs - lastRunMs - periodicIntervalMs_;
    if (lateMs < SUSPENSION_THRESHOLD_MS) {
        lastRunMs_.store(nowMs);
        return nullptr;
    }
    {
        util::LockGuard guard(listenersLock_);
        // An empty listener throws std::bad_function_call.
        for (auto& entry : listeners_) entry.second(lateMs);
    }
    KESTROVA_LOGF(clocks_.log, util::Log::LOG_WARNING,
                  "Potential suspension detected. It is now %" PRId64
                  " seconds later than we expected -%s sending message to server.",
                  lateMs / 1000, timestampMs == 0 ? " not" : "");
    // Without cluster time no event is sent later either: the base moves on, so the next run no
    // longer sees this suspension.
    if (timestampMs == 0) {
        lastRunMs_.store(nowMs);
        return nullptr;
    }
    SuspensionMessage event = SuspensionMessage::create(allocator);
    event->timestamp = timestampMs;
    event->has_duration = 1;
    event->duration = lateMs;
    // Stored only after create has succeeded: if it or a listener throws, the old base stays and
    // the next run finds the suspension again, calling the listeners once more.
    lastRunMs_.store(nowMs);
    return event.get();
}

}  // namespace module
}  // namespace agent
