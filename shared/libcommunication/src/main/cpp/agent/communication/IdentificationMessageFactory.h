// Builds the agent's protocols.messages.Identification, which the periodic
// message center sends ahead of every event to the host agent. Implemented by
// the agent core; owned by the periodic message center; called on its timer
// threads.
#pragma once

struct Protocols__Messages__Identification;

namespace agent {
namespace communication {

class MessageAllocator;

class IdentificationMessageFactory {
public:
    virtual ~IdentificationMessageFactory() = default;
    // Throws OutOfMessageBuffersException when the allocator has no room.
    virtual Protocols__Messages__Identification* createIdentification(MessageAllocator& allocator) = 0;
};

}  // namespace communication
}  // namespace agent
