// The functions that serve the server's requests: one returns the response
// message (built in the allocator, or null for none), the other only reacts.
// Called on the dispatcher's request-handler threads.
#pragma once

#include <functional>

#include <protobuf-c/protobuf-c.h>

namespace agent {
namespace communication {

class BaseMessageContext;
class MessageAllocator;

namespace dispatcher {

using RequestFunction = std::function<ProtobufCMessage*(const BaseMessageContext&, MessageAllocator&)>;
using AsyncRequestFunction = std::function<void(const BaseMessageContext&, MessageAllocator&)>;

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
