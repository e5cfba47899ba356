// The agent's own links of versions 2 and 3: the shared "FW" field formatter
// and reader, string and byte forms, validation against tenant and cluster and
// the messages of malformed links.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "correlation/linking/LinkFields.h"
#include "correlation/linking/VemorLink.h"
#include "correlation/linking/VemorV3Link.h"
#include "util/IllegalArgumentException.h"

namespace {

using correlation::VemorLink;
using correlation::VemorV3Link;

// The valid links below carry these two values: in "FW2;4;2;3;1;6;5" the cluster is the 4 right
// after the version and the tenant is the 5 at the end.
constexpr int32_t kVemorTenant = 5;
constexpr int32_t kVemorCluster = 4;

std::string format(std::vector<int32_t> values, size_t* length = nullptr) {
    // Two bytes for "FW" and 12 per value: at most 11 characters, as in -2147483648, plus a
    // separator or, after the last value, the terminator. The buffer is exactly large enough for
    // the longest numbers.
    std::vector<char> out(2 + 12 * values.size());
    const size_t written = correlation::formatLinkFields(values.data(), values.size(), out.data());
    if (length != nullptr) *length = written;
    // The returned length does not count the terminator.
    EXPECT_EQ(std::strlen(out.data()), written);
    return out.data();
}

TEST(LinkFieldsTest, FormatsSignedDecimalsAfterFw) {
    size_t length = 0;
    EXPECT_EQ("FW2;4;-2", format({2, 4, -2}, &length));
    EXPECT_EQ(8u, length);
    EXPECT_EQ("FW1;1;2;3;4;5;6;0", format({1, 1, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ("FW4;-2147483648;2147483647;0", format({4, INT32_MIN, INT32_MAX, 0}));
}

TEST(LinkFieldsTest, ReaderTable) {
    // One call of nextLinkField: the text it starts on, whether it succeeds, the number read and
    // where the cursor ends up.
    struct Case {
        const char* text;
        bool read;
        int32_t value;
        const char* rest;  // null: cursor null after the read
    };
    // A separator is consumed with its field, so "-7;" leaves an empty rest and not a null cursor,
    // and one more empty field can be read from it. A lone minus sign reads as 0. An empty field
    // is accepted at the end of the text but refused in front of a separator. The twenty nines are
    // 10^20 - 1, which leaves 1661992959 modulo 2^32.
    const Case cases[] = {
        {"12;3", true, 12, "3"},
        {"12", true, 12, nullptr},
        {"-7;", true, -7, ""},
        {"-;5", true, 0, "5"},
        {"", true, 0, nullptr},  // empty field ending the text
        {";5", false, 0, nullptr},
        {"1x;5", false, 0, nullptr},
        {"4294967297", true, 1, nullptr},  // wraps modulo 2^32
        {"99999999999999999999", true, static_cast<int32_t>(1661992959u), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* cursor = c.text;
        int32_t value = 0;
        ASSERT_EQ(c.read, correlation::nextLinkField(cursor, value));
        if (c.read) {
            EXPECT_EQ(c.value, value);
        }
        // A failed read sets the cursor to null as well, so a null cursor alone does not tell
        // success from failure.
        if (c.rest == nullptr) {
            EXPECT_EQ(nullptr, cursor);
        } else {
            ASSERT_NE(nullptr, cursor);
            EXPECT_STREQ(c.rest, cursor);
        }
    }
    // The cursor is null after the last field, so reading once too often is reported as a failure
    // instead of dereferencing null.
    const char* none = nullptr;
    int32_t value = 0;
    EXPECT_FALSE(correlation::nextLinkField(none, value));
}

TEST(VemorLinkTest, VersionTwoRoundTripsThroughStringAndBytes) {
    std::unique_ptr<VemorLink> link(VemorLink::fromString(kVemorTenant, kVemorCluster, "FW2;4;2;3;1;6;5"));
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(2, link->getVersion());
    EXPECT_EQ(3, link->getAgentId());
    EXPECT_EQ(1, link->getRecord().tagId);
    EXPECT_EQ(6, link->getLinkId());
    EXPECT_EQ(2, link->getServerId());
    // Version 2 has no field for path info; -1 stands for its absence.
    EXPECT_EQ(-1, link->getPathInfo());
    EXPECT_EQ("FW2;4;2;3;1;6;5", link->formatString());
    EXPECT_EQ("CorvalineLink[FW2;4;2;3;1;6;5]", link->describe());

    int32_t length = 0;
    // The caller owns the array; toBlob returns its size through the argument.
    std::unique_ptr<uint8_t[]> bytes(link->toBlob(length));
    // Seven big-endian 32-bit words: version 2, agent 3, tag 1, link 6, server 2, cluster 4,
    // tenant 5. The text orders them differently, with cluster and server right after the version.
    const uint8_t expected[] = {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 5};
    ASSERT_EQ(28, length);
    EXPECT_EQ(0, std::memcmp(expected, bytes.get(), sizeof expected));
    std::unique_ptr<VemorLink> again(VemorLink::fromBlob(kVemorTenant, kVemorCluster, bytes.get(), length));
    ASSERT_NE(nullptr, again);
    EXPECT_EQ("FW2;4;2;3;1;6;5", again->formatString());
    EXPECT_EQ(link->getHash(), again->getHash());
}

TEST(VemorLinkTest, VersionThreeCarriesPathInfo) {
    // Going by the text below, the five properties are tag 1, server 2, agent 3, cluster 4 and
    // tenant 5. Link id 6 and path info 7 are passed separately.
    const correlation::LinkProperties properties{1, 2, 3, 4, 5};
    std::unique_ptr<VemorV3Link> link(VemorV3Link::createOutgoing(properties, 6, 7));
    EXPECT_EQ("FW3;4;2;3;1;6;5;7", link->formatString());
    EXPECT_EQ("CorvalineV3Link[FW3;4;2;3;1;6;5;7]", link->describe());
    int32_t length = 0;
    std::unique_ptr<uint8_t[]> bytes(link->toBlob(length));
    // Version 3 adds an eighth word, so 8 * 4 = 32 bytes. The path info comes last and, as words
    // are big-endian, its low byte is byte 31.
    ASSERT_EQ(32, length);
    EXPECT_EQ(3, bytes[3]);
    EXPECT_EQ(7, bytes[31]);
    std::unique_ptr<VemorV3Link> parsed(VemorV3Link::fromString(kVemorTenant, kVemorCluster, "FW3;4;2;3;1;6;5;7"));
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(7, parsed->getPathInfo());
    std::unique_ptr<VemorV3Link> fromBytes(VemorV3Link::fromBlob(kVemorTenant, kVemorCluster, bytes.get(), length));
    ASSERT_NE(nullptr, fromBytes);
    EXPECT_EQ(link->getHash(), fromBytes->getHash());
    // The clone comes back as a base Link, hence the cast before formatting. It keeps the fields,
    // and its handle is 0.
    std::unique_ptr<correlation::Link> copy = parsed->clone();
    EXPECT_EQ("FW3;4;2;3;1;6;5;7", static_cast<const VemorV3Link&>(*copy).formatString());
    EXPECT_EQ(0, copy->getHandle());
}

// A link for someone else gives null rather than an exception; exceptions are kept for links that
// match but are malformed.
TEST(VemorLinkTest, OtherTenantClusterOrVersionGivesNull) {
    EXPECT_EQ(nullptr, VemorLink::fromString(kVemorTenant, 9, "FW2;4;2;3;1;6;5"));
    EXPECT_EQ(nullptr, VemorLink::fromString(6, kVemorCluster, "FW2;4;2;3;1;6;5"));
    EXPECT_EQ(nullptr, VemorLink::fromString(kVemorTenant, kVemorCluster, "FW3;4;2;3;1;6;5;7"));
    EXPECT_EQ(nullptr, VemorLink::fromString(kVemorTenant, kVemorCluster, "XW2;4;2;3;1;6;5"));
    EXPECT_EQ(nullptr, VemorV3Link::fromString(kVemorTenant, 9, "FW3;666;2;3;1;6;5;7"));
    // Cluster 666 in a version 2 text is accepted whatever the own cluster is, here 9. The version
    // 3 text just above gets no such exemption.
    std::unique_ptr<VemorLink> anyCluster(VemorLink::fromString(kVemorTenant, 9, "FW2;666;2;3;1;6;5"));
    EXPECT_NE(nullptr, anyCluster);
    // An empty last field reads 0: only tenant 0 takes it.
    EXPECT_EQ(nullptr, VemorLink::fromString(kVemorTenant, kVemorCluster, "FW2;4;2;3;1;6;"));
    std::unique_ptr<VemorLink> tenantZero(VemorLink::fromString(0, kVemorCluster, "FW2;4;2;3;1;6;"));
    EXPECT_NE(nullptr, tenantZero);

    uint8_t bytes[32] = {0, 0, 0, 2};
    // A null pointer to bytes gives null, whereas a null text raises an exception.
    EXPECT_EQ(nullptr, VemorLink::fromBlob(kVemorTenant, kVemorCluster, nullptr, 28));
    EXPECT_EQ(nullptr, VemorLink::fromBlob(kVemorTenant, kVemorCluster, bytes, 27));
    EXPECT_EQ(nullptr, VemorLink::fromBlob(kVemorTenant, kVemorCluster, bytes, 29));
    // The version is a big-endian word, so byte 3 alone turns it from 2 into 3.
    bytes[3] = 3;
    EXPECT_EQ(nullptr, VemorLink::fromBlob(kVemorTenant, kVemorCluster, bytes, 28));
}

TEST(VemorLinkTest, MalformedLinksRaiseTheirMessages) {
    // The six arguments are the fields after the version: cluster, server, agent, tag, link and
    // tenant.
    const std::string v2count = "CorvalineLink(string) Unexpected number of arguments, 6 expected. Link(";
    struct Case {
        const char* text;
        std::string message;
    };
    // A trailing separator, a field too many or too few, an empty field in the middle and a
    // non-digit all end in the count message. The lone "-" is read as 0, so it passes the count
    // and fails only as a server id.
    const Case cases[] = {
        {"FW2;4;2;3;1;6;5;", v2count + "FW2;4;2;3;1;6;5;)"},
        {"FW2;4;2;3;1;6;5;8", v2count + "FW2;4;2;3;1;6;5;8)"},
        {"FW2;4;2;3;1;6", v2count + "FW2;4;2;3;1;6)"},
        {"FW2;4;;3;1;6;5", v2count + "FW2;4;;3;1;6;5)"},
        {"FW2;4;2;x;1;6;5", v2count + "FW2;4;2;x;1;6;5)"},
        {"FW2;4;-;3;1;6;5", "CorvalineLink(string) Invalid server id 0. Link(FW2;4;-;3;1;6;5)"},
        {"FW2;4;2;3;-1;6;5", "CorvalineLink(string) Invalid tagId -1. Link(FW2;4;2;3;-1;6;5)"},
        {"FW3;4;2;3;1;6;5",
         "CorvalineV3Link(string) Unexpected number of arguments, 7 expected. Link(FW3;4;2;3;1;6;5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            std::unique_ptr<correlation::Link> link;
            // Character 2 is the version digit after "FW" and picks the class to parse with. The
            // other class would return null instead of raising the message.
            if (c.text[2] == '2') {
                link = VemorLink::fromString(kVemorTenant, kVemorCluster, c.text);
            } else {
                link = VemorV3Link::fromString(kVemorTenant, kVemorCluster, c.text);
            }
            // Reached only if parsing did not throw; without it a link that is wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const util::IllegalArgumentException& e) {
            EXPECT_EQ(c.message, e.getMessage());
        }
    }
    try {
        VemorLink::fromString(kVemorTenant, kVemorCluster, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const util::IllegalArgumentException& e) {
        EXPECT_EQ("Link string is NULL", e.getMessage());
    }

    // The valid version 2 blob from above with its server word, bytes 16 to 19, set to zero.
    // Having no text to quote, the message lists the decoded fields.
    const uint8_t noServer[28] = {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 5};
    try {
        VemorLink::fromBlob(kVemorTenant, kVemorCluster, noServer, 28);
        ADD_FAILURE() << "no exception";
    } catch (const util::IllegalArgumentException& e) {
        EXPECT_EQ(
            "CorvalineLink(binary) Invalid server id 0.AgentId:3,TagId:1,LinkId:6,ServerId:0,ClusterId:4,TenantId:5",
            e.getMessage());
    }
}

TEST(VemorLinkTest, LongTextsAreReadAsTheirFirst127Characters) {
    // The valid part with its trailing separator takes 16 characters, so 111 of the 200 ones fall
    // within the first 127. They form a field too many, and the message quotes the shortened text.
    std::string text = "FW2;4;2;3;1;6;5;" + std::string(200, '1');
    try {
        VemorLink::fromString(kVemorTenant, kVemorCluster, text.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const util::IllegalArgumentException& e) {
        EXPECT_NE(std::string::npos, e.getMessage().find("Link(" + text.substr(0, 127) + ")"));
        EXPECT_EQ(std::string::npos, e.getMessage().find(text.substr(0, 128) + ")"));
    }
    // The cut makes a valid link of a longer text.
    std::string padded = "FW2;4;2;3;1;6;" + std::string(112, '0') + "5" + "999";
    // The prefix is 14 characters; with 112 zeros and the 5 that makes exactly 127, so "999" is
    // cut off. The tenant then reads as 5; uncut it would be 5999 and match no tenant here.
    std::unique_ptr<VemorLink> link(VemorLink::fromString(kVemorTenant, kVemorCluster, padded.c_str()));
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(5, link->getRecord().tenantId);
}

TEST(VemorLinkTest, LinkWordCarriesSamplingAndTag) {
    const correlation::LinkProperties properties{1, 2, 3, 4, 5};
    std::unique_ptr<VemorLink> link(VemorLink::createOutgoing(properties, 6));
    EXPECT_EQ("CorvalineLink[agentId(0x00000003)tagId(1)linkId(6)]", link->describeParent());
    EXPECT_EQ("CorvalineLink[linkId(6)]", link->describeChild());
    link->setSampling(true, 5);
    // The ignore flag is the top bit of the link word, which makes the id negative. The exponent 5
    // passed with it is not stored.
    EXPECT_EQ(static_cast<int32_t>(0x80000006u), link->getLinkId());
    EXPECT_TRUE(link->isIgnored());
    link->setSampling(false, 20);
    // The exponent sits in bits 27 to 30 and is capped at 15, so 20 becomes 15 << 27 = 0x78000000.
    // The top bit is cleared and the low bits keep link id 6.
    EXPECT_EQ(0x78000006, link->getLinkId());
    EXPECT_EQ(15, link->getSamplingExponent());
    EXPECT_FALSE(link->isIgnored());
    link->setLinkId(static_cast<int32_t>(0x80010006u));
    // The id used for the tag leaves out the top bit: 0x80010006 becomes 0x10006.
    EXPECT_EQ(0x10006, link->getLinkIdOfTag());
}

}  // namespace
