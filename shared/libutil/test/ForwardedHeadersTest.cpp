/*
 * Feeds tables of header texts to the parsers that extract client addresses from proxy headers,
 * and compares the results in a compact text form. The parsers cover a single remote address, a
 * comma-separated list and the key=value form, plus a function that returns just the first address
 * as text. describe and describeAll turn the parsed containers into strings, so that one table row
 * can state a whole result. checkListParser runs the same checks for both list formats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/ForwardedHeaders.h"
#include "util/IpAddress.h"

namespace {

// A literal passed here becomes a temporary string that lives until the end of the full
// expression, so the view belongs inside the call that uses it.
util::EncodedTextView view(const std::string& text) { return util::EncodedTextView(util::ccsid::CCSID_UTF8, text); }

// "address[:port]" of a container's first address, for compact expectations.
std::string describe(const util::IpContainer& container) {
    std::string out;
    for (const auto& address : container.getAddresses()) {
        util::IpAddress printable;
        char text[64];
        if (address.getType() == util::IpContainer::Address::IPv4) {
            const unsigned char* b = address.getBytes();
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            EXPECT_TRUE(printable.parse(text)) << text;
        } else {
            // Print through the IPv6 text form of the 16 bytes.
            char hex[40];
            const unsigned char* b = address.getBytes();
            // Each pair of bytes forms one group: 0x20 and 0x01 give 2001. Eight groups of four
            // digits and seven colons take 39 characters, which with the terminator fills the 40
            // bytes exactly. Parsing and printing again brings the short form, so
            // 2001:db8:0:0:0:0:0:1 becomes 2001:db8::1.
            std::snprintf(hex, sizeof hex, "%x:%x:%x:%x:%x:%x:%x:%x", b[0] << 8 | b[1], b[2] << 8 | b[3],
                          b[4] << 8 | b[5], b[6] << 8 | b[7], b[8] << 8 | b[9], b[10] << 8 | b[11], b[12] << 8 | b[13],
                          b[14] << 8 | b[15]);
            EXPECT_TRUE(printable.parse(hex)) << hex;
        }
        if (!out.empty()) out += ",";
        out += printable.toString();
    }
    // A port of -1 stands for none, and then the bar is left out too.
    if (container.getPort() != -1) out += "|" + std::to_string(container.getPort());
    return out;
}

TEST(ForwardedHeadersTest, RemoteAddressTable) {
    struct Case {
        const char* text;
        const char* expected;  // nullptr: the parse fails
    } cases[] = {
        {"10.0.0.1:8080", "10.0.0.1|8080"},
        {"[2001:db8::1]:443", "2001:db8::1|443"},
        {"2001:db8::1", "2001:db8::1"},
        {"[::1]", "::1"},
        {"10.0.0.1:0", "10.0.0.1"},
        {"10.0.0.1:abc", "10.0.0.1"},
        {"10.0.0.1:65536", "10.0.0.1"},
        {"10.0.0.1:99999999999999999999", "10.0.0.1"},
        {"10.0.0.1:65535", "10.0.0.1|65535"},
        {"10.0.0.1", "10.0.0.1"},
        {"localhost:80", nullptr},
        {"", nullptr},
        {"[::1", nullptr},
        {"[10.0.0.1]:80", nullptr},
    };
    // An unusable port costs only the port: 0, "abc" and 65536 still give the address, and 65535
    // is the highest one kept. An unusable address fails the whole parse, which includes host
    // names, an unclosed bracket and an IPv4 address in brackets.
    for (const Case& c : cases) {
        util::IpContainer container;
        const bool ok = util::parseHTTPHeaderRemoteAddress(view(c.text), container);
        EXPECT_EQ(c.expected != nullptr, ok) << c.text;
        if (c.expected != nullptr) {
            EXPECT_EQ(c.expected, describe(container)) << c.text;
            EXPECT_TRUE(container.isResolved());
        } else {
            // A failed parse must not leave a half-filled container behind.
            EXPECT_FALSE(container.isResolved());
            EXPECT_TRUE(container.getAddresses().empty());
        }
    }
}

TEST(ForwardedHeadersTest, PortIsReadInsideTheView) {
    // The view ends after "1"; the digits behind it must not be read.
    const char buffer[] = "10.0.0.1:1999";
    util::IpContainer container;
    ASSERT_TRUE(util::parseHTTPHeaderRemoteAddress(util::EncodedTextView(1209, buffer, 10), container));
    EXPECT_EQ(1, container.getPort());
}

TEST(ForwardedHeadersTest, SameAddressTwiceIsKeptOnce) {
    util::IpContainer container;
    ASSERT_TRUE(util::parseHTTPHeaderRemoteAddress(view("10.0.0.1"), container));
    // The repeated address is not added again, but its port is taken over. The third call brings a
    // new address without a port and leaves the 80 in place.
    ASSERT_TRUE(util::parseHTTPHeaderRemoteAddress(view("10.0.0.1:80"), container));
    ASSERT_TRUE(util::parseHTTPHeaderRemoteAddress(view("::1"), container));
    EXPECT_EQ("10.0.0.1,::1|80", describe(container));
    EXPECT_EQ("", container.getHostName().text());
    EXPECT_EQ(util::ccsid::CCSID_UTF8, container.getHostName().ccsid());
}

std::vector<std::string> describeAll(const std::vector<util::IpContainer>& containers) {
    std::vector<std::string> out;
    for (const auto& c : containers) out.push_back(describe(c));
    return out;
}

struct ListCase {
    const char* text;
    bool ok;
    std::vector<std::string> expected;
};

// Runs a list parser over a table; a failure must leave the output untouched.
template <std::size_t N>
void checkListParser(bool (*parser)(const util::EncodedTextView&, std::vector<util::IpContainer>&),
                     const ListCase (&cases)[N]) {
    for (const ListCase& c : cases) {
        // The output starts with one empty container. A success has to replace it, so an empty
        // header ends with size 0, and a failure has to leave size 1.
        std::vector<util::IpContainer> output(1);
        EXPECT_EQ(c.ok, parser(view(c.text), output)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.expected, describeAll(output)) << c.text;
        } else {
            EXPECT_EQ(1u, output.size()) << c.text;
        }
    }
}

TEST(ForwardedHeadersTest, XForwardedForTable) {
    // Blanks, tabs and empty items between commas are skipped, and a blank header is a valid empty
    // list. One bad item such as "unknown" fails the whole list, and a newline does not separate
    // items here.
    const ListCase cases[] = {
        {"10.0.0.1, 10.0.0.2:81", true, {"10.0.0.1", "10.0.0.2|81"}},
        {"10.0.0.1,\t[::1]:9 ,, 2001:db8::2", true, {"10.0.0.1", "::1|9", "2001:db8::2"}},
        {"", true, {}},
        {"  \t ", true, {}},
        {"10.0.0.1, unknown", false, {}},
        {"10.0.0.1\n10.0.0.2", false, {}},
    };
    checkListParser(util::parseHTTPHeaderXForwardedFor, cases);
}

TEST(ForwardedHeadersTest, ForwardedTable) {
    // Unlike in the list above, a newline separates elements just as a comma does. The key is
    // matched in any case and other keys are ignored beside it, but an element without an address
    // fails: a missing for, an empty value, an unclosed quote or a name in place of an address.
    const ListCase cases[] = {
        {"for=192.0.2.60;proto=http;by=203.0.113.43", true, {"192.0.2.60"}},
        {"For=\"[2001:db8:cafe::17]:4711\"", true, {"2001:db8:cafe::17|4711"}},
        {"for=192.0.2.43, for=198.51.100.17", true, {"192.0.2.43", "198.51.100.17"}},
        {"for=192.0.2.43\nfor=198.51.100.17;host=example.com", true, {"192.0.2.43", "198.51.100.17"}},
        {"", true, {}},
        {"secret=x", false, {}},
        {"for=", false, {}},
        {"for=\"\"", false, {}},
        {"for=\"", false, {}},
        {"for=\"10.0.0.1", false, {}},
        {"for=_hidden", false, {}},
        {"for=unknown", false, {}},
    };
    checkListParser(util::parseHTTPHeaderForwarded, cases);
}

TEST(ForwardedHeadersTest, ForwardedForTextTable) {
    // Both header styles are accepted, and only the first address counts. The port and brackets
    // are dropped and IPv6 letters come back in lower case. Where a name stands in place of an
    // address, the result is empty.
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {
        {"for=192.0.2.60;proto=http, for=10.0.0.1", "192.0.2.60"},
        {"proto=http;for=192.0.2.60", "192.0.2.60"},
        {"FOR=\"_hidden\"", ""},
        {"10.0.0.1:8080, 10.0.0.2", "10.0.0.1"},
        {"by=x", ""},
        {"2001:DB8::1", "2001:db8::1"},
        {"for=\"[2001:db8::1]:80\"", "2001:db8::1"},
        {"for=unknown", ""},
        {"for=\"10.0.0.1", "\"10.0.0.1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, util::forwarded::getForwardedFor(c.value)) << c.value;
    }
}

}  // namespace
