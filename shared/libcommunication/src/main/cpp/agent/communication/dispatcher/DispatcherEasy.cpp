/*
 * Copies a byte vector into allocator memory, wraps it as a serialized message and hands it to the
 * virtual sendAsync.
 */
#include "agent/communication/dispatcher/DispatcherEasy.h"

#include <cstring>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"

namespace agent {
namespace communication {
namespace dispatcher {

void DispatcherEasy::sendAsyncBytes(const std::vector<std::uint8_t>& bytes, ContentType contentType,
                                    const SendContext& context) {
    MessageAllocator& allocator = getMessageAllocator();
    std::uint8_t* data = nullptr;
    // Empty input needs no allocation and is sent with null data and size 0, so it never counts as
    // lack of room.
    if (!bytes.empty()) {
        data = static_cast<std::uint8_t*>(allocator.alloc(bytes.size()));
        if (data == nullptr) {
            onNoAllocatorRoom(bytes.size(), contentType);
            // Reached only if an override of onNoAllocatorRoom returns; nothing is queued then.
            return;
        }
        std::memcpy(data, bytes.data(), bytes.size());
    }
    SerializedUniqueMessage message(&allocator, data, bytes.size(), contentType);
    sendAsync(message, context);
}

void DispatcherEasy::onNoAllocatorRoom(std::size_t, ContentType) { throw OutOfMessageBuffersException(); }

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
