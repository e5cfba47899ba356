// A borrowed byte text with its character set: pointer and length, not
// necessarily zero-terminated. The caller keeps the bytes alive; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/EncodedString.h"

namespace util {

struct EncodedTextView {
    std::uint16_t ccsid = ccsid::CCSID_UTF8;
    const char* data = nullptr;
    std::size_t length = 0;

    EncodedTextView() = default;
    EncodedTextView(std::uint16_t ccsid, const char* data, std::size_t length)
        : ccsid(ccsid), data(data), length(length) {}
    EncodedTextView(std::uint16_t ccsid, const std::string& text)
        : ccsid(ccsid), data(text.data()), length(text.size()) {}
};

}  // namespace util
