/*
 * Walks the format once, copying the literal text up to each '%' and then parsing flags, width,
 * precision and size before the conversion takes its argument. Numbers are written backwards from
 * the end of a scratch array, so that precision zeros, the '#' form and the sign can go in front
 * without moving digits; texts are used where they lie. One shared tail then checks the room, pads
 * and copies. A refusal returns -1 at once and leaves the buffer partly written and without a NUL,
 * but the caller's argument list untouched, because the work runs on a copy.
 */
#include "util/CommonFormat.h"

#include <cstring>

#include "util/HotPath.h"

namespace util {

namespace {

// Beyond these the caller leaves the work to APR.
const size_t largestWidth = 4096;
const size_t largestPrecision = 256;

enum Size { INT_SIZE, SHORT_SIZE, LONG_SIZE };

// Writes no NUL: the digits run from the returned pointer to end. The body runs before the test so
// that 0 still gives one digit.
char* decimalDigits(unsigned long value, char* end) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

// bits is 3 for octal and 4 for hexadecimal: 255 with 3 bits yields 7, 7 and 3 from the right, so
// 377.
char* powerOfTwoDigits(unsigned long value, int bits, bool upperCase, char* end) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned long mask = (1ul << bits) - 1;
    do {
        *--end = digits[value & mask];
        value >>= bits;
    } while (value != 0);
    return end;
}

// The list is taken by reference so that the caller's next read moves on. A short arrives promoted
// to int, so it is read as one and cut afterwards: 65537 under 'h' gives 1.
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
        // Tested after each digit, so the number cannot overflow however long the run of digits
        // is.
        if (number > bound) return false;
    }
    return true;
}

