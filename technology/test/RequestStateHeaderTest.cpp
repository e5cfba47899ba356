/*
 * Tests how RequestStateHeader finds the tag of an incoming request. The constructor reads the
 * path depth from the request state header, and readIncomingTag() then looks at the tag cookie
 * before the tagging header, so both must be in the request before the object is built. A cookie
 * tag that is used is also removed from the request, unless a debug flag forbids header changes.
 */
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <string>
#include <vector>

#include "TestRequestContext.h"
#include "technology/ws/RequestStateHeader.h"
#include "technology/ws/WebserverDebugFlags.h"

namespace {

using technology::ws::RequestStateHeader;
using technologytest::TestRequestContext;

// 6699 is 0x1a2b, the id in the states below that count as this agent's own.
const std::uint32_t agentId = 6699;

TEST(RequestStateHeaderTest, ReadsTheIncomingTagUpToTheDepthLimit) {
    struct Case {
        const char* name;
        std::string requestState;
        std::string cookie;
        std::string taggingHeader;
        std::string tag;
        std::string cookieAfter;
    };
    // The id is one higher than ours. Its depth of 20 would reach the limit if it were counted.
    const std::string other = "agentId=0x00001a2c&pathDepth=20";
    // An ignored cookie tag, one ending in "_0", falls through to the header and stays in the
    // request. Header texts with a control character or of excessive length give an empty tag.
    const std::vector<Case> cases = {
        {"depth 19 tags", "agentId=0x00001a2b&pathDepth=19", "", "FW4;1;2", "FW4;1;2", ""},
        {"depth 20 is the limit", "agentId=0x00001a2b&pathDepth=20", "", "FW4;1;2", "", ""},
        {"another agent's depth counts 0", other, "", "FW4;1;2", "FW4;1;2", ""},
        {"state without a depth", "agentId=0x00001a2b", "", "FW4;1;2", "FW4;1;2", ""},
        {"mobile tag: first '_' becomes ';', cookie removed", "", "qvAdkTag=MT3_abc_d; x=1", "FW4", "MT3;abc_d", "x=1"},
        {"MT_ tag stays", "", "qvAdkTag=MT_abc", "", "MT_abc", ""},
        {"tag ending _0 is ignored and stays", "", "qvAdkTag=abc_0", "FW4;9", "FW4;9", "qvAdkTag=abc_0"},
        {"neither cookie nor header", "", "", "", "", ""},
        {"control character in the header", "", "", "FW4;\x01", "", ""},
        {"over-long header", "", "", "FW4;" + std::string(300, 'a'), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRequestContext request;
        // Empty texts add no header at all, so these cases test absent headers and not empty ones.
        if (!c.requestState.empty()) request.requestHeaders.emplace_back("X-corvaLine-RequestState", c.requestState);
        if (!c.cookie.empty()) request.requestHeaders.emplace_back("Cookie", c.cookie);
        if (!c.taggingHeader.empty()) request.requestHeaders.emplace_back("X-corvaLine", c.taggingHeader);
        RequestStateHeader header(agentId, &request);
        EXPECT_EQ(header.getAgentIdText(), "0x00001a2b");
        EXPECT_EQ(header.readIncomingTag(), c.tag);
        EXPECT_EQ(header.getTaggingHeaderName(), "X-corvaLine");
        if (!c.cookie.empty()) {
            EXPECT_EQ(TestRequestContext::valueOf(request.requestHeaders, "Cookie"), c.cookieAfter);
        }
    }
}

TEST(RequestStateHeaderTest, SuppressedHeaderChangesKeepTheCookie) {
    const auto table = technology::ws::getWebserverDebugFlagTable();
    technology::ws::setDebugFlag(table, "debugSuppressWebRequestHeaderModificationNative", true);
    TestRequestContext request;
    request.requestHeaders.emplace_back("Cookie", "qvAdkTag=MT3_abc");
    RequestStateHeader header(agentId, &request);
    EXPECT_EQ(header.readIncomingTag(), "MT3;abc");
    EXPECT_EQ(TestRequestContext::valueOf(request.requestHeaders, "Cookie"), "qvAdkTag=MT3_abc");
    // Set back because the flag outlives this test. The checks above don't stop the test on
    // failure, so this line is still reached.
    technology::ws::setDebugFlag(table, "debugSuppressWebRequestHeaderModificationNative", false);
}

// The bad number throws from the constructor, but only when the state names this agent. With
// another id the same text is harmless and the depth is 0.
TEST(RequestStateHeaderTest, MalformedDepthOfThisAgentIsAnError) {
    TestRequestContext request;
    request.requestHeaders.emplace_back("X-corvaLine-RequestState", "agentId=0x00001a2b&pathDepth=2x");
    EXPECT_THROW(static_cast<void>(RequestStateHeader(agentId, &request)), boost::bad_lexical_cast);
    request.requestHeaders.back().second = "agentId=0x00001a2c&pathDepth=2x";
    EXPECT_EQ(RequestStateHeader(agentId, &request).getPathDepth(), 0);
}

// The number must follow "MT" directly and end at ";", "_" or the end of the text. No digits,
// other characters after them, another prefix or a number too large for int32 all give 0.
TEST(RequestStateHeaderTest, MobileTagsNameTheirServer) {
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"MT3;abc", 3}, {"MT12_x", 12},        {"MT7", 7}, {"MT_abc", 0}, {"FW4;3", 0},
        {"MT3x;a", 0},  {"MT99999999999;", 0}, {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(technology::ws::getServerIdFromMobileTag(c.first), c.second) << c.first;
    }
}

}  // namespace
