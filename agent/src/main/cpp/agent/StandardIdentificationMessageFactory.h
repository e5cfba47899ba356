// Builds the agent's Identification message field by field from the agent's
// getters and copies the agent properties into it. Created by the agent
// (createIdentificationMessageFactory) for the initial set-up, the answer to
// IdentificationRequest and the periodic message center, which owns it; any
// thread that owns it may call it once the agent is set up.
#pragma once

#include <cstdint>
#include <string>

#include "agent/communication/IdentificationMessageFactory.h"

struct Protocols__Dispatching__Version;

namespace agent {

class Agent;

class StandardIdentificationMessageFactory : public communication::IdentificationMessageFactory {
public:
    // Requires: agent outlives the factory.
    explicit StandardIdentificationMessageFactory(Agent& agent) : agent_(agent) {}

    // Throws OutOfMessageBuffersException; nothing stays allocated then.
    Protocols__Messages__Identification* createIdentification(communication::MessageAllocator& allocator) override;
    // Appends one StringAttribute per agent property. Throws
    // util::AssertionErrorException "agentProperties" without a property map.
    void addAgentProperties(Protocols__Messages__Identification* identification,
                            communication::MessageAllocator& allocator);

    // The protocol's agent type of an agent type number: 1 to 15 and 17 to 20
    // keep their number, every other (process, python, unknown) is 0.
    static std::int32_t toProtocolAgentType(std::int32_t agentType);
    // A new Version in the allocator: build only when above 0, the time stamp
    // only when not empty. Throws OutOfMessageBuffersException (nothing stays
    // allocated then).
    static Protocols__Dispatching__Version* createVersion(communication::MessageAllocator& allocator,
                                                          std::int32_t major, std::int32_t minor, std::int32_t revision,
                                                          std::int32_t build, const std::string& timestamp,
                                                          std::uint16_t codePage);

private:
    Agent& agent_;
};

}  // namespace agent
