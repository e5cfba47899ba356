/*
 * Checks how a response's compression is decided and how Content-Encoding and Vary are rewritten
 * to match. Types and flags of parent requests are merged in with updateFrom, initialize then
 * decides from them, the response header and the caller's flag, and adaptResponseHeaders carries
 * the decision into the headers; the calls need this order. The last test also switches on the
 * process-wide debug mask and has to switch it off again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRequestContext.h"
#include "technology/ws/CompressionHandler.h"
#include "technology/ws/DumbConditionalLog.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "testsupport/RecordingLog.h"

namespace {

using technology::ws::CompressionHandler;
using technologytest::TestRequestContext;

// Differs from an empty string: a Vary of accept-encoding alone becomes an empty header when the
// body is inflated, not a missing one.
const char absent[] = "<absent>";

struct CompressionCase {
    std::string name;
    std::string contentEncoding;  // "<absent>": no header
    std::string vary;             // "<absent>": no header
    std::string parentCompressType;
    bool compressInjectedResponse;
    // Expected:
    bool compressedInput, compressedOutput, gzip, deflate;
    // compressType may stay gzip though nothing is compressed, as in the case where the parent has
    // gzip but compressing is off; compressedOutput is what tells.
    std::string compressType, contentEncodingAfter, varyAfter;
};

TEST(CompressionHandlerTest, DecisionAndHeadersFollowTheTable) {
    // The five booleans are the flag passed in, then compressed input, compressed output, gzip and
    // deflate. Inflating drops Content-Encoding and takes Accept-Encoding out of Vary in upper or
    // lower case; the other pieces are joined again with a comma and a blank, so "Origin,,Cookie"
    // becomes "Origin, , Cookie". A type from the parent compresses a plain body and adds
    // Accept-Encoding to Vary unless it is there already or Vary is a star.
    const std::vector<CompressionCase> cases = {
        {"gzip kept", "gzip", "Accept-Encoding, Cookie", "", true, true, true, true, false, "gzip", "gzip",
         "Accept-Encoding, Cookie"},
        {"gzip inflated", "gzip", "Accept-Encoding, Cookie", "", false, true, false, true, false, "", absent, "Cookie"},
        {"vary lower case", "gzip", "accept-encoding", "", false, true, false, true, false, "", absent, ""},
        {"vary empty piece", "gzip", "Origin,,Cookie", "", false, true, false, true, false, "", absent,
         "Origin, , Cookie"},
        {"no vary", "gzip", absent, "", false, true, false, true, false, "", absent, absent},
        {"x-gzip", "x-gzip", absent, "", true, true, true, true, false, "x-gzip", "x-gzip", absent},
        {"upper case", "GZIP", absent, "", true, true, true, true, false, "GZIP", "GZIP", absent},
        {"both", "gzip, deflate", absent, "", true, true, true, true, true, "gzip, deflate", "gzip, deflate", absent},
        {"deflate", "deflate", absent, "", false, true, false, false, true, "", absent, absent},
        {"nothing to decide", absent, "Cookie", "", true, false, false, false, false, "", absent, "Cookie"},
        {"parent gzip, vary added", absent, "Cookie", "gzip", true, false, true, true, false, "gzip", "gzip",
         "Cookie, Accept-Encoding"},
        {"parent gzip, vary star", absent, "*", "gzip", true, false, true, true, false, "gzip", "gzip", "*"},
        {"parent gzip, vary has it", absent, "accept-encoding, Cookie", "gzip", true, false, true, true, false, "gzip",
         "gzip", "accept-encoding, Cookie"},
        {"parent gzip, no vary", absent, absent, "gzip", true, false, true, true, false, "gzip", "gzip",
         "Accept-Encoding"},
        {"parent gzip, not compressing", absent, "Cookie", "gzip", false, false, false, false, false, "gzip", absent,
         "Cookie"},
        // Sound form: a body we cannot inflate keeps its headers.
        {"brotli", "br", "Accept-Encoding", "", false, true, true, false, false, "", "br", "Accept-Encoding"},
        {"zstd", "zstd", absent, "", true, true, true, false, false, "", "zstd", absent},
    };
    for (const CompressionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestRequestContext parent;
        TestRequestContext context;
        context.parent = &parent;
        if (c.contentEncoding != absent) context.responseHeaders.emplace_back("Content-Encoding", c.contentEncoding);
        if (c.vary != absent) context.responseHeaders.emplace_back("Vary", c.vary);
        parent.getCompressionHandler()->setCompressType(c.parentCompressType);
        CompressionHandler& handler = *context.getCompressionHandler();
        // Goes from the nearest parent outwards; since a later updateFrom replaces the type, the
        // farthest parent's type wins.
        for (auto* p = context.getParentRequestContext(); p != nullptr; p = p->getParentRequestContext()) {
            handler.updateFrom(*p->getCompressionHandler());
        }
        handler.initialize(c.compressInjectedResponse);
        handler.adaptResponseHeaders();
        EXPECT_EQ(handler.isCompressedInput(), c.compressedInput);
        EXPECT_EQ(handler.isCompressedOutput(), c.compressedOutput);
        EXPECT_EQ(handler.useGzip(), c.gzip);
        EXPECT_EQ(handler.useDeflate(), c.deflate);
        EXPECT_EQ(handler.getCompressType(), c.compressType);
        EXPECT_EQ(TestRequestContext::valueOf(context.responseHeaders, "Content-Encoding"), c.contentEncodingAfter);
        EXPECT_EQ(TestRequestContext::valueOf(context.responseHeaders, "Vary"), c.varyAfter);
        // Goes by case name: a further encoding that cannot be inflated has to be added here, and
        // renaming these two breaks the check.
        EXPECT_EQ(handler.isInjectable(), c.name != "brotli" && c.name != "zstd");
    }
}

TEST(CompressionHandlerTest, UpdateFromTakesTheFarthestTypeAndKeepsFlags) {
    TestRequestContext near, far, context;
    near.getCompressionHandler()->setCompressType("deflate");
    near.getCompressionHandler()->setAcceptEncodingRemoved(true);
    far.getCompressionHandler()->setCompressType("gzip");
    far.getCompressionHandler()->setInputCompressedWithoutHeader(true);
    CompressionHandler& handler = *context.getCompressionHandler();
    handler.updateFrom(*near.getCompressionHandler());
    handler.updateFrom(*far.getCompressionHandler());
    // A handler with nothing set must clear neither type nor flags. The temporary context lives to
    // the end of this statement.
    handler.updateFrom(TestRequestContext().getCompressionHandler()[0]);
    EXPECT_EQ(handler.getCompressType(), "gzip");
    EXPECT_TRUE(handler.isAcceptEncodingRemoved());
    EXPECT_TRUE(handler.isInputCompressedWithoutHeader());
    // Compressed without header and not to be compressed: inflated, no header set.
    handler.initialize(false);
    EXPECT_TRUE(handler.isCompressedInput());
    EXPECT_FALSE(handler.isCompressedOutput());
    // With no header to read, gzip comes from the merged type, which initialize then clears
    // because the output is plain.
    EXPECT_TRUE(handler.useGzip());
    EXPECT_EQ(handler.getCompressType(), "");
}

TEST(CompressionHandlerTest, DebugLineShowsTheEarlierType) {
    technology::ws::debugCategoryMask.store(1);
    testsupport::RecordingLog agentLog(util::Log::LOG_FINEST);
    technology::ws::DumbConditionalLog webserverLog(&agentLog);
    TestRequestContext context(&webserverLog);
    context.responseHeaders = {{"Content-Encoding", "gzip"}};
    CompressionHandler& handler = *context.getCompressionHandler();
    // Unlike the header's gzip, so the debug line proves that it reports the type from before
    // initialize, which then takes the header's.
    handler.setCompressType("deflate");
    handler.setAcceptEncodingRemoved(true);
    handler.initialize(true);
    // Reset at once, because the mask is shared by the whole process and would let later tests
    // log.
    technology::ws::debugCategoryMask.store(0);
    EXPECT_TRUE(agentLog.contains(
        "TestRequest[/] initialize compression handler: Accept-Encoding header removed, shouldCompressWithThisType: "
        "deflate; Content-Encoding header:'gzip', compressInjectedResponse:true"))
        << agentLog.joined();
    EXPECT_EQ(handler.getCompressType(), "gzip");
}

}  // namespace
