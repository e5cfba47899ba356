/*
 * Manages the growing buffer behind the inline append operations and turns its reversed bytes back
 * into wire order. The same reversing copy serves both directions: once when a text is appended
 * and again when the message is read out, which restores the text's own order.
 */
#include "protostream/ProtobufOutputStream.h"

#include <cstdlib>
#include <new>

namespace protostream {

namespace {

// Copies `length` bytes from last to first. Eight bytes a step through a byte
// swap: the byte-wise loop was most of the cost of a message with long texts.
void reverseCopy(const std::uint8_t* source, std::size_t length, std::uint8_t* out) {
    const std::uint8_t* end = source + length;
    // Ten bytes take one step for bytes 9 down to 2; the loop below then copies bytes 1 and 0.
    while (length >= 8) {
        std::uint64_t word;
        std::memcpy(&word, end - 8, 8);
        word = __builtin_bswap64(word);
        std::memcpy(out, &word, 8);
        end -= 8;
        out += 8;
        length -= 8;
    }
    while (length-- != 0) *out++ = *--end;
}

}  // namespace

ProtobufOutputStream::ProtobufOutputStream(std::size_t capacity)
    : data_(nullptr), size_(0), capacity_(0), currentSize_(0) {
    openSizes_.reserve(OPEN_SIZES_CAPACITY);
    reserve(capacity);
}

ProtobufOutputStream::~ProtobufOutputStream() { std::free(data_); }

void ProtobufOutputStream::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    // When realloc fails the old block stays valid and data_ still owns it.
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
}

void ProtobufOutputStream::grow(std::size_t bytes) {
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_;
    // With capacity 64, size 60 and 100 bytes to add, 64 and 128 leave too little room, so 256 is
    // chosen.
    while (capacity - size_ < bytes) {
        if (capacity > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
        capacity *= 2;
    }
    reserve(capacity);
}

void ProtobufOutputStream::appendReversed(const void* bytes, std::size_t length) {
    if (length == 0) return;
    // May move the buffer, so `bytes` must not point into it.
    ensure(length);
    const std::uint8_t* source = static_cast<const std::uint8_t*>(bytes);
    reverseCopy(source, length, data_ + size_);
    size_ += length;
    currentSize_ += static_cast<std::uint32_t>(length);
}

void ProtobufOutputStream::copyReversed(std::uint8_t* out) const { reverseCopy(data_, size_, out); }

std::vector<std::uint8_t> ProtobufOutputStream::toMessage() const {
    std::vector<std::uint8_t> message(size_);
    copyReversed(message.data());
    return message;
}

}  // namespace protostream
