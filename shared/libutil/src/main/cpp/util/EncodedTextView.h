// A borrowed byte text with its character set: pointer and length, not
// necessarily zero-terminated. The caller keeps the bytes alive; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/Ccsid.h"

namespace util {

struct EncodedTextView {
    std::uint16_t ccsid = ccsid::CCSID_UTF8;
    const char* data = nullptr;
    std::size_t length = 0;

    EncodedTextView() = default;
    EncodedTextView(std::uint16_t textCcsid, const char* textData, std::size_t textLength)
        : ccsid(textCcsid), data(textData), length(textLength) {}
    EncodedTextView(std::uint16_t textCcsid, const std::string& text)
        : ccsid(textCcsid), data(text.data()), length(text.size()) {}
};

}  // namespace util
