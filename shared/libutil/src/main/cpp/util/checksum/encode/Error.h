// Raised when a checksummed value is too short, its checksum cannot be read or
// does not match; the message carries the expected and the actual value.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace util {
namespace checksum {
namespace encode {

class Error : public std::runtime_error {
public:
    // Message: text, " expected=0x<expected>, actual=0x<actual>" (lower-case hexadecimal).
    Error(const std::string& text, uint64_t expected, uint64_t actual);

    uint64_t expected;
    uint64_t actual;
};

}  // namespace encode
}  // namespace checksum
}  // namespace util
