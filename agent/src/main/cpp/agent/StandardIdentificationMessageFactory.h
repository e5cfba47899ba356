// Builds the agent's Identification message field by field from the agent's
// getters and copies the agent properties into it. Created by the agent
// (createIdentificationMessageFactory) for the initial set-up, the answer to
// IdentificationRequest and the periodic message center, which owns it; any
// thread that owns it may call it once the agent is set up.
#pragma once

#include <cstdint>

#include "agent/communication/IdentificationMessageFactory.h"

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

private:
    Agent& agent_;
};

}  // namespace agent
