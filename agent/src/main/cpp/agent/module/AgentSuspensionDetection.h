// Stands in for the suspension detection module until the module framework
// provides it: it detects nothing, but keeps the listeners that want to hear
// of a suspension (one per key, in key order) and calls them when told of one.
// Owned by the agent's private state; listeners are added on the host's
// thread, notification comes from the module's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "agent/module/BuiltInModuleStandIn.h"

namespace agent {
namespace module {

class AgentSuspensionDetection : public BuiltInModuleStandIn {
public:
    // Receives the suspension's length in milliseconds.
    typedef std::function<void(std::int64_t)> Listener;

    AgentSuspensionDetection() : BuiltInModuleStandIn("AgentSuspensionDetection") {}

    // A second listener under the same key is ignored.
    void addListener(const void* key, Listener listener) {
        std::lock_guard<std::mutex> guard(mutex_);
        listeners_.emplace(key, std::move(listener));
    }
    void removeListener(const void* key) {
        std::lock_guard<std::mutex> guard(mutex_);
        listeners_.erase(key);
    }
    // Calls every listener with the suspension's length; a listener's
    // exception reaches the caller.
    void notifySuspension(std::int64_t durationMillis) {
        std::map<const void*, Listener> listeners;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            listeners = listeners_;
        }
        for (auto& entry : listeners) entry.second(durationMillis);
    }

private:
    std::mutex mutex_;
    std::map<const void*, Listener> listeners_;
};

}  // namespace module
}  // namespace agent
