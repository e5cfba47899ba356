/*
 * Encoding packs three bytes into 24 bits and writes them as four characters, with a padded group
 * for a remainder. Decoding strips the padding, then shifts six bits per character into a small
 * buffer and takes a byte out whenever eight are there.
 */
#include "util/Base64.h"

#include "util/AssertionErrorException.h"
#include "util/Preconditions.h"

namespace util {

namespace {
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64::encode(const unsigned char* from, const unsigned char* to) {
    KESTROVA_ASSERT_TEXT(to >= from, "to >= from");
    const std::size_t length = static_cast<std::size_t>(to - from);
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned value = (from[i] << 16) | (from[i + 1] << 8) | from[i + 2];
        out += ALPHABET[(value >> 18) & 63];
        out += ALPHABET[(value >> 12) & 63];
        out += ALPHABET[(value >> 6) & 63];
        out += ALPHABET[value & 63];
    }
    if (i < length) {
        // One or two bytes are left, and missing ones count as zero. The single byte 77 gives the
        // sextets 19 and 16, so the text is "TQ==".
        const unsigned value = (from[i] << 16) | (i + 1 < length ? from[i + 1] << 8 : 0);
        out += ALPHABET[(value >> 18) & 63];
        out += ALPHABET[(value >> 12) & 63];
        out += i + 1 < length ? ALPHABET[(value >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Base64::encode(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    return encode(data, data + bytes.size());
}

namespace {
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

bool Base64::decode(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    std::size_t dataLength = text.size();
    while (dataLength > 0 && text[dataLength - 1] == '=') --dataLength;
    if (text.size() - dataLength > 3) return false;
    bytes.reserve(dataLength * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
        const int value = sextet(text[i]);
        if (value < 0) return false;
        // At most 6 bits are left over from earlier characters, so 12 are in use here and the mask
        // drops only bits already written out. For "TQ==" the buffer reaches 1232 with 12 bits,
        // and 1232 >> 4 is 77 again.
        buffer = ((buffer << 6) | static_cast<unsigned>(value)) & 0xffffu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xffu);
        }
    }
    return true;
}

}  // namespace util
