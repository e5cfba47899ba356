/*
 * Turns address list text into 16 address bytes and 16 mask bytes, and matches candidate text
 * against stored entries. A colon in the text selects the IPv6 parser, which hands dotted text on
 * to the IPv4 parser. The address and mask buffers hold a usable result only after a parser
 * returned true. An entry keeps two 16-byte blocks, and rangeEntry_ tells whether the second is a
 * mask or an upper end. contains parses its candidate with the same code, so both sides meet in
 * one form.
 */
#include "util/IpRange.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace util {

namespace {

// scanf-like number scan: leading blanks, an optional sign, at least one digit,
// trailing bytes ignored; the value saturates instead of overflowing.
bool scanNumber(const std::string& text, bool hex, long long& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The 0x is skipped only when a hex digit follows; otherwise the 0 is taken as the number and
    // the scan stops at the x.
    if (hex && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        i += 2;
    }
    long long result = 0;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        digits = true;
        // Further digits are dropped once the result reaches 2^40, which rules out overflow and
        // still leaves it far above the callers' limits, at most 0xffff.
        if (result < (1LL << 40)) result = result * (hex ? 16 : 10) + digit;
    }
    if (!digits) return false;
    value = negative ? -result : result;
    return true;
}

// For 20 bits the mask becomes ff ff f0 followed by thirteen zero bytes; for 0 bits it is all
// zero.
void setLeadingOnes(unsigned char* mask, int bits) {
    std::memset(mask, 0, 16);
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        mask[i] = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    }
}

// Splits off "/n"; false when a prefix is present but outside 0..width.
bool takePrefix(std::string& text, int width, int& prefix) {
    // -1 tells the parsers that no prefix was read. The text keeps its slash, so each parser has
    // to cope with it.
    prefix = -1;
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return true;
    long long value = 0;
    const bool scanned = scanNumber(text.substr(slash + 1), false, value);
    if (scanned) {
        if (value < 0 || value > width) return false;
        prefix = static_cast<int>(value);
    }
    return true;
}

bool parseIpv4Range(const std::string& input, unsigned char* address, unsigned char* mask) {
    std::string text = input;
    int prefix;
    if (!takePrefix(text, 32, prefix)) return false;
    std::memset(address, 0, 16);
    address[0] = 0x20;
    address[1] = 0x02;
    if (text.find("..") != std::string::npos || text.empty() || text.front() == '.' || text.back() == '.') {
        return false;
    }
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // With a prefix the fourth part looks like "0/8"; the number scan stops at the slash and
        // yields 0.
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Refuses a fifth part before its byte is written.
        if (parts == 4) return false;
        long long value;
        if (!scanNumber(part, false, value) || value < 0 || value > 255) return false;
        address[2 + parts] = static_cast<unsigned char>(value);
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts != 4) return false;
    std::memset(mask, 0xff, 16);
    if (address[2] == 127) {
        std::memset(address, 0, 16);
        address[15] = 1;
    } else if (prefix >= 0) {
        // The 16 bits of the leading 2002 group belong to the network part, so /8 becomes 24 mask
        // bits and /32 becomes 48.
        setLeadingOnes(mask, prefix + 16);
    }
    return true;
}

bool parseIpv6Range(const std::string& input, unsigned char* address, unsigned char* mask) {
    if (input.find('.') != std::string::npos) {
        const std::size_t colon = input.rfind(':');
        return parseIpv4Range(input.substr(colon + 1), address, mask);
    }
    if (input == "::") return parseIpv4Range("0.0.0.0", address, mask);
    std::string text = input;
    int prefix;
    if (!takePrefix(text, 128, prefix)) return false;
    const std::size_t slash = text.find('/');
    // Without this, "2001:db8::/32" would leave "/32" as a group, which has no leading digit and
    // would fail the parse.
    if (slash != std::string::npos) text.erase(slash);

    unsigned char result[16] = {};
    std::size_t written = 0;
    long gap = -1;
    bool groupBeforeGap = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ':') {
            std::size_t run = 0;
            while (i < text.size() && text[i] == ':') {
                ++run;
                ++i;
            }
            if (run == 2) {
                if (gap >= 0) return false;
                groupBeforeGap = written > 0;
                // Remembers the byte offset where the zeros belong; a second "::" is refused above
                // because the split would be ambiguous.
                gap = static_cast<long>(written);
            } else if (run != 1) {
                return false;
            }
            continue;
        }
        const std::size_t end = text.find(':', i);
        const std::string group = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
        // Each group takes two bytes, so a ninth one would run past the 16-byte result.
        if (written > 14) return false;
        long long value;
        if (!scanNumber(group, true, value) || value < 0 || value > 0xffff) return false;
        result[written++] = static_cast<unsigned char>(value >> 8);
        result[written++] = static_cast<unsigned char>(value);
        i = end == std::string::npos ? text.size() : end;
    }
    if (gap >= 0) {
        const std::size_t tail = written - static_cast<std::size_t>(gap);
        if (!groupBeforeGap && tail == 0) return false;
        // Moves the groups after "::" to the end and zeroes the space between. For "2001:db8::1",
        // gap is 4 and written is 6, so 2 bytes move to offset 14 and 10 bytes from offset 4 are
        // cleared. The areas can overlap, hence memmove.
        std::memmove(result + 16 - tail, result + gap, tail);
        std::memset(result + gap, 0, 16 - tail - static_cast<std::size_t>(gap));
    } else if (written != 16) {
        return false;
    }
    std::memcpy(address, result, 16);
    if (prefix >= 0) {
        setLeadingOnes(mask, prefix);
    } else {
        std::memset(mask, 0xff, 16);
    }
    return true;
}

