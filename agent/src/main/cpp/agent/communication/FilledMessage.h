// Builds one sub-message of a message tree: created in the allocator, filled
// by the caller's function and freed again when filling throws, so that a
// failed fill leaves nothing allocated. Header only; one thread per message.
#pragma once

#include "agent/communication/MessageAllocator.h"

namespace agent {
namespace communication {

// M: a Message<> type. Throws what create and fill throw.
template <class M, class Fill>
typename M::MessageType* createFilled(MessageAllocator& allocator, Fill fill) {
    M element = M::create(allocator);
    try {
        fill(element);
    } catch (...) {
        MessageAllocator::freeUnpacked(element.base());
        throw;
    }
    return element.get();
}

}  // namespace communication
}  // namespace agent
