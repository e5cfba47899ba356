// One message waiting in the asynchronous queue: its routing values, the send
// context's attributes and the owned message. Owned by the queue.
#pragma once

#include <memory>

#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/dispatcher/RoutingValues.h"

namespace agent {
namespace communication {
namespace dispatcher {

struct AsyncQueueEntry {
    RoutingValues routing;
    Attributes attributes;
    std::unique_ptr<GenericUniqueMessage> message;
    std::size_t packedSize = 0;
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
