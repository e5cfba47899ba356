// A bounded output window over a caller-sized string: writes that do not fit
// set the overflow flag and are dropped. Used by one normaliser call at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace util {

struct StringBuilder {
    // Requires: target resized to the capacity the output may take.
    explicit StringBuilder(std::string& output)
        : length(0), committedLength(0), capacity(output.size()), overflow(false), target(&output),
          data(&output[0]) {}

    bool append(char c) {
        if (length + 1 > capacity) {
            overflow = true;
            return false;
        }
        data[length++] = c;
        return true;
    }

    bool append(const char* text, size_t size) {
        if (size > capacity - length) {
            overflow = true;
            return false;
        }
        if (size != 0) std::memcpy(data + length, text, size);
        length += size;
        return true;
    }

    size_t length;
    size_t committedLength;  // end of the last complete non-blank token
    size_t capacity;
    bool overflow;
    std::string* target;
    char* data;
};

}  // namespace util
