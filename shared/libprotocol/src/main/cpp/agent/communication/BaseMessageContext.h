// What the receiver of a message from the server gets: the decoded content (or
// one of its sub-messages), shared ownership of the decoded tree and the
// routing header's values. Copies share the tree through an atomic reference
// count and may live on other threads; no context may outlive its allocator.
#pragma once

#include <cstdint>
#include <memory>

#include <protobuf-c/protobuf-c.h>

#include "agent/communication/ProtocolTypes.h"

struct Protocols__Dispatching__Message;

namespace agent {
namespace communication {

class MessageAllocator;

class BaseMessageContext {
public:
    // Frees the decoded root through the allocator that holds it.
    struct MessageDeleter {
        MessageAllocator* allocator;
        void operator()(ProtobufCMessage* unpacked) const noexcept;
    };

    // Takes ownership of `content`, the root of a tree unpacked with the
    // allocator's ProtobufCAllocator. Throws: IllegalArgumentException for a
    // null content or header, IllegalStateException when the content is not a
    // block of the allocator.
    BaseMessageContext(ProtobufCMessage* content, MessageAllocator& allocator,
                       const Protocols__Dispatching__Message* routingHeader);
    // A context for a sub-message of the parent's tree; shares its owner.
    BaseMessageContext(const BaseMessageContext& parent, ProtobufCMessage* subMessage);
    BaseMessageContext(const BaseMessageContext&) = default;
    BaseMessageContext& operator=(const BaseMessageContext&) = default;
    virtual ~BaseMessageContext() = default;

    ProtobufCMessage* message;
    std::shared_ptr<ProtobufCMessage> owner;
    MessageAllocator* allocator;
    EntityType sender;
    std::int32_t senderId;
    EntityType target;
    std::int32_t targetId;
    MepType mepType;
    Priority priority;
    std::uint32_t messageId;
    ErrorCode errorCode;
    ContentType contentType;
    std::int64_t timestamp;
};

// The typed form in which a handler receives a message of type T (a
// Message<> instantiation).
template <class T>
class MessageContext : public BaseMessageContext {
public:
    using BaseMessageContext::BaseMessageContext;

    typename T::MessageType* get() const { return reinterpret_cast<typename T::MessageType*>(message); }
};

}  // namespace communication
}  // namespace agent
