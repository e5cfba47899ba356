// A byte string with the coded character set (CCSID) it is encoded in, as every
// text of the server protocol carries one. A plain value type; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "util/Ccsid.h"

namespace util {

class EncodedString {
public:
    EncodedString() = default;
    EncodedString(std::string text, std::uint16_t ccsid) : text_(std::move(text)), ccsid_(ccsid) {}

    const std::string& text() const { return text_; }
    const char* data() const { return text_.data(); }
    std::size_t length() const { return text_.size(); }
    std::uint16_t ccsid() const { return ccsid_; }

    // Same CCSID, same length, same bytes.
    bool operator==(const EncodedString& other) const { return ccsid_ == other.ccsid_ && text_ == other.text_; }
    bool operator!=(const EncodedString& other) const { return !(*this == other); }

private:
    std::string text_;
    std::uint16_t ccsid_ = ccsid::CCSID_INVALID;
};

}  // namespace util
