#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "util/IpAddress.h"
#include "util/IpRange.h"

namespace {

TEST(IpAddressTest, ParsesAndPrintsTable) {
    struct Case {
        const char* text;
        int family;
        // Null goes with family 0, a text that must be refused; the address then prints as
        // "<undefined>". For accepted texts the longest run of zero groups is shortened, and the
        // first one on a tie: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
        const char* printed;
    } cases[] = {
        {"1.2.3.4", 4, "1.2.3.4"},
        {"01.02.03.004", 4, "1.2.3.4"},
        {"255.255.255.255", 4, "255.255.255.255"},
        {"::ffff:1.2.3.4", 6, "::ffff:1.2.3.4"},
        {"::1", 6, "::1"},
        {"::", 6, "::"},
        {"1:0:0:1:0:0:0:1", 6, "1:0:0:1::1"},
        {"1:0:0:2:0:0:3:4", 6, "1::2:0:0:3:4"},
        {"2001:DB8::1", 6, "2001:db8::1"},
        {"00002001:db8::1", 6, "2001:db8::1"},
        {"1:2:3:4::5:6:7:8", 6, "1:2:3:4:5:6:7:8"},
        {"::1.2.3.4", 6, "::1.2.3.4"},
        {"1.2.3", 0, nullptr},
        {"1.2.3.4.5", 0, nullptr},
        {"256.1.1.1", 0, nullptr},
        {"1..2.3", 0, nullptr},
        {"fe80::1%eth0", 0, nullptr},
        {"[::1]", 0, nullptr},
        {":1::2", 0, nullptr},
        {"1::2::3", 0, nullptr},
        {"1:2:3:4:5:6:7", 0, nullptr},
        {"1:2:3:4:5:6:7:8:9", 0, nullptr},
        {"10000::1", 0, nullptr},
        {"1::2:", 0, nullptr},
        {"", 0, nullptr},
        {"1.2.3.4 ", 0, nullptr},
    };
    for (const Case& c : cases) {
        // A new object per row, so that a refused text is judged on an address that never held a
        // value.
        util::IpAddress address;
        EXPECT_EQ(c.family != 0, address.parse(c.text)) << c.text;
        EXPECT_EQ(c.family, address.getFamily()) << c.text;
        EXPECT_EQ(c.printed ? c.printed : "<undefined>", address.toString()) << c.text;
    }
}

TEST(IpAddressTest, AgreesWithGlibc) {
    // The fixed seed makes the same 20000 addresses come up on each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        unsigned char bytes[16] = {};
        // Mostly zero groups so that gaps and the dotted tails are exercised.
        for (int g = 0; g < 8; ++g) {
            const unsigned kind = random() % 4;
            // Half of the groups are zero, a quarter 0xffff and a quarter random. The 0xffff share
            // makes the ::ffff: form with its dotted tail turn up.
            const unsigned value = kind == 0 ? random() & 0xffff : kind == 1 ? 0xffff : 0;
            // High byte first, the network order inet_ntop expects: 0x2001 is stored as 0x20,
            // 0x01.
            bytes[2 * g] = static_cast<unsigned char>(value >> 8);
            bytes[2 * g + 1] = static_cast<unsigned char>(value);
        }
        char expected[INET6_ADDRSTRLEN];
        ASSERT_NE(nullptr, inet_ntop(AF_INET6, bytes, expected, sizeof expected));
        util::IpAddress address;
        ASSERT_TRUE(address.parse(expected)) << expected;
        EXPECT_EQ(0, std::memcmp(bytes, address.getBytes(), 16)) << expected;
        EXPECT_EQ(expected, address.toString());

        char v4[INET_ADDRSTRLEN];
        // The last four bytes serve again as an IPv4 address, and parsing into the same object
        // shows that the IPv6 value before it is fully replaced.
        ASSERT_NE(nullptr, inet_ntop(AF_INET, bytes + 12, v4, sizeof v4));
        ASSERT_TRUE(address.parse(v4));
        EXPECT_EQ(v4, address.toString());
    }
    // Texts glibc refuses are refused here too, apart from the documented
    // extras (leading zeros, long groups, a gap where nothing is missing).
    const char* refusedByBoth[] = {"1.2.3.-4", "1.2.3.4/8", "::g", "1:::2", "::ffff:1.2.3", "a.b.c.d", ":", "1:"};
    for (const char* text : refusedByBoth) {
        unsigned char buffer[16];
        // inet_pton returns 0 for malformed text and -1 for an unknown family, so 0 confirms that
        // the text itself was refused.
        EXPECT_EQ(0, inet_pton(AF_INET6, text, buffer)) << text;
        EXPECT_EQ(0, inet_pton(AF_INET, text, buffer)) << text;
        util::IpAddress address;
        EXPECT_FALSE(address.parse(text)) << text;
    }
}

TEST(IpAddressTest, ParsesEveryTextForm) {
    util::IpAddress address;
    EXPECT_TRUE(address.parse(util::String("10.1.2.3")));
    EXPECT_TRUE(address.parse(std::string("::1")));
    const char bytes[] = "10.1.2.3:80";
    EXPECT_TRUE(address.parse(util::EncodedTextView(util::ccsid::CCSID_UTF8, bytes, 8)));
    EXPECT_EQ("10.1.2.3", address.toString());
    EXPECT_FALSE(address.parse(static_cast<const char*>(nullptr)));
}

