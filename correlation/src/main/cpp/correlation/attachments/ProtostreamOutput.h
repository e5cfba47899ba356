// The output of one protobuf message written back to front: every field is
// appended reversed and a nested message's length and tag after its content,
// so each length is known when it is written; message() reverses once. The
// attachments' writer until the shared protostream encoders take its place.
// One thread at a time (the thread building the message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace correlation {

class ProtostreamOutput {
public:
    explicit ProtostreamOutput(size_t capacity = 0) : currentSize_(0) {
        bytes_.reserve(capacity);
        openSizes_.reserve(20);
    }

    // Appends the bytes last first.
    void appendReversed(const uint8_t* data, size_t length) {
        for (size_t i = length; i > 0; --i) bytes_.push_back(data[i - 1]);
        currentSize_ += static_cast<uint32_t>(length);
    }
    void appendVarint(uint64_t value) {
        uint8_t buffer[10];
        size_t length = 0;
        do {
            uint8_t byte = static_cast<uint8_t>(value & 0x7F);
            value >>= 7;
            if (value != 0) byte |= 0x80;
            buffer[length++] = byte;
        } while (value != 0);
        appendReversed(buffer, length);
    }

    // A nested message begins: its bytes are counted from 0.
    void openMessage() {
        openSizes_.push_back(currentSize_);
        currentSize_ = 0;
    }
    // Closes the innermost nested message under the field number.
    void closeMessage(int32_t field) {
        const uint32_t nested = currentSize_;
        appendVarint(nested);
        appendVarint(static_cast<uint64_t>(static_cast<uint32_t>(field)) << 3 | 2);
        const uint32_t written = currentSize_;
        currentSize_ = openSizes_.back() + written;
        openSizes_.pop_back();
    }

    // The message in wire order.
    std::string message() const { return std::string(bytes_.rbegin(), bytes_.rend()); }
    size_t size() const { return bytes_.size(); }
    size_t openCount() const { return openSizes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> openSizes_;
    uint32_t currentSize_;
};

}  // namespace correlation
