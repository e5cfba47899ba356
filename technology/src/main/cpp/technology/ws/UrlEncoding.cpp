/*
 * Converts texts to and from the form encoding one byte at a time, so a multi-byte character
 * becomes one escape per byte. Decoding an encoded text gives back the original bytes, because '%'
 * and '+' are themselves escaped.
 */
#include "technology/ws/UrlEncoding.h"

#include "util/HexDigit.h"

namespace technology {
namespace ws {

namespace {

bool isKept(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

}  // namespace

std::string urlEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (char c : text) {
        // A plain char may be signed; without the cast a byte of 0x80 or more could give a
        // negative index into the digits.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (isKept(byte)) {
            encoded.push_back(c);
        } else if (byte == ' ') {
            encoded.push_back('+');
        } else {
            encoded.push_back('%');
            encoded.push_back(digits[byte >> 4]);
            encoded.push_back(digits[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string urlDecode(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c == '%' && i + 2 < size && util::hexDigitValue(text[i + 1]) >= 0 &&
                   util::hexDigitValue(text[i + 2]) >= 0) {
            decoded.push_back(
                static_cast<char>(util::hexDigitValue(text[i + 1]) * 16 + util::hexDigitValue(text[i + 2])));
            // Skips the two digits, and the loop steps past the '%'. "%41b" yields byte 4 * 16 + 1
            // = 65 and goes on at 'b'.
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
    return decoded;
}

}  // namespace ws
}  // namespace technology
