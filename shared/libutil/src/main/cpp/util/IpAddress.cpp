/*
 * Converts addresses between text and a 16-byte form with a family of 4, 6 or 0 for none. The
 * parse overloads all end in the one taking a length, which tries IPv6 first and then IPv4. The
 * static parsers build their result locally and copy it out only on success, so a failed IPv6
 * attempt leaves the zeroed bytes intact for the IPv4 one. toString reads the same bytes back
 * according to the family.
 */
#include "util/IpAddress.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "util/HexDigit.h"

namespace util {

namespace {}  // namespace

bool IpAddress::parseIpv4(const char* text, std::size_t length, unsigned char* out) {
    unsigned char result[4] = {};
    int octets = 0;
    bool sawDigit = false;
    unsigned value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // The first digit after a dot, or at the start, opens a new octet; a fifth one fails.
            if (!sawDigit) {
                if (octets == 4) return false;
                ++octets;
                value = 0;
                sawDigit = true;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 255) return false;
            result[octets - 1] = static_cast<unsigned char>(value);
        } else if (c == '.' && sawDigit) {
            // Refuses a dot after the fourth octet, as in "1.2.3.4."; a dot with no digit before
            // it fails below.
            if (octets == 4) return false;
            sawDigit = false;
        } else {
            return false;
        }
    }
    if (octets != 4 || !sawDigit) return false;
    std::memcpy(out, result, 4);
    return true;
}

bool IpAddress::parseIpv6(const char* text, std::size_t length, unsigned char* out) {
    unsigned char result[16] = {};
    std::size_t written = 0;
    long gap = -1;
    std::size_t i = 0;
    if (length > 0 && text[0] == ':') {
        if (length < 2 || text[1] != ':') return false;
        // Skips the first colon of a leading "::", so that the second is met without digits and
        // marks the gap at 0.
        i = 1;
    }
    std::size_t groupStart = i;
    bool sawDigit = false;
    unsigned value = 0;
    for (; i < length; ++i) {
        const char c = text[i];
        const int digit = hexDigitValue(c);
        if (digit >= 0) {
            value = (value << 4) | static_cast<unsigned>(digit);
            if (value > 0xffff) return false;
            sawDigit = true;
            continue;
        }
        if (c == ':') {
            groupStart = i + 1;
            // A colon with no digits before it is the "::" gap, which may occur once; its byte
            // offset is remembered.
            if (!sawDigit) {
                if (gap >= 0) return false;
                gap = static_cast<long>(written);
                continue;
            }
            // A single colon at the end is refused ("1:"), while "1::" passes because its last
            // colon marks the gap.
            if (i + 1 == length) return false;
            if (written + 2 > 16) return false;
            result[written++] = static_cast<unsigned char>(value >> 8);
            result[written++] = static_cast<unsigned char>(value);
            sawDigit = false;
            value = 0;
            continue;
        }
        if (c == '.' && written + 4 <= 16 && parseIpv4(text + groupStart, length - groupStart, result + written)) {
            written += 4;
            sawDigit = false;
            i = length;
            break;
        }
        return false;
    }
    if (sawDigit) {
        if (written + 2 > 16) return false;
        result[written++] = static_cast<unsigned char>(value >> 8);
        result[written++] = static_cast<unsigned char>(value);
    }
    if (gap >= 0) {
        // The groups after the gap move to the end; the gap stays zero.
        const std::size_t tail = written - static_cast<std::size_t>(gap);
        // For "2001:db8::1" gap is 4 and written is 6, so the 2 tail bytes move to offset 14 and
        // the 10 bytes from offset 4 are cleared. The ranges may overlap, hence memmove.
        std::memmove(result + 16 - tail, result + gap, tail);
        std::memset(result + gap, 0, 16 - tail - static_cast<std::size_t>(gap));
        written = 16;
    }
    if (written != 16) return false;
    std::memcpy(out, result, 16);
    return true;
}

bool IpAddress::parse(const char* text, std::size_t length) {
    // The earlier address is discarded even when the new text is invalid; family 0 then makes
    // toString return "<undefined>".
    std::memset(bytes_, 0, sizeof bytes_);
    family_ = 0;
    if (text == nullptr) return false;
    if (parseIpv6(text, length, bytes_)) {
        family_ = 6;
        return true;
    }
    if (parseIpv4(text, length, bytes_ + 12)) {
        family_ = 4;
        return true;
    }
    return false;
}

bool IpAddress::parse(const char* text) { return parse(text, text == nullptr ? 0 : std::strlen(text)); }

bool IpAddress::parse(const std::string& text) { return parse(text.data(), text.size()); }

bool IpAddress::parse(const String& text) { return parse(text.c_str(), static_cast<std::size_t>(text.length())); }

bool IpAddress::parse(const EncodedTextView& text) { return parse(text.data, text.length); }

std::string IpAddress::toString() const {
    char buffer[46];
    if (family_ == 4) {
        std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
        return buffer;
    }
    if (family_ == 6 && inet_ntop(AF_INET6, bytes_, buffer, sizeof buffer) != nullptr) {
        return buffer;
    }
    return "<undefined>";
}

// The first byte of the record selects the form: nonzero is followed by 16 IPv6 bytes, zero by 4
// IPv4 bytes. The caller must supply that many.
std::string formatIpAddress(const unsigned char* record) {
    IpAddress address;
    char text[46];
    if (record[0] != 0) {
        if (inet_ntop(AF_INET6, record + 1, text, sizeof text) == nullptr) return "<undefined>";
    } else {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", record[1], record[2], record[3], record[4]);
    }
    if (!address.parse(text)) return "<undefined>";
    return address.toString();
}

}  // namespace util
