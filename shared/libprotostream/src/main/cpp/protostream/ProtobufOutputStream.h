// The output of one protobuf message built in a single pass: every field is
// appended backwards (value bytes last to first, then the tag), and a nested
// message's length and tag follow its content, so no length is reserved or
// patched. The bytes hold the message reversed; copyReversed restores it.
// Owned by whoever builds the message (one stream reused message after
// message); one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace protostream {

class ProtobufOutputStream {
public:
    static constexpr std::size_t OPEN_SIZES_CAPACITY = 20;
    static constexpr std::uint32_t WIRE_VARINT = 0;
    static constexpr std::uint32_t WIRE_FIXED64 = 1;
    static constexpr std::uint32_t WIRE_LENGTH_DELIMITED = 2;
    static constexpr std::uint32_t WIRE_FIXED32 = 5;

    // Reserves `capacity` bytes (none for 0) and room for 20 open messages.
    // Throws std::bad_alloc.
    explicit ProtobufOutputStream(std::size_t capacity = 0);
    ~ProtobufOutputStream();
    ProtobufOutputStream(const ProtobufOutputStream&) = delete;
    ProtobufOutputStream& operator=(const ProtobufOutputStream&) = delete;

    // The bytes written so far, in reverse order.
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Grows the buffer to at least `capacity` bytes. Throws std::bad_alloc.
    void reserve(std::size_t capacity);
    // Empties the stream for the next message; the capacity stays.
    void clear() {
        size_ = 0;
        currentSize_ = 0;
        openSizes_.clear();
    }
    // Writes the message in wire order: size() bytes to `out`.
    void copyReversed(std::uint8_t* out) const;
    // The message in wire order.
    std::vector<std::uint8_t> toMessage() const;

    // Bytes written since the innermost open message began.
    std::uint32_t getCurrentSize() const { return currentSize_; }
    // Number of nested messages open.
    std::size_t getOpenCount() const { return openSizes_.size(); }

    // Appending; each adds its byte count to the current size.
    void appendByte(std::uint8_t value) {
        ensure(1);
        data_[size_++] = value;
        ++currentSize_;
    }
    void appendVarint(std::uint64_t value) {
        ensure(10);
        std::uint8_t* out = data_ + size_;
        if (value < 0x80) {
            *out = static_cast<std::uint8_t>(value);
            ++size_;
            ++currentSize_;
            return;
        }
        const std::uint32_t length = varintSize(value);
        // The first byte on the wire is appended last.
        std::uint8_t* position = out + length - 1;
        while (value >= 0x80) {
            *position-- = static_cast<std::uint8_t>(value) | 0x80;
            value >>= 7;
        }
        *position = static_cast<std::uint8_t>(value);
        size_ += length;
        currentSize_ += length;
    }
    void appendTag(std::uint32_t fieldNumber, std::uint32_t wireType) {
        appendVarint((static_cast<std::uint64_t>(fieldNumber) << 3) | wireType);
    }
    // Four bytes that read little-endian once reversed.
    void appendFixed32(std::uint32_t value) {
        ensure(4);
        const std::uint32_t swapped = __builtin_bswap32(value);
        std::memcpy(data_ + size_, &swapped, 4);
        size_ += 4;
        currentSize_ += 4;
    }
    void appendFixed64(std::uint64_t value) {
        ensure(8);
        const std::uint64_t swapped = __builtin_bswap64(value);
        std::memcpy(data_ + size_, &swapped, 8);
        size_ += 8;
        currentSize_ += 8;
    }
    // The bytes from last to first.
    void appendReversed(const void* bytes, std::size_t length);

    // Starts a nested message: its content counts from 0.
    void openMessage() {
        openSizes_.push_back(currentSize_);
        currentSize_ = 0;
    }
    // Ends the innermost nested message with its length and the tag of
    // `fieldNumber`; the enclosing message's count grows by all of it.
    // Requires: a nested message is open.
    void closeMessage(std::uint32_t fieldNumber) {
        appendVarint(currentSize_);
        appendTag(fieldNumber, WIRE_LENGTH_DELIMITED);
        currentSize_ += openSizes_.back();
        openSizes_.pop_back();
    }

    static std::uint32_t varintSize(std::uint64_t value) {
        return (63 - static_cast<std::uint32_t>(__builtin_clzll(value | 1))) / 7 + 1;
    }

private:
    void ensure(std::size_t bytes) {
        if (__builtin_expect(capacity_ - size_ < bytes, 0)) grow(bytes);
    }
    void grow(std::size_t bytes);

    std::uint8_t* data_;
    std::size_t size_;
    std::size_t capacity_;
    std::uint32_t currentSize_;
    std::vector<std::uint32_t> openSizes_;
};

}  // namespace protostream
