// Reads a command body in the companion, never past the frame's end: every
// field and every declared length is checked against what is left, and a
// body that falls short raises MalformedCommandException (the frame is then
// dropped whole). Used on the companion's receiver thread.
#pragma once

#include <apr.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "agent/multiprocess/MalformedCommandException.h"
#include "util/EncodedString.h"

namespace agent {
namespace multiprocess {

class CommandBodyReader {
public:
    // Requires: body holds length bytes (body may be null when length is 0).
    CommandBodyReader(const apr_byte_t* body, std::size_t length) : next_(body), left_(length) {}

    std::size_t remaining() const { return left_; }

    template <class T>
    T get() {
        static_assert(std::is_arithmetic<T>::value, "plain numbers only");
        T value;
        std::memcpy(&value, view(sizeof(T)), sizeof(T));
        return value;
    }
    // The next length bytes, which stay in the frame.
    const apr_byte_t* view(std::size_t length) {
        if (length > left_) throw MalformedCommandException("command body shorter than its fields declare");
        const apr_byte_t* at = next_;
        next_ += length;
        left_ -= length;
        return at;
    }
    // A 32-bit length and that many bytes.
    std::string text() {
        const std::uint32_t length = get<std::uint32_t>();
        const apr_byte_t* bytes = view(length);
        return std::string(reinterpret_cast<const char*>(bytes), length);
    }
    // A text followed by its 16-bit CCSID.
    util::EncodedString encodedText() {
        std::string value = text();
        const std::uint16_t ccsid = get<std::uint16_t>();
        return util::EncodedString(std::move(value), ccsid);
    }
    // A count of following elements of at least minimumElementBytes each;
    // a count the rest of the body cannot hold is refused before anything is
    // reserved for it.
    std::uint32_t count(std::size_t minimumElementBytes) {
        const std::uint32_t value = get<std::uint32_t>();
        if (minimumElementBytes != 0 && value > left_ / minimumElementBytes) {
            throw MalformedCommandException("command body shorter than its element count declares");
        }
        return value;
    }

    // Bytes behind the last field mean the body is not what its id says.
    void expectEnd() const {
        if (left_ != 0) throw MalformedCommandException("command body longer than its fields declare");
    }

private:
    const apr_byte_t* next_;
    std::size_t left_;
};

}  // namespace multiprocess
}  // namespace agent
