// Which link kind a received text or byte form becomes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "correlation/Link.h"
#include "correlation/linking/ForeignLink.h"
#include "correlation/linking/VemorV4Link.h"
#include "util/Ccsid.h"
#include "util/IllegalArgumentException.h"

namespace {

using correlation::Link;

// These must match the texts below: in FW2;4;2;3;1;6;5 the 4 is the cluster and the last 5 the
// tenant. With another cluster the text becomes a foreign link.
constexpr int32_t kTenant = 5;
constexpr int32_t kCluster = 4;

std::unique_ptr<Link> parse(const char* text, bool classic = false) {
    correlation::LinkTextInput input;
    input.link = text;
    return std::unique_ptr<Link>(Link::fromString(classic, kTenant, kCluster, input));
}

TEST(LinkDispatchTest, TextsGoToTheParserOfTheirKind) {
    struct Case {
        const char* text;
        bool classic;
        // 11 is the version a ForeignLink reports. 0 covers two outcomes told apart by the text:
        // an empty text gives null, a malformed one raises.
        int32_t version;  // 0: no link
    };
    const Case cases[] = {
        {"FW2;4;2;3;1;6;5", false, 2},
        {"FW3;4;2;3;1;6;5;7", false, 3},
        {"FW4;4;2;3;1;6;5;7", false, 4},
        {"FW4;4;2;3;1;6;5;7;03a8;1h014142", false, 4},
        {"FW2;", false, 11},              // too short for the version 2 parser: version 4 refuses it
        {"FW3;4;2;3;1;6;5;7", true, 11},  // classic mode reads no agent link
        {"FW2;4;2;3;1;6;5", true, 11},
        {"FW2;9;2;3;1;6;5", false, 11},    // another cluster
        {"FW3;4;2;3;1;6;5;7x", false, 0},  // malformed: raises, see below
        {"uber-trace-id", false, 11},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The raising case is handled before the common call to parse below, where its exception
        // would end the test.
        if (c.version == 0 && c.text[0] != '\0') {
            EXPECT_THROW(parse(c.text, c.classic), util::IllegalArgumentException);
            continue;
        }
        const auto link = parse(c.text, c.classic);
        if (c.version == 0) {
            EXPECT_EQ(nullptr, link);
            continue;
        }
        ASSERT_NE(nullptr, link);
        EXPECT_EQ(c.version, link->getVersion());
        // The fallback keeps the whole received text, so a tag that no agent parser takes can
        // still be passed on unchanged. The cast relies on version 11 being a ForeignLink.
        if (c.version == 11) {
            EXPECT_EQ(c.text, static_cast<correlation::ForeignLink&>(*link).formatString());
            EXPECT_EQ(util::ccsid::CCSID_UTF8, static_cast<correlation::ForeignLink&>(*link).getStringCcsid());
        }
    }
    // Unlike an empty text, a null text raises, and it does so in both modes.
    for (bool classic : {false, true}) {
        try {
            parse(nullptr, classic);
            ADD_FAILURE() << "no exception";
        } catch (const util::IllegalArgumentException& e) {
            EXPECT_EQ("Link string is NULL", e.getMessage());
        }
    }
}

TEST(LinkDispatchTest, ByteFormsGoToTheParserOfTheirKind) {
    // Eight big-endian 32-bit words, the first being the version. The version 2 form uses seven of
    // them, 28 bytes, and versions 3 and 4 are given all 32.
    uint8_t bytes[32] = {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 6,
                         0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 7};
    std::unique_ptr<Link> v2(Link::fromBlob(false, kTenant, kCluster, bytes, 28));
    ASSERT_NE(nullptr, v2);
    EXPECT_EQ(2, v2->getVersion());
    // Index 3 is the low byte of the version word, so this changes the version and leaves the rest
    // as it was.
    bytes[3] = 3;
    std::unique_ptr<Link> v3(Link::fromBlob(false, kTenant, kCluster, bytes, 32));
    ASSERT_NE(nullptr, v3);
    EXPECT_EQ(3, v3->getVersion());
    // 28 bytes starting with 3 are neither version 2 nor 3; version 4 refuses them.
    std::unique_ptr<Link> short3(Link::fromBlob(false, kTenant, kCluster, bytes, 28));
    ASSERT_NE(nullptr, short3);
    EXPECT_EQ(11, short3->getVersion());
    bytes[3] = 4;
    std::unique_ptr<Link> v4(Link::fromBlob(false, kTenant, kCluster, bytes, 32));
    ASSERT_NE(nullptr, v4);
    EXPECT_EQ(4, v4->getVersion());
    // The same 32 bytes gave a version 4 link above; classic mode alone makes them foreign.
    std::unique_ptr<Link> classic(Link::fromBlob(true, kTenant, kCluster, bytes, 32));
    EXPECT_EQ(11, classic->getVersion());
    EXPECT_EQ(nullptr, Link::fromBlob(false, kTenant, kCluster, nullptr, 28));
    EXPECT_EQ(nullptr, Link::fromBlob(false, kTenant, kCluster, bytes, 0));
}

}  // namespace