KESTROVA_HOT int formatWith(char* buffer, size_t size, const char* format, va_list& rest) {
    char* out = buffer;
    // Keeps one byte for the final NUL: a size of 4 takes three characters. A size of 0 would put
    // the limit before the buffer.
    char* const limit = buffer + size - 1;
    // Digits of a 64-bit octal number, the zeros of the largest precision, a
    // sign or "0x".
    char number[largestPrecision + 32];
    char* const numberEnd = number + sizeof number;
    char character[1];

    for (;;) {
        const char* percent = std::strchr(format, '%');
        size_t literal = percent != nullptr ? static_cast<size_t>(percent - format) : std::strlen(format);
        if (literal > static_cast<size_t>(limit - out)) return -1;
        std::memcpy(out, format, literal);
        out += literal;
        if (percent == nullptr) break;
        format = percent + 1;

        bool leftAdjust = false;
        bool plusSign = false;
        bool alternate = false;
        bool blank = false;
        char pad = ' ';
        bool hasWidth = false;
        bool hasPrecision = false;
        size_t width = 0;
        size_t precision = 0;
        // As in APR: after '%' a lower-case letter starts the conversion at once.
        if (!(*format >= 'a' && *format <= 'z')) {
            // Flags may come in any order and repeat. A '0' before the width is taken here, so 08
            // means zero padding and a width of 8.
            for (;; ++format) {
                if (*format == '-') {
                    leftAdjust = true;
                } else if (*format == '+') {
                    plusSign = true;
                } else if (*format == '#') {
                    alternate = true;
                } else if (*format == ' ') {
                    blank = true;
                } else if (*format == '0') {
                    pad = '0';
                } else {
                    break;
                }
            }
            if (isDigit(*format)) {
                if (!readNumber(format, largestWidth, width)) return -1;
                hasWidth = true;
            } else if (*format == '*') {
                int value = va_arg(rest, int);
                ++format;
                hasWidth = true;
                if (value < 0) {
                    leftAdjust = true;
                    // Tested before the negation, which would overflow for INT_MIN.
                    if (value < -static_cast<int>(largestWidth)) return -1;
                    width = static_cast<size_t>(-value);
                } else {
                    if (value > static_cast<int>(largestWidth)) return -1;
                    width = static_cast<size_t>(value);
                }
            }
            if (*format == '.') {
                hasPrecision = true;
                ++format;
                if (isDigit(*format)) {
                    if (!readNumber(format, largestPrecision, precision)) return -1;
                } else if (*format == '*') {
                    int value = va_arg(rest, int);
                    ++format;
                    if (value > static_cast<int>(largestPrecision)) return -1;
                    // A negative precision counts as 0, not as absent as in C: %.*s with -1 writes
                    // nothing of a non-null text.
                    precision = value < 0 ? 0 : static_cast<size_t>(value);
                }
            }
        }

        Size argumentSize = INT_SIZE;
        // One size letter is taken; the second one of 'll' or 'hh' reaches the default case and is
        // refused.
        if (*format == 'l') {
            argumentSize = LONG_SIZE;
            ++format;
        } else if (*format == 'h') {
            argumentSize = SHORT_SIZE;
            ++format;
        }

        const char* text;
        size_t length;
        // Kept apart from the digits so that zero padding can go between the sign and the number.
        char prefix = '\0';
        bool numeric = true;
        char alternateForm = '\0';
        switch (*format) {
            case 'd':
            case 'i': {
                long value = signedArgument(argumentSize, rest);
                // Negated as unsigned, since the smallest long has no positive counterpart.
                unsigned long magnitude =
                    value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
                text = decimalDigits(magnitude, numberEnd);
                if (value < 0) {
                    prefix = '-';
                } else if (plusSign) {
                    prefix = '+';
                } else if (blank) {
                    prefix = ' ';
                }
                break;
            }
            case 'u':
                text = decimalDigits(unsignedArgument(argumentSize, rest), numberEnd);
                break;
            case 'o':
            case 'x':
            case 'X': {
                // Whether APR writes "0x" before a 64-bit value depends on an earlier
                // conversion of the same call: leave that form to APR.
                if (alternate && argumentSize == LONG_SIZE && *format != 'o') return -1;
                unsigned long value = unsignedArgument(argumentSize, rest);
                text = powerOfTwoDigits(value, *format == 'o' ? 3 : 4, *format == 'X', numberEnd);
                // As in APR: the '#' form goes in front of the precision's zeros, "0x" only before non-zero values.
                if (alternate) alternateForm = *format == 'o' ? 'o' : value != 0 ? *format : '\0';
                break;
            }
            case 's':
                if (argumentSize != INT_SIZE) return -1;
                numeric = false;
                pad = ' ';
                text = va_arg(rest, const char*);
                if (text == nullptr) {
                    // The precision does not cut this text: %.2s of null gives all six characters.
                    text = "(null)";
                    length = 6;
                } else if (!hasPrecision) {
                    length = std::strlen(text);
                } else {
                    // Looks at no byte beyond the precision, so a text without a NUL may be passed
                    // if it is at least that long.
                    length = 0;
                    while (length < precision && text[length] != '\0') ++length;
                }
                break;
            case 'c':
                if (argumentSize != INT_SIZE) return -1;
                numeric = false;
                pad = ' ';
                character[0] = static_cast<char>(va_arg(rest, int));
                if (character[0] == '\0') return -1;  // callers read the text up to its first NUL
                text = character;
                length = 1;
                break;
            case '%':
                if (argumentSize != INT_SIZE) return -1;
                numeric = false;
                pad = ' ';
                text = "%";
                length = 1;
                break;
            default:
                // Also reached by a '%' that ends the format, before the step below could move
                // past its NUL.
                return -1;
        }
        ++format;

        // Written through only for numbers, where it points into the scratch array and not at the
        // caller's text.
        char* start = const_cast<char*>(text);
        if (numeric) {
            length = static_cast<size_t>(numberEnd - start);
            if (hasPrecision) {
                // A precision of 0 removes nothing: %.0d of 0 gives 0, where C writes no digit.
                while (length < precision) {
                    *--start = '0';
                    ++length;
                }
            }
            // Octal gets a '0' only when none leads already: for 8, %#o gives 010 and %#.4o gives
            // 0010.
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
        size_t fill = hasWidth && width > length ? width - length : 0;
        // Covers padding and text together, so the writes below need no test of their own and out
        // never passes limit.
        if (fill + length > static_cast<size_t>(limit - out)) return -1;
        if (fill != 0 && !leftAdjust) {
            // The sign goes out before the zeros: %05d of -42 gives -0042. A '0x' is not split off
            // like this, so %#06x of 255 gives 000xff.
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
            // Zero padding applies on the right too: %-05d of 42 gives 42000.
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
    va_list rest;
    va_copy(rest, arguments);
    int length = formatWith(buffer, size, format, rest);
    va_end(rest);
    return length;
}

}  // namespace util
