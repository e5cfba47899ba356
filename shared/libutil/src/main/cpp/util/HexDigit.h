// The value of one hexadecimal digit, for the parsers that read hex text
// (addresses, escapes, serialised values), and the lower-case hex writer of
// byte strings. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace util {

// 0-15 for '0'-'9', 'a'-'f', 'A'-'F'; -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the bytes as lower-case hexadecimal, two digits per byte, high nibble first.
inline void appendLowerHex(std::string& out, const void* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(bytes);
    out.reserve(out.size() + 2 * length);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 0xf]);
    }
}

}  // namespace util
