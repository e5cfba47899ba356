// Appends a command body to the worker sender's buffer: integers in host
// order, texts as a 32-bit length and the bytes, with a 16-bit CCSID where the
// body carries one. Used by the events on the thread that flushes the queue.
#pragma once

#include <apr.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "util/EncodedString.h"

namespace agent {
namespace multiprocess {

class CommandBodyWriter {
public:
    // The bytes of a text field without and with its CCSID.
    static constexpr std::size_t textBytes(std::size_t length) { return sizeof(std::uint32_t) + length; }
    static constexpr std::size_t encodedTextBytes(std::size_t length) {
        return textBytes(length) + sizeof(std::uint16_t);
    }

    // buffer: the sender's buffer as startCommand left it.
    explicit CommandBodyWriter(std::vector<apr_byte_t>& buffer) : buffer_(buffer) {}

    // Grows the buffer once for a body of the given size.
    void reserve(std::size_t bodyBytes) { buffer_.reserve(buffer_.size() + bodyBytes); }

    template <class T>
    void put(T value) {
        static_assert(std::is_arithmetic<T>::value, "plain numbers only");
        bytes(&value, sizeof(value));
    }
    void bytes(const void* data, std::size_t length) {
        if (length == 0) return;
        const std::size_t at = buffer_.size();
        buffer_.resize(at + length);
        std::memcpy(buffer_.data() + at, data, length);
    }
    void text(const char* data, std::size_t length) {
        put(static_cast<std::uint32_t>(length));
        bytes(data, length);
    }
    void text(const char* data, std::size_t length, std::uint16_t ccsid) {
        text(data, length);
        put(ccsid);
    }
    void text(const util::EncodedString& value) { text(value.data(), value.length(), value.ccsid()); }

private:
    std::vector<apr_byte_t>& buffer_;
};

}  // namespace multiprocess
}  // namespace agent
