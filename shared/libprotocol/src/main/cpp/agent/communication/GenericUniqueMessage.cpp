#include "agent/communication/GenericUniqueMessage.h"

#include <cstring>
#include <utility>

#include "agent/communication/MessageAllocator.h"

namespace agent {
namespace communication {

DispatchableUniqueMessage DispatchableUniqueMessage::wrap(MessageAllocator& allocator, ProtobufCMessage* message) {
    ContentType contentType = 0;
    if (message != nullptr) {
        const ProtobufCFieldDescriptor* field = protobuf_c_message_descriptor_get_field(message->descriptor, 1);
        if (field != nullptr && field->type == PROTOBUF_C_TYPE_ENUM && field->label != PROTOBUF_C_LABEL_REPEATED &&
            std::strcmp(field->name, "contentType") == 0) {
            std::memcpy(&contentType, reinterpret_cast<const char*>(message) + field->offset, sizeof contentType);
        }
    }
    return DispatchableUniqueMessage(&allocator, contentType, message);
}

DispatchableUniqueMessage::DispatchableUniqueMessage(DispatchableUniqueMessage&& other) noexcept
    : allocator(std::exchange(other.allocator, nullptr)),
      contentType(other.contentType),
      message(std::exchange(other.message, nullptr)) {}

DispatchableUniqueMessage& DispatchableUniqueMessage::operator=(DispatchableUniqueMessage&& other) noexcept {
    if (this != &other) {
        reset();
        allocator = std::exchange(other.allocator, nullptr);
        contentType = other.contentType;
        message = std::exchange(other.message, nullptr);
    }
    return *this;
}

DispatchableUniqueMessage::~DispatchableUniqueMessage() { reset(); }

void DispatchableUniqueMessage::reset() noexcept {
    if (allocator != nullptr && message != nullptr) {
        protobuf_c_message_free_unpacked(message, allocator->getProtobufCAllocator());
    }
    allocator = nullptr;
    message = nullptr;
}

std::size_t DispatchableUniqueMessage::getPackedSize() const {
    return message == nullptr ? 0 : protobuf_c_message_get_packed_size(message);
}

void DispatchableUniqueMessage::pack(std::uint8_t* out) const {
    if (message != nullptr) {
        protobuf_c_message_pack(message, out);
    }
}

void DispatchableUniqueMessage::traceAllocation(const char* label) const {
    MessageAllocator::traceAllocation(allocator, message, label, nullptr);
}

SerializedUniqueMessage::SerializedUniqueMessage(SerializedUniqueMessage&& other) noexcept
    : allocator(std::exchange(other.allocator, nullptr)),
      data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      contentType(other.contentType) {}

SerializedUniqueMessage& SerializedUniqueMessage::operator=(SerializedUniqueMessage&& other) noexcept {
    if (this != &other) {
        reset();
        allocator = std::exchange(other.allocator, nullptr);
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
        contentType = other.contentType;
    }
    return *this;
}

SerializedUniqueMessage::~SerializedUniqueMessage() { reset(); }

void SerializedUniqueMessage::reset() noexcept {
    if (allocator != nullptr && data != nullptr) {
        allocator->free(data);
    }
    allocator = nullptr;
    data = nullptr;
    size = 0;
}

void SerializedUniqueMessage::pack(std::uint8_t* out) const {
    if (size > 0) {
        std::memcpy(out, data, size);
    }
}

void SerializedUniqueMessage::traceAllocation(const char* label) const {
    MessageAllocator::traceAllocation(allocator, data, label, nullptr);
}

}  // namespace communication
}  // namespace agent
