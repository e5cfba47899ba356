// One entry of a configured address list: a subnet (address and mask) or a
// first-to-last range, with IPv4 held inside the IPv6 space (2002:a.b.c.d::,
// loopback as ::1) so that one comparison serves both families.
// A plain value owned by the configuration; any thread may read it.
#pragma once

#include <string>

#include "util/String.h"

namespace util {

class IpRange {
public:
    static IpRange subnet(const unsigned char* address, const unsigned char* mask);
    static IpRange range(const unsigned char* first, const unsigned char* last);

    bool isRange() const { return rangeEntry_; }
    const unsigned char* getFirst() const { return first_; }
    const unsigned char* getSecond() const { return second_; }

    // Whether the address text lies inside; false when it does not parse.
    bool contains(const String& addressText) const;
    // "a:b:...:h/prefix" or "a:b:...:h-a:b:...:h" in the internal form.
    std::string toString() const;

private:
    bool rangeEntry_ = false;
    unsigned char first_[16] = {};
    unsigned char second_[16] = {};
};

// Parses an address list entry text ("10.0.0.0/8", "[::1]", "2001:db8::/32")
// into the internal form of an address and a mask. A prefix beyond the
// address width is refused.
[[nodiscard]] bool parseIpAddress(const String& text, unsigned char* address, unsigned char* mask);
// The same for a standard string, with no legacy string made of it.
[[nodiscard]] bool parseIpAddressText(const std::string& text, unsigned char* address, unsigned char* mask);

}  // namespace util
