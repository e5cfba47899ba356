/*
 * Builds the context that a receiver gets for a decoded message. The root constructor takes over
 * the tree and copies the header's values, so the header is not needed afterwards. The sub-message
 * constructor copies a parent and redirects only the message pointer. The tree is freed once, when
 * the last context sharing it goes.
 */
#include "agent/communication/BaseMessageContext.h"

#include "agent/communication/MessageAllocator.h"
#include "protocols/dispatching.pb-c.h"
#include "util/IllegalStateException.h"
#include "util/Preconditions.h"
#include "util/ThrowWithLocation.h"

namespace agent {
namespace communication {

void BaseMessageContext::MessageDeleter::operator()(ProtobufCMessage* unpacked) const noexcept {
    if (unpacked != nullptr && allocator != nullptr) {
        protobuf_c_message_free_unpacked(unpacked, allocator->getProtobufCAllocator());
    }
}

BaseMessageContext::BaseMessageContext(ProtobufCMessage* content, MessageAllocator& contentAllocator,
                                       const Protocols__Dispatching__Message* routingHeader)
    : message(util::detail::requireNotNull(content)), allocator(&contentAllocator) {
    // Until owner is set, a throw leaves the content unfreed and still the caller's.
    util::detail::requireNotNull(routingHeader);
    // The failure message keeps the condition's established text.
    if (!allocator->isFrom(content)) KESTROVA_THROW(util::IllegalStateException, "_allocator->isFrom(content)");
    // If shared_ptr cannot allocate its count, it runs the deleter on content, so the tree is
    // freed even then.
    owner = std::shared_ptr<ProtobufCMessage>(content, MessageDeleter{allocator});
    // The 32-bit ids are deprecated in the schema but still what the header carries here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    sender = routingHeader->sender;
    senderId = routingHeader->senderid;
    target = routingHeader->target;
    targetId = routingHeader->targetid;
    mepType = routingHeader->meptype;
    priority = routingHeader->priority;
    messageId = routingHeader->messageid;
    errorCode = routingHeader->errorcode;
    contentType = routingHeader->contenttype;
    timestamp = routingHeader->timestamp;
#pragma GCC diagnostic pop
}

BaseMessageContext::BaseMessageContext(const BaseMessageContext& parent, ProtobufCMessage* subMessage)
    : BaseMessageContext(parent) {
    ProtobufCMessage* sub_message = util::detail::requireNotNull(subMessage);
    MessageAllocator* _allocator = parent.allocator;
    // This proves only a common allocator. The caller must pass a part of the parent's own tree,
    // as the shared owner keeps just that tree alive.
    KESTROVA_REQUIRE_STATE_TEXT(_allocator->isFrom(sub_message), "_allocator->isFrom(sub_message)");
    // The owner still points to the root, so the deleter never sees the sub-message.
    message = sub_message;
}

}  // namespace communication
}  // namespace agent
