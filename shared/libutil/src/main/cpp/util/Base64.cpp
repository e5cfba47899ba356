#include "util/Base64.h"

#include "util/AssertionErrorException.h"
#include "util/Preconditions.h"

namespace util {

namespace {
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64::encode(const unsigned char* from, const unsigned char* to) {
    KESTROVA_ASSERT(to >= from);
    const std::size_t length = static_cast<std::size_t>(to - from);
    std::string out;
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

}  // namespace util
