// How one outgoing message is to be sent: on whose behalf, to whom, at which
// priority and with which dispatching attributes (custom tags). A plain value
// built by the sender and read by the dispatcher; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "agent/communication/ProtocolTypes.h"
#include "agent/communication/Target.h"
#include "util/EncodedString.h"

namespace agent {
namespace communication {

class SendContext {
public:
    // One dispatching attribute: a string or enumerated key (ATTRIBUTE_KEY) and
    // a string or bytes value.
    struct Attribute {
        std::variant<util::EncodedString, AttributeKey> key;
        std::variant<util::EncodedString, std::string> value;
    };
    using Attributes = std::vector<Attribute>;

    SendContext(std::int32_t sender, const Target& destination, Priority urgency, Attributes dispatching = {})
        : subAgentId(sender), target(destination), priority(urgency), attributes(std::move(dispatching)) {}

    const Target& getTarget() const { return target; }

    // Sub-agent on whose behalf the message goes; 0 is the agent itself.
    std::int32_t subAgentId;
    Target target;
    Priority priority;
    Attributes attributes;
};

using Attributes = SendContext::Attributes;

// One log line for a send context, for example
// "Target(17) Priority(2) SubAgentId(0) AttributeCnt(1): 1:ENUMKEY(OUT)=BYTES(0aff)".
std::string describeMessage(const SendContext& sendContext);

}  // namespace communication
}  // namespace agent
