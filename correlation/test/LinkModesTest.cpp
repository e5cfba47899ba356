// The engine in its other link modes: classic-format links in classic-product
// mode and W3C Trace Context headers; engine A's outgoing call starts engine
// B's sub-path, whose SUB_PATH (decoded by the official library) names A.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "SubPathMessageFixture.h"
#include "correlation/Link.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "protocols/messages/subpath.pb.h"
#include "util/HashableString.h"

namespace {

using correlation::HLink;
using correlation::HTessline;
using correlationtest::Engine;
using correlationtest::EngineOptions;

// Runs f with exclusive access to the sub-path, which ends when this function returns. A failed
// ASSERT leaves just this helper: f is not run, and the caller goes on.
template <class F>
void withPath(Engine& engine, HTessline handle, F f) {
    correlation::SubPathAccess access(false);
    correlation::SubPath* path = engine.engine->accessSubPath(handle, access, "test", false);
    ASSERT_NE(nullptr, path);
    f(*path);
}

int32_t tagOf(Engine& engine, HTessline handle) {
    // Stays -1 if the path cannot be accessed, which then fails the comparisons of the caller.
    int32_t tag = -1;
    withPath(engine, handle, [&](correlation::SubPath& p) { tag = p.getKey().tagId; });
    return tag;
}

// Starts the callee's path with the received link, runs one method in it,
// ends it and returns its meta data as the sender hands it over.
protocols::messages::SubPathMetaDataMessage receiveAndSend(Engine& callee, const correlation::LinkStringInput& input) {
    protocols::messages::SubPathMetaDataMessage metaData;
    const HLink received = callee.engine->deserializeLinkFromString(input, correlation::LinkOperations::LINK_TABLE);
    EXPECT_NE(0u, received);
    const HTessline handle = callee.start(received);
    EXPECT_NE(0u, handle);
    // Without a path the remaining calls have nothing to work on, so the empty meta data is
    // returned and the caller's field checks fail as well.
    if (handle == 0) return metaData;
    // The same parameter serves for entry and exit. The call gives the path a method node, so that
    // there is something to send.
    const correlation::Correlation::MethodNodeParameter method{1, 0x77, 0, -1, -1, -1};
    EXPECT_TRUE(callee.engine->methodEnter(handle, method, false));
    EXPECT_TRUE(callee.engine->methodExit(handle, method));
    EXPECT_TRUE(callee.engine->endPath(handle, -1, false));
    agent::communication::MessageAllocator allocator(1 << 20);
    correlationtest::RecordingVisitor visitor(allocator);
    callee.engine->sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    EXPECT_EQ(1u, visitor.messages.size());
    // The meta data is copied out of the recorded message here, before the second sending round
    // and before visitor and allocator go out of scope.
    if (!visitor.messages.empty()) metaData = visitor.messages[0].message.metadata();
    callee.engine->sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    return metaData;
}

TEST(LinkModesTest, ClassicModeLinksCarryTheCallerAndTheEntryPoint) {
    EngineOptions options;
    options.classicMode = true;
    // Two different agent ids, 4097 and 8194 in decimal, so that the callee's parent fields can be
    // seen to come from the link and not from its own engine.
    options.agentId = 0x1001;
    Engine caller(options);
    options.agentId = 0x2002;
    Engine callee(options);

    const HTessline callerPath = caller.start();
    const int32_t callerTag = tagOf(caller, callerPath);
    util::HashableString text;
    correlation::LinkSerializeRequest request;
    request.string = &text;
    ASSERT_TRUE(caller.engine->createAddSerializeLink(callerPath, false, 1, -1, -1, &request));
    // The fields are cluster, agent, tag and link id, then the agent and tag of the entry point.
    // The caller's path has no parent, so it is its own entry point and its agent and tag appear
    // twice.
    EXPECT_EQ("FW1;77;4097;" + std::to_string(callerTag) + ";0;4097;" + std::to_string(callerTag) + ";3", text.text());

    correlation::LinkStringInput input;
    input.first = text.text().c_str();
    const auto metaData = receiveAndSend(callee, input);
    EXPECT_EQ(0x1001u, metaData.parentagentid());
    EXPECT_EQ(callerTag, metaData.parenttagid());
    EXPECT_EQ(0, metaData.parentlinkid());
    EXPECT_EQ(0x1001u, metaData.entryagentid());
    EXPECT_EQ(callerTag, metaData.entrytagid());

    // An untraced path's link is a classic tag in its ignored mode.
    util::HashableString ignored;
    ASSERT_TRUE(caller.engine->linkToString(correlation::IGNORED_LINK, ignored));
    // Compared with the traced link, the agent ids stay, both tags are 0 and the last field is 5
    // instead of 3.
    EXPECT_EQ("FW1;77;4097;0;0;4097;0;5", ignored.text());
    ASSERT_TRUE(caller.engine->endPath(callerPath, -1, false));
    caller.releaseFinished();
}

TEST(LinkModesTest, TraceContextHeadersOfEngineAStartEngineBsPath) {
    EngineOptions options;
    options.agentId = 0x1001;
    Engine caller(options);
    options.agentId = 0x2002;
    Engine callee(options);
    // The flag is set after the engine was built, so a reload has to follow it. The callee gets no
    // such flag and still reads the headers.
    caller.flags.setBoolFlag("debugEnableTraceContextLinkNative", true, false, 0);
    caller.engine->reloadConfiguration();

    // A received traceparent goes on with the caller's own parent id.
    correlation::OptionalPathData optional;
    optional.hasLinkText = true;
    optional.linkText.traceContext = true;
    // A traceparent consists of the version, a trace id of 32 hex digits, a parent id of 16 and
    // the flags, where 01 means sampled.
    optional.linkText.first = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
    optional.linkText.second = "vendor=7";
    // With this set, a header that fails to parse would still start a path. The handle check below
    // therefore doesn't prove that the header was read; the trace id in the outgoing header does.
    optional.linkText.rootPathOnFailure = true;
    const HTessline callerPath = caller.engine->startPathInternal(1, -1, 0, correlation::ExternalPathData(), &optional);
    ASSERT_NE(0u, callerPath);
    const int32_t callerTag = tagOf(caller, callerPath);

    util::HashableString traceParent;
    util::HashableString traceState;
    correlation::LinkSerializeRequest request;
    request.traceParent = &traceParent;
    request.traceState = &traceState;
    ASSERT_TRUE(caller.engine->createAddSerializeLink(callerPath, false, 1, -1, -1, &request));
    // Sixteen hex digits and the terminating zero.
    char parentId[17];
    // The parent id has the agent id in its upper half and the tag in its lower half: tag 5 gives
    // 0000100100000005. The cast to uint32_t keeps a negative tag from being sign-extended over
    // the agent id.
    std::snprintf(parentId, sizeof parentId, "%016llx",
                  static_cast<unsigned long long>((0x1001ULL << 32) | static_cast<uint32_t>(callerTag)));
    // Trace id and flags are those received; the parent id is replaced.
    EXPECT_EQ(std::string("00-0af7651916cd43dd8448eb211c80319c-") + parentId + "-01", traceParent.text());
    // A position of 0 means that the state begins with the engine's own entry, which names cluster
    // 77, server 3 and agent 4097. The received entry follows it and ends the text; its nine
    // characters include the comma.
    EXPECT_EQ(0u, traceState.text().find("qv=FW2;77;3;4097;")) << traceState.text();
    EXPECT_EQ(",vendor=7", traceState.text().substr(traceState.text().size() - 9));

    correlation::LinkStringInput input;
    input.traceContext = true;
    input.first = traceParent.text().c_str();
    input.second = traceState.text().c_str();
    const auto metaData = receiveAndSend(callee, input);
    EXPECT_EQ(0x1001u, metaData.parentagentid());
    EXPECT_EQ(callerTag, metaData.parenttagid());
    EXPECT_EQ(0, metaData.parentlinkid());
    ASSERT_TRUE(caller.engine->endPath(callerPath, -1, false));
    caller.releaseFinished();
}

}  // namespace
