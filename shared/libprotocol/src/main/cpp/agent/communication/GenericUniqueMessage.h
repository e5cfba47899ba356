// Owning holders that carry one outgoing message from its builder to the
// dispatcher: DispatchableUniqueMessage (a message tree, packed when sent) and
// SerializedUniqueMessage (bytes already packed). Move-only; the moved-from
// holder frees nothing. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <protobuf-c/protobuf-c.h>

#include "agent/communication/ProtocolTypes.h"

namespace agent {
namespace communication {

class MessageAllocator;

class GenericUniqueMessage {
public:
    virtual ~GenericUniqueMessage() = default;
    virtual ContentType getContentType() const = 0;
    virtual std::size_t getPackedSize() const = 0;
    virtual MessageAllocator* getAllocator() const = 0;
    // Writes getPackedSize() bytes to `out`.
    virtual void pack(std::uint8_t* out) const = 0;
    virtual void traceAllocation(const char* label) const = 0;

protected:
    GenericUniqueMessage() = default;
    GenericUniqueMessage(const GenericUniqueMessage&) = default;
    GenericUniqueMessage& operator=(const GenericUniqueMessage&) = default;
};

class DispatchableUniqueMessage : public GenericUniqueMessage {
public:
    DispatchableUniqueMessage() : allocator_(nullptr), contentType_(0), message_(nullptr) {}
    DispatchableUniqueMessage(MessageAllocator* allocator, ContentType contentType, ProtobufCMessage* message)
        : allocator_(allocator), contentType_(contentType), message_(message) {}
    // Takes a root built in `allocator`; the content type is read from the
    // message's own contentType field (field 1), INVALID (0) when it has none.
    static DispatchableUniqueMessage wrap(MessageAllocator& allocator, ProtobufCMessage* message);

    DispatchableUniqueMessage(DispatchableUniqueMessage&& other) noexcept;
    DispatchableUniqueMessage& operator=(DispatchableUniqueMessage&& other) noexcept;
    ~DispatchableUniqueMessage() override;

    ContentType getContentType() const override { return contentType_; }
    std::size_t getPackedSize() const override;
    MessageAllocator* getAllocator() const override { return allocator_; }
    void pack(std::uint8_t* out) const override;
    void traceAllocation(const char* label) const override;
    ProtobufCMessage* getMessage() const { return message_; }
    // Hands the message over (to a synchronous send, which frees it); the
    // holder frees nothing afterwards.
    ProtobufCMessage* release() noexcept {
        ProtobufCMessage* message = message_;
        message_ = nullptr;
        return message;
    }

private:
    void reset() noexcept;

    MessageAllocator* allocator_;
    ContentType contentType_;
    ProtobufCMessage* message_;
};

class SerializedUniqueMessage : public GenericUniqueMessage {
public:
    SerializedUniqueMessage() : allocator_(nullptr), data_(nullptr), size_(0), contentType_(0) {}
    // `data` is a block of `allocator` holding `size` packed bytes (null for 0).
    SerializedUniqueMessage(MessageAllocator* allocator, std::uint8_t* data, std::size_t size, ContentType contentType)
        : allocator_(allocator), data_(data), size_(size), contentType_(contentType) {}

    SerializedUniqueMessage(SerializedUniqueMessage&& other) noexcept;
    SerializedUniqueMessage& operator=(SerializedUniqueMessage&& other) noexcept;
    ~SerializedUniqueMessage() override;

    ContentType getContentType() const override { return contentType_; }
    std::size_t getPackedSize() const override { return size_; }
    MessageAllocator* getAllocator() const override { return allocator_; }
    void pack(std::uint8_t* out) const override;
    void traceAllocation(const char* label) const override;

private:
    void reset() noexcept;

    MessageAllocator* allocator_;
    std::uint8_t* data_;
    std::size_t size_;
    ContentType contentType_;
};

}  // namespace communication
}  // namespace agent