// An IPv4-mapped address (::ffff:a.b.c.d) is compared in the 6to4 form.
void normalise(unsigned char* address) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(address, mapped, 12) == 0) {
        unsigned char v4[4];
        std::memcpy(v4, address + 12, 4);
        std::memset(address, 0, 16);
        address[0] = 0x20;
        address[1] = 0x02;
        std::memcpy(address + 2, v4, 4);
    }
}

void appendGroups(std::string& out, const unsigned char* bytes) {
    char buffer[8];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%x" : ":%x", (bytes[2 * i] << 8) | bytes[2 * i + 1]);
        out += buffer;
    }
}

}  // namespace

bool parseIpAddress(const String& text, unsigned char* address, unsigned char* mask) {
    return parseIpAddressText(text.toStdString(), address, mask);
}

bool parseIpAddressText(const std::string& input, unsigned char* address, unsigned char* mask) {
    if (input.find(':') != std::string::npos) {
        std::string unbracketed = input;
        if (!unbracketed.empty() && unbracketed.front() == '[') {
            if (unbracketed.back() != ']') return false;
            unbracketed = unbracketed.substr(1, unbracketed.size() - 2);
        }
        return parseIpv6Range(unbracketed, address, mask);
    }
    if (input.size() > 1 && input.find('.', 1) != std::string::npos) {
        return parseIpv4Range(input, address, mask);
    }
    return false;
}

IpRange IpRange::subnet(const unsigned char* address, const unsigned char* mask) {
    IpRange entry;
    entry.rangeEntry_ = false;
    std::memcpy(entry.first_, address, 16);
    std::memcpy(entry.second_, mask, 16);
    return entry;
}

IpRange IpRange::range(const unsigned char* low, const unsigned char* high) {
    IpRange entry;
    entry.rangeEntry_ = true;
    std::memcpy(entry.first_, low, 16);
    std::memcpy(entry.second_, high, 16);
    return entry;
}

bool IpRange::contains(const String& addressText) const {
    unsigned char candidate[16];
    unsigned char ignoredMask[16];
    if (!parseIpAddress(addressText, candidate, ignoredMask)) return false;
    unsigned char low[16];
    unsigned char high[16];
    std::memcpy(low, first_, 16);
    std::memcpy(high, second_, 16);
    // Dotted text is already in the 6to4 form after parsing; this catches a mapped address written
    // in hex groups, such as ::ffff:a00:1.
    normalise(candidate);
    normalise(low);
    if (!rangeEntry_) {
        for (int i = 0; i < 16; ++i) {
            if ((candidate[i] & high[i]) != (low[i] & high[i])) return false;
        }
        return true;
    }
    normalise(high);
    // The bytes are in network order, so memcmp orders them as numbers. Both ends are included,
    // and a low end above the high end matches nothing.
    return std::memcmp(low, candidate, 16) <= 0 && std::memcmp(candidate, high, 16) <= 0;
}

std::string IpRange::toString() const {
    std::string out;
    appendGroups(out, first_);
    if (rangeEntry_) {
        out += '-';
        appendGroups(out, second_);
    } else {
        // Built on the first call that needs it; initialisation of a local static is thread-safe,
        // so concurrent readers need no lock.
        static const auto bitCounts = [] {
            struct Table {
                unsigned char counts[256];
            } table{};
            for (int i = 0; i < 256; ++i) table.counts[i] = static_cast<unsigned char>(__builtin_popcount(i));
            return table;
        }();
        int ones = 0;
        for (int i = 0; i < 16; ++i) ones += bitCounts.counts[second_[i]];
        out += '/';
        out += std::to_string(ones);
    }
    return out;
}

}  // namespace util
