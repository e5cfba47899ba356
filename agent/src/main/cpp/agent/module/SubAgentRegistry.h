// The table of the sub-agents this agent speaks for: the heartbeat sends one
// further heartbeat per registered id, and an identification request
// addressed to a sub-agent is answered from its record. Nothing in this
// agent registers sub-agents, so the table stays empty outside tests. Owned
// by the agent's private state; lookups and snapshots from any thread (the
// heartbeat and the request handlers) under the table's read lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "agent/module/Module.h"
#include "agent/module/SubAgentInfo.h"
#include "util/ThreadAnnotations.h"
#include "util/TypedReadWriteLock.h"

struct Protocols__Messages__Identification;

namespace util {
namespace osapi {
class DebugLogger;
}
}  // namespace util

namespace agent {
namespace communication {
class MessageAllocator;
}

namespace module {

class SubAgentRegistry : public Module {
public:
    SubAgentRegistry();
    ~SubAgentRegistry() override;
    SubAgentRegistry(const SubAgentRegistry&) = delete;
    SubAgentRegistry& operator=(const SubAgentRegistry&) = delete;

    // Takes the agent's id and dispatcher. Throws util::IllegalArgumentException
    // without a dispatcher.
    void initialize(Agent& agent) override;
    void shutdown(Agent& agent, bool forkedChild) override;

    // A new Identification of the sub-agent in the allocator, null when the
    // id is not registered. Throws OutOfMessageBuffersException (nothing stays
    // allocated then).
    Protocols__Messages__Identification* findSubAgent(std::int32_t id, communication::MessageAllocator& allocator);
    // The registered ids, ascending.
    std::set<std::int32_t> getSubAgentsSnapshot();

    // Adds or replaces a record; removes one (an unknown id changes nothing).
    void insertSubAgent(std::int32_t id, const SubAgentInfo& info);
    void removeSubAgent(std::int32_t id);

private:
    // Read by the request handler thread.
    std::atomic<std::int32_t> agentId_{0};
    std::unique_ptr<util::osapi::DebugLogger> debugLogger_;
    util::TypedReadWriteLock<util::WRITER_PRIORITY> lock_;
    std::map<std::int32_t, SubAgentInfo> subAgents_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace module
}  // namespace agent
