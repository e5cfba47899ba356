// Builds one routing header protocols.dispatching.Message for an outgoing
// message: the routing values, the cluster time stamp when known, the
// dispatching attributes and the packed payload. Used by the synchronous and
// the asynchronous senders; single-threaded per header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "agent/communication/SendContext.h"
#include "agent/communication/dispatcher/RoutingValues.h"

struct Protocols__Dispatching__Message;

namespace util {
class IClockProvider;
}

namespace agent {
namespace communication {

class MessageAllocator;

namespace dispatcher {

// Writes exactly `size` packed payload bytes to the block given.
using PayloadWriter = std::function<void(std::uint8_t*)>;

// Throws OutOfMessageBuffersException; nothing stays allocated then. An
// attribute whose conversion throws is left out. clusterTime may be null.
Protocols__Dispatching__Message* buildRoutingHeader(MessageAllocator& allocator, const RoutingValues& values,
                                                    const Attributes& attributes, util::IClockProvider* clusterTime,
                                                    std::size_t payloadSize, const PayloadWriter& writePayload);

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
