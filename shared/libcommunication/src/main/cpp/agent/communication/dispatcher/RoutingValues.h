// The routing header values of one outgoing message, as the senders set them.
#pragma once

#include <cstdint>

#include "agent/communication/ProtocolTypes.h"

namespace agent {
namespace communication {
namespace dispatcher {

struct RoutingValues {
    EntityType sender = 0;  // always AGENT
    std::int32_t senderId = 0;
    EntityType target = 0;
    std::int32_t targetId = 0;
    MepType mepType = 0;
    Priority priority = 0;
    std::uint32_t messageId = 0;
    ContentType contentType = 0;
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
