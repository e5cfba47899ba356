// Base64 text of a byte range (RFC 4648 alphabet, "=" padding), as used for
// the Basic authorisation header. Stateless; any thread.
#pragma once

#include <string>

namespace util {

class Base64 {
public:
    // Requires: to >= from (AssertionErrorException "to >= from").
    static std::string encode(const unsigned char* from, const unsigned char* to);
    static std::string encode(const std::string& bytes);
};

}  // namespace util
