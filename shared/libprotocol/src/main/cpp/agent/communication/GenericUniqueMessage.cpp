/*
 * Implements the two move-only holders of an outgoing message. One keeps a protobuf-c tree and
 * packs it on demand, the other keeps bytes packed earlier and copies them out. Both pair a
 * pointer with the allocator that must free it, and their moves, destructors and reset keep that
 * pair together. An empty holder reports size 0 and packs nothing.
 */
#include "agent/communication/GenericUniqueMessage.h"

#include <cstring>
#include <utility>

#include "agent/communication/MessageAllocator.h"

namespace agent {
namespace communication {

DispatchableUniqueMessage DispatchableUniqueMessage::wrap(MessageAllocator& allocator, ProtobufCMessage* message) {
    ContentType contentType = 0;
    if (message != nullptr) {
        // The lookup goes by field number and gives null if the type has no field 1.
        const ProtobufCFieldDescriptor* field = protobuf_c_message_descriptor_get_field(message->descriptor, 1);
        // The type, label and name must all match before the raw read below: a repeated field
        // would hold a pointer to its array there, and another field 1 would be mistaken for a
        // content type.
        if (field != nullptr && field->type == PROTOBUF_C_TYPE_ENUM && field->label != PROTOBUF_C_LABEL_REPEATED &&
            std::strcmp(field->name, "contentType") == 0) {
            std::memcpy(&contentType, reinterpret_cast<const char*>(message) + field->offset, sizeof contentType);
        }
    }
    return DispatchableUniqueMessage(&allocator, contentType, message);
}

DispatchableUniqueMessage::DispatchableUniqueMessage(DispatchableUniqueMessage&& other) noexcept
    : allocator_(std::exchange(other.allocator_, nullptr)),
      contentType_(other.contentType_),
      message_(std::exchange(other.message_, nullptr)) {}

DispatchableUniqueMessage& DispatchableUniqueMessage::operator=(DispatchableUniqueMessage&& other) noexcept {
    // Without this check a self-move would free the very message it is about to keep.
    if (this != &other) {
        reset();
        allocator_ = std::exchange(other.allocator_, nullptr);
        contentType_ = other.contentType_;
        message_ = std::exchange(other.message_, nullptr);
    }
    return *this;
}

DispatchableUniqueMessage::~DispatchableUniqueMessage() { reset(); }

void DispatchableUniqueMessage::reset() noexcept {
    // After release() the allocator is still set but the message is null, so nothing is freed.
    if (allocator_ != nullptr && message_ != nullptr) {
        protobuf_c_message_free_unpacked(message_, allocator_->getProtobufCAllocator());
    }
    allocator_ = nullptr;
    message_ = nullptr;
}

// The size is computed from the tree on each call, so the tree must not change between sizing the
// buffer and pack().
std::size_t DispatchableUniqueMessage::getPackedSize() const {
    return message_ == nullptr ? 0 : protobuf_c_message_get_packed_size(message_);
}

void DispatchableUniqueMessage::pack(std::uint8_t* out) const {
    if (message_ != nullptr) {
        protobuf_c_message_pack(message_, out);
    }
}

void DispatchableUniqueMessage::traceAllocation(const char* label) const {
    MessageAllocator::traceAllocation(allocator_, message_, label, nullptr);
}

// The size is zeroed along with the pointer, so that pack() on the moved-from holder does not read
// through null.
SerializedUniqueMessage::SerializedUniqueMessage(SerializedUniqueMessage&& other) noexcept
    : allocator_(std::exchange(other.allocator_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      contentType_(other.contentType_) {}

SerializedUniqueMessage& SerializedUniqueMessage::operator=(SerializedUniqueMessage&& other) noexcept {
    if (this != &other) {
        reset();
        allocator_ = std::exchange(other.allocator_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        contentType_ = other.contentType_;
    }
    return *this;
}

SerializedUniqueMessage::~SerializedUniqueMessage() { reset(); }

void SerializedUniqueMessage::reset() noexcept {
    if (allocator_ != nullptr && data_ != nullptr) {
        // The data is one plain block, so it goes straight back to the allocator without the tree
        // walk that a message needs.
        allocator_->free(data_);
    }
    allocator_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

void SerializedUniqueMessage::pack(std::uint8_t* out) const {
    // Empty content may have null data, which memcpy must not be given even for zero bytes.
    if (size_ > 0) {
        std::memcpy(out, data_, size_);
    }
}

void SerializedUniqueMessage::traceAllocation(const char* label) const {
    MessageAllocator::traceAllocation(allocator_, data_, label, nullptr);
}

}  // namespace communication
}  // namespace agent
