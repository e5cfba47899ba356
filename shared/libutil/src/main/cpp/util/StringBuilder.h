// A bounded output window over a caller-sized string: writes that do not fit
// are dropped and set the overflow flag, which stays set and is the one report
// of the loss. Used by one normaliser call at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace util {

struct StringBuilder {
    // Requires: target resized to the capacity the output may take.
    explicit StringBuilder(std::string& output)
        : length(0), committedLength(0), capacity(output.size()), overflow(false), target(&output), data(&output[0]) {}

    void append(char c) {
        if (length + 1 > capacity) {
            overflow = true;
            return;
        }
        data[length++] = c;
    }

    void append(const char* text, size_t size) {
        if (size > capacity - length) {
            overflow = true;
            return;
        }
        if (size != 0) std::memcpy(data + length, text, size);
        length += size;
    }

    size_t length;
    size_t committedLength;  // end of the last complete non-blank token
    size_t capacity;
    bool overflow;
    std::string* target;
    char* data;
};

}  // namespace util
