// Base64 text of a byte range (RFC 4648 alphabet, "=" padding), as used for
// the Basic authorisation header, and the strict reverse for addresses the
// server sends. Stateless; any thread.
#pragma once

#include <string>

namespace util {

class Base64 {
public:
    // Requires: to >= from (AssertionErrorException "to >= from").
    static std::string encode(const unsigned char* from, const unsigned char* to);
    static std::string encode(const std::string& bytes);
    // Standard alphabet only; the length must be a multiple of 4 and at most
    // three trailing '=' close the data. False on any other text, bytes then
    // unspecified.
    [[nodiscard]] static bool decode(const std::string& text, std::string& bytes);
};

}  // namespace util
