// Raised by the TLV readers for malformed fields; plain, without location or trace.
#pragma once

#include <stdexcept>
#include <string>

namespace util {
namespace tlv {

class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tlv
}  // namespace util
