#include "util/CommonFormat.h"

#include <cstring>

#include "util/HotPath.h"

namespace util {

namespace {

// Beyond these the caller leaves the work to APR.
const size_t largestWidth = 4096;
const size_t largestPrecision = 256;

enum Size { INT_SIZE, SHORT_SIZE, LONG_SIZE };

char* decimalDigits(unsigned long value, char* end) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

char* powerOfTwoDigits(unsigned long value, int bits, bool upperCase, char* end) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned long mask = (1ul << bits) - 1;
    do {
        *--end = digits[value & mask];
        value >>= bits;
    } while (value != 0);
    return end;
}

unsigned long unsignedArgument(Size size, va_list& arguments) {
    if (size == LONG_SIZE) return va_arg(arguments, unsigned long);
    if (size == SHORT_SIZE) return static_cast<unsigned short>(va_arg(arguments, unsigned int));
    return va_arg(arguments, unsigned int);
}

long signedArgument(Size size, va_list& arguments) {
    if (size == LONG_SIZE) return va_arg(arguments, long);
    if (size == SHORT_SIZE) return static_cast<short>(va_arg(arguments, int));
    return va_arg(arguments, int);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits as APR does; false past the given bound.
bool readNumber(const char*& format, size_t bound, size_t& number) {
    number = 0;
    while (isDigit(*format)) {
        number = number * 10 + static_cast<size_t>(*format++ - '0');
        if (number > bound) return false;
    }
    return true;
}

// One conversion as the format gives it; '*' values come from the arguments.
struct Conversion {
    bool leftAdjust = false;
    bool plusSign = false;
    bool alternate = false;
    bool blank = false;
    char pad = ' ';
    bool hasWidth = false;
    bool widthArgument = false;
    bool hasPrecision = false;
    bool precisionArgument = false;
    size_t width = 0;
    size_t precision = 0;
    Size size = INT_SIZE;
    char kind = '\0';
};

// Reads the conversion after a '%' up to and past its letter; false for one
// this formatter leaves to APR (whatever the arguments are).
KESTROVA_HOT bool readConversion(const char*& format, Conversion& conversion) {
    // As in APR: after '%' a lower-case letter starts the conversion at once.
    if (!(*format >= 'a' && *format <= 'z')) {
        for (;; ++format) {
            if (*format == '-') {
                conversion.leftAdjust = true;
            } else if (*format == '+') {
                conversion.plusSign = true;
            } else if (*format == '#') {
                conversion.alternate = true;
            } else if (*format == ' ') {
                conversion.blank = true;
            } else if (*format == '0') {
                conversion.pad = '0';
            } else {
                break;
            }
        }
        if (isDigit(*format)) {
            if (!readNumber(format, largestWidth, conversion.width)) return false;
            conversion.hasWidth = true;
        } else if (*format == '*') {
            ++format;
            conversion.hasWidth = true;
            conversion.widthArgument = true;
        }
        if (*format == '.') {
            conversion.hasPrecision = true;
            ++format;
            if (isDigit(*format)) {
                if (!readNumber(format, largestPrecision, conversion.precision)) return false;
            } else if (*format == '*') {
                ++format;
                conversion.precisionArgument = true;
            }
        }
    }
    if (*format == 'l') {
        conversion.size = LONG_SIZE;
        ++format;
    } else if (*format == 'h') {
        conversion.size = SHORT_SIZE;
        ++format;
    }
    conversion.kind = *format;
    switch (conversion.kind) {
    case 'd':
    case 'i':
    case 'u':
        break;
    case 'o':
    case 'x':
    case 'X':
        // Whether APR writes "0x" before a 64-bit value depends on an earlier
        // conversion of the same call: leave that form to APR.
        if (conversion.alternate && conversion.size == LONG_SIZE && conversion.kind != 'o') return false;
        break;
    case 's':
    case 'c':
    case '%':
        if (conversion.size != INT_SIZE) return false;
        break;
    default:
        return false;
    }
    ++format;
    return true;
}

// The conversions of a format, read before anything is written, so that a
// format left to APR costs one scan and a format kept is read once.
const size_t mostConversions = 16;
struct ParsedFormat {
    Conversion conversions[mostConversions];
    // The '%' of each and the character after its letter.
    const char* starts[mostConversions];
    const char* ends[mostConversions];
    size_t count;
};

// false for a conversion left to APR, and for more conversions than the room.
KESTROVA_HOT bool parseFormat(const char* format, ParsedFormat& parsed) {
    parsed.count = 0;
    for (const char* percent = std::strchr(format, '%'); percent != nullptr; percent = std::strchr(format, '%')) {
        if (parsed.count == mostConversions) return false;
        Conversion& conversion = parsed.conversions[parsed.count];
        conversion = Conversion();
        format = percent + 1;
        if (!readConversion(format, conversion)) return false;
        parsed.starts[parsed.count] = percent;
        parsed.ends[parsed.count] = format;
        ++parsed.count;
    }
    return true;
}

KESTROVA_HOT int formatWith(char* buffer, size_t size, const char* format, const ParsedFormat& parsed,
                            va_list& rest) {
    char* out = buffer;
    char* const limit = buffer + size - 1;
    // Digits of a 64-bit octal number, the zeros of the largest precision, a
    // sign or "0x".
    char number[largestPrecision + 32];
    char* const numberEnd = number + sizeof number;
    char character[1];

    for (size_t index = 0;; ++index) {
        const bool last = index == parsed.count;
        const size_t literal = last ? std::strlen(format) : static_cast<size_t>(parsed.starts[index] - format);
        if (literal > static_cast<size_t>(limit - out)) return -1;
        std::memcpy(out, format, literal);
        out += literal;
        if (last) break;
        format = parsed.ends[index];

        const Conversion& conversion = parsed.conversions[index];
        bool leftAdjust = conversion.leftAdjust;
        char pad = conversion.pad;
        size_t width = conversion.width;
        size_t precision = conversion.precision;
        if (conversion.widthArgument) {
            int value = va_arg(rest, int);
            if (value < 0) {
                leftAdjust = true;
                if (value < -static_cast<int>(largestWidth)) return -1;
                width = static_cast<size_t>(-value);
            } else {
                if (value > static_cast<int>(largestWidth)) return -1;
                width = static_cast<size_t>(value);
            }
        }
        if (conversion.precisionArgument) {
            int value = va_arg(rest, int);
            if (value > static_cast<int>(largestPrecision)) return -1;
            precision = value < 0 ? 0 : static_cast<size_t>(value);
        }

        const char* text;
        size_t length = 0;
        char prefix = '\0';
        bool numeric = true;
        char alternateForm = '\0';
        switch (conversion.kind) {
        case 'd':
        case 'i': {
            long value = signedArgument(conversion.size, rest);
            unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value)
                                                : static_cast<unsigned long>(value);
            text = decimalDigits(magnitude, numberEnd);
            if (value < 0) {
                prefix = '-';
            } else if (conversion.plusSign) {
                prefix = '+';
            } else if (conversion.blank) {
                prefix = ' ';
            }
            break;
        }
        case 'u':
            text = decimalDigits(unsignedArgument(conversion.size, rest), numberEnd);
            break;
        case 'o':
        case 'x':
        case 'X': {
            const char kind = conversion.kind;
            unsigned long value = unsignedArgument(conversion.size, rest);
            text = powerOfTwoDigits(value, kind == 'o' ? 3 : 4, kind == 'X', numberEnd);
            // As in APR: the '#' form goes in front of the precision's zeros, "0x" only before non-zero values.
            if (conversion.alternate) alternateForm = kind == 'o' ? 'o' : value != 0 ? kind : '\0';
            break;
        }
        case 's':
            numeric = false;
            pad = ' ';
            text = va_arg(rest, const char*);
            if (text == nullptr) {
                text = "(null)";
                length = 6;
            } else if (!conversion.hasPrecision) {
                length = std::strlen(text);
            } else {
                while (length < precision && text[length] != '\0') ++length;
            }
            break;
        case 'c':
            numeric = false;
            pad = ' ';
            character[0] = static_cast<char>(va_arg(rest, int));
            if (character[0] == '\0') return -1;  // callers read the text up to its first NUL
            text = character;
            length = 1;
            break;
        default:  // '%'
            numeric = false;
            pad = ' ';
            text = "%";
            length = 1;
            break;
        }

        char* start = const_cast<char*>(text);
        if (numeric) {
            length = static_cast<size_t>(numberEnd - start);
            if (conversion.hasPrecision) {
                while (length < precision) {
                    *--start = '0';
                    ++length;
                }
            }
            if (alternateForm == 'o' && *start != '0') {
                *--start = '0';
                ++length;
            } else if (alternateForm == 'x' || alternateForm == 'X') {
                *--start = alternateForm;
                *--start = '0';
                length += 2;
            }
            if (prefix != '\0') {
                *--start = prefix;
                ++length;
            }
        }
        size_t fill = conversion.hasWidth && width > length ? width - length : 0;
        if (fill + length > static_cast<size_t>(limit - out)) return -1;
        if (fill != 0 && !leftAdjust) {
            if (pad == '0' && prefix != '\0') {
                *out++ = *start++;
                --length;
            }
            std::memset(out, pad, fill);
            out += fill;
        }
        std::memcpy(out, start, length);
        out += length;
        if (fill != 0 && leftAdjust) {
            std::memset(out, pad, fill);
            out += fill;
        }
    }
    *out = '\0';
    return static_cast<int>(out - buffer);
}

}  // namespace

KESTROVA_HOT int formatCommonConversions(char* buffer, size_t size, const char* format, va_list arguments) {
    // A copy the helpers can take by reference: a va_list parameter is a pointer here.
    ParsedFormat parsed;
    if (!parseFormat(format, parsed)) return -1;
    va_list rest;
    va_copy(rest, arguments);
    int length = formatWith(buffer, size, format, parsed, rest);
    va_end(rest);
    return length;
}

}  // namespace util
