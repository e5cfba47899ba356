/*
 * Converts between 32-bit integers and the decimal fields of a link text. The reader keeps its
 * whole state in the caller's cursor, so successive calls walk through the text until the cursor
 * becomes null.
 */
#include "correlation/linking/LinkFields.h"

#include <cstring>

namespace correlation {

size_t formatLinkFields(const int32_t* values, size_t count, char* out) {
    char* p = out;
    *p++ = 'F';
    *p++ = 'W';
    for (size_t i = 0; i < count; ++i) {
        const int32_t value = values[i];
        uint32_t magnitude = static_cast<uint32_t>(value);
        if (value < 0) {
            *p++ = '-';
            // Negating in unsigned arithmetic also covers -2147483648, whose magnitude 2147483648
            // does not fit an int32_t.
            magnitude = 0u - magnitude;
        }
        char digits[10];
        size_t n = 0;
        // Runs at least once, so that 0 yields a digit.
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (n > 0) *p++ = digits[--n];
        *p++ = ';';
    }
    *--p = '\0';
    // The zero has replaced the last ";", so it is not counted: the values 1 and -5 give "FW1;-5"
    // and 6.
    return static_cast<size_t>(p - out);
}

bool nextLinkField(const char*& cursor, int32_t& value) {
    if (cursor == nullptr) return false;
    const char* p = cursor;
    if (*p == ';') {
        cursor = nullptr;
        return false;
    }
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    uint32_t accumulated = 0;
    for (; *p != ';' && *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            cursor = nullptr;
            return false;
        }
        accumulated = accumulated * 10u + static_cast<uint32_t>(*p - '0');
    }
    if (negative) accumulated = 0u - accumulated;
    value = static_cast<int32_t>(accumulated);
    cursor = *p == ';' ? p + 1 : nullptr;
    return true;
}

}  // namespace correlation
