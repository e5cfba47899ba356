// A typed handle on one generated protobuf-c message structure built in a
// MessageAllocator: creation with the type's init function, and the field
// operations (String fields, texts, repeated fields) that keep every block in
// that allocator. The handle does not own the message: its root belongs to
// the builder until handed to the dispatcher. One thread per message.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/MessageOperations.h"
#include "agent/communication/Type2Type.h"
#include "protocols/dispatching.pb-c.h"

namespace agent {
namespace communication {

template <class MessageStruct, void (*InitFunction)(MessageStruct*)>
class Message {
public:
    using MessageType = MessageStruct;

    explicit Message(MessageStruct* message) : message_(message) {}

    // A fresh message with its defaults. Throws: OutOfMessageBuffersException.
    static Message create(MessageAllocator& allocator) {
        MessageStruct probe;
        InitFunction(&probe);
        return Message(static_cast<MessageStruct*>(
            detail::createMessage(allocator, probe.base.descriptor, sizeof(MessageStruct),
                                  [](void* block) { InitFunction(static_cast<MessageStruct*>(block)); })));
    }

    // A fresh message completed by fill(Message&); when fill throws, the
    // message and everything fill attached to it go back to the allocator.
    template <class Fill>
    static MessageStruct* build(MessageAllocator& allocator, Fill&& fill) {
        Message message = create(allocator);
        try {
            fill(message);
        } catch (...) {
            MessageAllocator::freeUnpacked(message.base());
            throw;
        }
        return message.get();
    }

    // Sets a caller's structure to the type's defaults.
    static void initialize(MessageStruct* message) { InitFunction(message); }

    MessageStruct* get() const { return message_; }
    MessageStruct* operator->() const { return message_; }
    ProtobufCMessage* base() const { return &message_->base; }

    // Stores a protocols.dispatching.String built from `encoded` in the field
    // at byte offset `offset`. Throws: IllegalArgumentException for CCSID 0
    // (the field stays unset), OutOfMessageBuffersException.
    void setRequired(Type2Type<Protocols__Dispatching__String*>, MessageAllocator& allocator, std::size_t offset,
                     const util::EncodedString& encoded) {
        Protocols__Dispatching__String* string = detail::createString(allocator, encoded);
        std::memcpy(reinterpret_cast<char*>(message_) + offset, &string, sizeof string);
    }

    void setString(MessageAllocator& allocator, Protocols__Dispatching__String* MessageStruct::*field,
                   const util::EncodedString& encoded) {
        message_->*field = detail::createString(allocator, encoded);
    }

    // Copies at most 32768 characters of `text` into a char* field.
    void setText(MessageAllocator& allocator, char* MessageStruct::*field, const char* text) {
        message_->*field = detail::copyText(allocator, text);
    }

    // Appends a sub-message (built in the same allocator) to a repeated
    // message field; on failure the sub-message is freed.
    template <class Element>
    void append(MessageAllocator& allocator, std::size_t MessageStruct::*count, Element** MessageStruct::*array,
                Element* element) {
        void* storage = message_->*array;
        detail::appendElement(allocator, message_->*count, storage, sizeof(Element*), &element,
                              reinterpret_cast<ProtobufCMessage*>(element));
        message_->*array = static_cast<Element**>(storage);
    }

    // Appends a plain value to a repeated scalar field.
    template <class Element, class Value,
              class = std::enable_if_t<std::is_arithmetic<Element>::value || std::is_enum<Element>::value>>
    void append(MessageAllocator& allocator, std::size_t MessageStruct::*count, Element* MessageStruct::*array,
                Value value) {
        const Element element = static_cast<Element>(value);
        void* storage = message_->*array;
        detail::appendElement(allocator, message_->*count, storage, sizeof(Element), &element, nullptr);
        message_->*array = static_cast<Element*>(storage);
    }

private:
    MessageStruct* message_;
};

}  // namespace communication
}  // namespace agent
