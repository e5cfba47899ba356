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
    DispatchableUniqueMessage() : allocator(nullptr), contentType(0), message(nullptr) {}
    DispatchableUniqueMessage(MessageAllocator* allocator, ContentType contentType, ProtobufCMessage* message)
        : allocator(allocator), contentType(contentType), message(message) {}
    // Takes a root built in `allocator`; the content type is read from the
    // message's own contentType field (field 1), INVALID (0) when it has none.
    static DispatchableUniqueMessage wrap(MessageAllocator& allocator, ProtobufCMessage* message);

    DispatchableUniqueMessage(DispatchableUniqueMessage&& other) noexcept;
    DispatchableUniqueMessage& operator=(DispatchableUniqueMessage&& other) noexcept;
    ~DispatchableUniqueMessage() override;

    ContentType getContentType() const override { return contentType; }
    std::size_t getPackedSize() const override;
    MessageAllocator* getAllocator() const override { return allocator; }
    void pack(std::uint8_t* out) const override;
    void traceAllocation(const char* label) const override;
    ProtobufCMessage* getMessage() const { return message; }

private:
    void reset() noexcept;

    MessageAllocator* allocator;
    ContentType contentType;
    ProtobufCMessage* message;
};

class SerializedUniqueMessage : public GenericUniqueMessage {
public:
    SerializedUniqueMessage() : allocator(nullptr), data(nullptr), size(0), contentType(0) {}
    // `data` is a block of `allocator` holding `size` packed bytes (null for 0).
    SerializedUniqueMessage(MessageAllocator* allocator, std::uint8_t* data, std::size_t size, ContentType contentType)
        : allocator(allocator), data(data), size(size), contentType(contentType) {}

    SerializedUniqueMessage(SerializedUniqueMessage&& other) noexcept;
    SerializedUniqueMessage& operator=(SerializedUniqueMessage&& other) noexcept;
    ~SerializedUniqueMessage() override;

    ContentType getContentType() const override { return contentType; }
    std::size_t getPackedSize() const override { return size; }
    MessageAllocator* getAllocator() const override { return allocator; }
    void pack(std::uint8_t* out) const override;
    void traceAllocation(const char* label) const override;

private:
    void reset() noexcept;

    MessageAllocator* allocator;
    std::uint8_t* data;
    std::size_t size;
    ContentType contentType;
};

}  // namespace communication
}  // namespace agent