TEST(IpAddressTest, FormatsInterfaceRecords) {
    // The leading byte tells the kind of record: 0 is followed by four address bytes, 1 by
    // sixteen.
    const unsigned char v4[] = {0, 192, 168, 1, 20};
    EXPECT_EQ("192.168.1.20", util::formatIpAddress(v4));
    unsigned char v6[17] = {1, 0x20, 0x01, 0x0d, 0xb8};
    v6[16] = 1;
    EXPECT_EQ("2001:db8::1", util::formatIpAddress(v6));
}

// Two byte arrays without padding, which lets two results be compared with a single memcmp over
// the whole struct.
struct ParsedRange {
    unsigned char address[16];
    unsigned char mask[16];
};

// The tests pass in uninitialised structs, so address and mask may be read only after this has
// returned true.
bool parseRange(const char* text, ParsedRange& out) { return util::parseIpAddress(text, out.address, out.mask); }

TEST(IpRangeTest, SubnetsAndContainment) {
    ParsedRange net;
    ASSERT_TRUE(parseRange("10.0.0.0/8", net));
    const util::IpRange subnet = util::IpRange::subnet(net.address, net.mask);
    // An IPv4 prefix length grows by the 16 bits of the leading 2002 group: /8 becomes /24.
    EXPECT_EQ("2002:a00:0:0:0:0:0:0/24", subnet.toString());
    EXPECT_TRUE(subnet.contains("10.1.2.3"));
    EXPECT_TRUE(subnet.contains("::ffff:10.1.2.3"));
    // The same address in hex groups: a01:203 is the bytes 10, 1, 2, 3.
    EXPECT_TRUE(subnet.contains("::ffff:a01:203"));
    EXPECT_FALSE(subnet.contains("11.0.0.1"));
    EXPECT_FALSE(subnet.contains("not an address"));

    ParsedRange loopback;
    ParsedRange ipv6Loopback;
    ASSERT_TRUE(parseRange("127.0.0.1", loopback));
    ASSERT_TRUE(parseRange("::1", ipv6Loopback));
    // Covers the masks too: both loopback texts must yield the same address and the same mask.
    EXPECT_EQ(0, std::memcmp(&loopback, &ipv6Loopback, sizeof loopback));
    // Another address in 127/8 also collapses to ::1, and the /8 written in the text does not
    // survive: the subnet is /128.
    ASSERT_TRUE(parseRange("127.5.5.5/8", loopback));
    EXPECT_EQ("0:0:0:0:0:0:0:1/128", util::IpRange::subnet(loopback.address, loopback.mask).toString());

    ParsedRange v6;
    ASSERT_TRUE(parseRange("2001:db8::/32", v6));
    const util::IpRange v6net = util::IpRange::subnet(v6.address, v6.mask);
    EXPECT_EQ("2001:db8:0:0:0:0:0:0/32", v6net.toString());
    EXPECT_TRUE(v6net.contains("2001:db8:ffff::1"));
    EXPECT_TRUE(v6net.contains("[2001:db8::5]"));
    EXPECT_FALSE(v6net.contains("2001:db9::1"));

    ParsedRange single;
    ASSERT_TRUE(parseRange("192.168.0.1", single));
    // Without a written prefix the mask covers all 128 bits, unlike an explicit /32, which gives
    // /48.
    EXPECT_EQ("2002:c0a8:1:0:0:0:0:0/128", util::IpRange::subnet(single.address, single.mask).toString());
}

TEST(IpRangeTest, FirstToLastRanges) {
    ParsedRange low;
    ParsedRange high;
    ASSERT_TRUE(parseRange("10.0.0.5", low));
    ASSERT_TRUE(parseRange("10.0.1.5", high));
    const util::IpRange range = util::IpRange::range(low.address, high.address);
    EXPECT_EQ("2002:a00:5:0:0:0:0:0-2002:a00:105:0:0:0:0:0", range.toString());
    EXPECT_TRUE(range.contains("10.0.0.5"));
    EXPECT_TRUE(range.contains("10.0.0.200"));
    EXPECT_TRUE(range.contains("::ffff:10.0.1.5"));
    EXPECT_FALSE(range.contains("10.0.1.6"));
    EXPECT_FALSE(range.contains("10.0.0.4"));
}

TEST(IpRangeTest, RangeTextTable) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"[::1]", true},
        {"[::1", false},
        {"::", true},
        {"1::", true},
        {"::ffff:1.2.3.4", true},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {".1.2.3", false},
        {"1.2.3.", false},
        {"1..2.3", false},
        {"1.2.3.256", false},
        {"1.2.3.-1", false},
        {"1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1::2::3", false},
        {"1:::2", false},
        {"10000::", false},
        {"abc", false},
        {"x", false},
        {"", false},
        {"1.2.3.4/32", true},
        {"1.2.3.4/33", false},
        {"1.2.3.4/-1", false},
        {"::1/128", true},
        {"::1/129", false},
        {"::1/-5", false},
        {"::ffff:1.2.3.4/200", false},
        {"1.2.3.4/x", true},
    };
    for (const Case& c : cases) {
        ParsedRange parsed;
        EXPECT_EQ(c.ok, parseRange(c.text, parsed)) << c.text;
    }
    // An IPv4 prefix counts the 16 bits of the 2002 prefix as well.
    ParsedRange full;
    ASSERT_TRUE(parseRange("1.2.3.4/32", full));
    EXPECT_EQ("2002:102:304:0:0:0:0:0/48", util::IpRange::subnet(full.address, full.mask).toString());
}

}  // namespace
