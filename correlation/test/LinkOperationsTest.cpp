// The engine's link calls: links of outgoing calls become link nodes and
// travel as text or bytes to another engine, whose sub-path takes them as
// parent; received links nobody takes are purged.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "SubPathMessageFixture.h"
#include "correlation/Link.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "correlation/detail/CoarseClock.h"
#include "correlation/detail/LinkTable.h"
#include "correlation/detail/SubPathMetaDataMessageEncoder.h"
#include "correlation/linking/CustomLink.h"
#include "correlation/linking/ForeignLink.h"
#include "correlation/linking/VemorLink.h"
#include "protocols/messages/subpath.pb.h"
#include "protostream/ProtobufOutputStream.h"
#include "protostream/protocols/messages/subpath.proto.h"
#include "util/HashableString.h"

namespace {

using correlation::Correlation;
using correlation::HLink;
using correlation::HTessline;
using correlation::Link;
using correlation::PathStatistics;
using correlationtest::CountedLink;
using correlationtest::Engine;
using correlationtest::EngineOptions;
using correlationtest::nodeFields;
using correlationtest::parentFields;

constexpr correlation::HLink IGNORED = correlation::IGNORED_LINK;

// Parses with tenant 7 and cluster 77, which the engines' links carry too. A text naming another
// cluster would come back as a foreign link without agent or tag.
std::unique_ptr<Link> linkParseText(const std::string& text) {
    correlation::LinkTextInput input;
    input.link = text.c_str();
    return std::unique_ptr<Link>(Link::fromString(false, 7, 77, input));
}

// A failed conversion is recorded without stopping the test, so the returned text should be used
// for handles that are meant to be valid.
std::string textOf(Engine& engine, HLink link) {
    util::HashableString out("", 0);
    EXPECT_TRUE(engine.engine->linkToString(link, out));
    return out.text();
}

HLink parseInto(Engine& engine, const char* text, int mode = correlation::LinkOperations::LINK_TABLE) {
    correlation::LinkStringInput input;
    input.first = text;
    return engine.engine->deserializeLinkFromString(input, mode);
}

// length is the size of the whole buffer, including the bytes before start, and not what remains
// after it.
HLink parseBytesInto(Engine& engine, const uint8_t* data, int32_t length, int32_t start = 0) {
    correlation::LinkBlobInput input;
    input.data = data;
    input.length = length;
    input.start = start;
    return engine.engine->deserializeLinkFromBlob(input, correlation::LinkOperations::LINK_TABLE);
}

// Runs f on the started sub-path behind the handle, with exclusive access.
template <class F>
void linkWithPath(Engine& engine, HTessline handle, F f) {
    // The access ends with this function, so pointers that f gets from the sub-path must not be
    // kept. If the handle names no path, f is skipped and the calling test continues.
    correlation::SubPathAccess access(false);
    correlation::SubPath* path = engine.engine->accessSubPath(handle, access, "test", false);
    ASSERT_NE(nullptr, path);
    f(*path);
}

// Counts accesses through invalid path handles since the engine started, so tests compare it
// before and after a call.
uint32_t linkInvalidAccesses(Engine& e) {
    return e.state.getStatistics()->words[PathStatistics::WARNING_PATH_HANDLE_NOT_VALID];
}

TEST(LinkOperations, aCreatedLinkCarriesThePathAndLeavesTheTableWhenAdded) {
    Engine engine;
    const HTessline path = engine.start();
    const HLink first = engine.engine->createLink(path);
    const HLink second = engine.engine->createLink(path);
    ASSERT_NE(0u, first);
    EXPECT_EQ(2u, engine.engine->getLinks().countLinks());

    int32_t tagId = -1;
    linkWithPath(engine, path, [&](correlation::SubPath& p) { tagId = p.getKey().tagId; });
    for (HLink link : {first, second}) {
        std::unique_ptr<Link> parsed = linkParseText(textOf(engine, link));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(2, parsed->getVersion());
        EXPECT_EQ(42, parsed->getAgentId());
        EXPECT_EQ(3, parsed->getServerId());
        EXPECT_EQ(link == first ? 0 : 1, parsed->getLinkId()) << "the sub-path's link counter";
        // The tag sits above the low 16 bits and the link id within them. The shift binds tighter
        // than the or: tag 5 with link id 1 gives 5 * 65536 + 1 = 327681.
        EXPECT_EQ(tagId << 16 | parsed->getLinkId(), parsed->getLinkIdOfTag());
    }
    // An explicit link id replaces the counter's. 50000 is above 32767, so it would turn negative
    // if the low half were read as a signed 16-bit value. This third link stays in the table too.
    EXPECT_EQ(50000, linkParseText(textOf(engine, engine.engine->createLink(path, 50000)))->getLinkId());

    EXPECT_TRUE(engine.engine->addLink(path, true, 12, -1, first));
    EXPECT_EQ(2u, engine.engine->getLinks().countLinks()) << "the added link left the table";
    // The handle lost its meaning when the link was added, so using it again fails and leaves the
    // node count checked below at one.
    EXPECT_FALSE(engine.engine->addLink(path, false, 12, -1, first));
    EXPECT_TRUE(engine.log.contains("exists but HLink(")) << engine.log.joined();
    linkWithPath(engine, path, [&](correlation::SubPath& p) {
        EXPECT_EQ(1u, p.getNodeCount());
        EXPECT_EQ(nullptr, p.getCurrentNode()) << "a link node does not become the current node";
    });

    // Ending the path gives the links it did not add back: the table is empty.
    ASSERT_TRUE(engine.engine->endPath(path, -1, false));
    engine.releaseFinished();
    EXPECT_EQ(0u, engine.engine->getLinks().countLinks());
}

TEST(LinkOperations, handlesThatNameNoLinkOrPath) {
    Engine engine;
    const HTessline path = engine.start();
    // Adding the link takes it out of the table, which turns the handle into one that was valid
    // once but names nothing now.
    const HLink stale = engine.engine->createLink(path);
    ASSERT_TRUE(engine.engine->addLink(path, false, 1, -1, stale));

    // The starting text shows the difference between the two failures: handle 0 leaves the output
    // untouched, while a stale handle clears both text and CCSID.
    util::HashableString out("kept", 367);
    EXPECT_FALSE(engine.engine->linkToString(0, out));
    EXPECT_EQ("kept", out.text());
    EXPECT_FALSE(engine.engine->linkToString(stale, out));
    EXPECT_EQ("", out.text());
    EXPECT_EQ(0, out.getCcsid());
    EXPECT_TRUE(engine.log.contains("linkToString: HLink(")) << engine.log.joined();

    // The ignored link: a fresh link of an untraced path, in both forms.
    const std::string ignoredText = textOf(engine, IGNORED);
    EXPECT_TRUE(linkParseText(ignoredText)->isIgnored()) << ignoredText;
    // Starts at -1 so that a length written by the call can be recognised. 28 bytes are seven
    // 32-bit words.
    int32_t length = -1;
    std::unique_ptr<uint8_t[]> bytes(engine.engine->linkToBlob(IGNORED, length));
    ASSERT_EQ(28, length);
    // A received ignored link comes back as the one constant handle, so there is no table entry
    // behind it to release.
    EXPECT_EQ(IGNORED, parseBytesInto(engine, bytes.get(), length)) << "a received ignored link";
    EXPECT_EQ(nullptr, engine.engine->linkToBlob(stale, length));
    EXPECT_EQ(0, length);
    EXPECT_TRUE(engine.log.contains("access not valid,  might be already deleted")) << engine.log.joined();

    EXPECT_EQ(0u, engine.engine->duplicateLink(stale));
    // An ignored path gives the ignored handle, whereas the unknown path below gives 0 and counts
    // as an invalid access.
    EXPECT_EQ(IGNORED, engine.engine->createLink(correlation::ignoredPathHandle(4)));
    const uint32_t before = linkInvalidAccesses(engine);
    EXPECT_EQ(0u, engine.engine->createLink(0x123400000005ULL));
    EXPECT_EQ(before + 1, linkInvalidAccesses(engine));
    EXPECT_TRUE(engine.log.contains("createLink: HTessline(0x0000123400000005) access not valid"));

    // addLink on a stale path deletes the link it was given.
    const HLink orphan = parseInto(engine, "FW2;77;3;5;9;1;7");
    ASSERT_NE(0u, orphan);
    // The failed call still consumes the link, so the caller must not use or release the handle
    // afterwards.
    EXPECT_FALSE(engine.engine->addLink(0x123400000005ULL, false, 3, -1, orphan));
    EXPECT_EQ(0u, engine.engine->getLinks().countLinks());
    EXPECT_FALSE(engine.engine->addLink(0, false, 3, -1, 0));
    // Adding the ignored link to a valid path counts as success, so callers need no special case
    // for it.
    EXPECT_TRUE(engine.engine->addLink(path, false, 3, -1, IGNORED));
    ASSERT_TRUE(engine.engine->endPath(path, -1, false));
    engine.releaseFinished();
}

TEST(LinkOperations, createAddSerializeWritesTheRequestedFormsAndAddsTheNode) {
    Engine engine;
    const HTessline path = engine.start();
    util::HashableString text("", 0);
    int32_t length = 0;
    correlation::LinkSerializeRequest request;
    // The pointers set in the request choose the forms: string asks for the text, blobLength for
    // the bytes.
    request.string = &text;
    request.blobLength = &length;
    ASSERT_TRUE(engine.engine->createAddSerializeLink(path, false, 7, -1, -1, &request));
    // The bytes come back in the request and belong to the caller, so they are taken over right
    // after the call.
    std::unique_ptr<uint8_t[]> bytes(request.blob);
    EXPECT_EQ(367, text.getCcsid());
    std::unique_ptr<Link> fromText = linkParseText(text.text());
    ASSERT_TRUE(fromText);
    ASSERT_EQ(28, length);
    std::unique_ptr<Link> fromBytes(Link::fromBlob(false, 7, 77, bytes.get(), length));
    // Equal hashes show that both forms describe the same link and not two created one after the
    // other.
    EXPECT_EQ(fromText->getHash(), fromBytes->getHash());
    // Without a request nothing is serialised, but the link node is still added, which makes two
    // nodes for the two calls.
    EXPECT_TRUE(engine.engine->createAddSerializeLink(path, true, 7, -1, -1, nullptr));
    linkWithPath(engine, path, [](correlation::SubPath& p) { EXPECT_EQ(2u, p.getNodeCount()); });
    EXPECT_EQ(0u, engine.engine->getLinks().countLinks());

    // An ignored path serialises an ignored link; a stale one nothing.
    util::HashableString ignored("", 0);
    correlation::LinkSerializeRequest ignoredRequest;
    ignoredRequest.string = &ignored;
    // Success here means that an ignored link was written, so the callee can learn that the caller
    // isn't traced. A stale path returns false instead.
    EXPECT_TRUE(
        engine.engine->createAddSerializeLink(correlation::ignoredPathHandle(3), false, 7, -1, -1, &ignoredRequest));
    EXPECT_TRUE(linkParseText(ignored.text())->isIgnored());
    EXPECT_FALSE(engine.engine->createAddSerializeLink(0x123400000005ULL, false, 7, -1, -1, &ignoredRequest));
    ASSERT_TRUE(engine.engine->endPath(path, -1, false));
    engine.releaseFinished();
}

TEST(LinkOperations, aLinkOfEngineAStartsEngineBsSubPathAsItsParent) {
    EngineOptions callerOptions;
    callerOptions.agentId = 0x1001;
    Engine caller(callerOptions);
    EngineOptions calleeOptions;
    calleeOptions.agentId = 0x2002;
    Engine callee(calleeOptions);
    // Differs from the caller's server id 3, so that the 3 expected in the sub-path's key below
    // must have come with the link.
    callee.agentState.serverId = 9;

    const HTessline callerPath = caller.start();
    int32_t callerTag = -1;
    linkWithPath(caller, callerPath, [&](correlation::SubPath& p) { callerTag = p.getKey().tagId; });
    // Both rounds create their link on the same caller path. Its counter gives link id 0 to the
    // text round and 1 to the bytes round, which the checks below rely on.
    for (bool asBytes : {false, true}) {
        SCOPED_TRACE(asBytes ? "bytes" : "text");
        util::HashableString text("", 0);
        int32_t length = 0;
        correlation::LinkSerializeRequest request;
        if (asBytes) {
            request.blobLength = &length;
        } else {
            request.string = &text;
        }
        ASSERT_TRUE(caller.engine->createAddSerializeLink(callerPath, false, 1, -1, -1, &request));
        std::unique_ptr<uint8_t[]> bytes(request.blob);

        const HLink received =
            asBytes ? parseBytesInto(callee, bytes.get(), length) : parseInto(callee, text.text().c_str());
        ASSERT_NE(0u, received);
        // Starting the path with the received handle moves the link out of the callee's table and
        // into the sub-path, where it is found as the incoming link.
        const HTessline calleePath = callee.start(received);
        ASSERT_NE(0u, calleePath);
        EXPECT_EQ(0u, callee.engine->getLinks().countLinks()) << "the sub-path took the link";
        linkWithPath(callee, calleePath, [&](correlation::SubPath& p) {
            const Link* parent = p.getIncomingLink();
            ASSERT_NE(nullptr, parent);
            EXPECT_EQ(0x1001, parent->getAgentId());
            EXPECT_EQ(callerTag << 16 | (asBytes ? 1 : 0), parent->getLinkIdOfTag());
            EXPECT_EQ(asBytes ? 1 : 0, parent->getLinkId());
            EXPECT_EQ(3, p.getKey().serverId) << "the caller's server, named by the link";
            EXPECT_EQ(0x2002, p.getKey().agentId);
            EXPECT_FALSE(p.isRoot());
            // The state bit must be clear because the link names agent 0x1001 while the callee is
            // 0x2002.
            EXPECT_EQ(0u, p.getState() & correlation::SubPath::LINK_FROM_THIS_AGENT);
            // The called method, so that the sub-path has a node to send.
            correlation::Node* method = callee.engine->takeNode();
            method->setType(correlation::Node::Method);
            method->setSerialNo(1);
            method->setEntryTime(0);
            p.addMethodNode(*callee.engine, *method);
            correlation::Node* parentNode = nullptr;
            correlation::Node* left = p.popNode(*callee.engine, parentNode, 1, false);
            ASSERT_EQ(method, left);
            left->calculateNodeData(*callee.engine, parentNode, 1000, -1);
            left->setExited(true);
        });
        // Runs after linkWithPath has returned, so the exclusive access to the sub-path is already
        // released.
        ASSERT_TRUE(callee.engine->endPath(calleePath, -1, false));
        // B's sub-path message as the sender hands it over names A's path as its parent.
        agent::communication::MessageAllocator allocator(1 << 20);
        // Each round has a fresh visitor, so a path from the first round that was sent again would
        // show up as a second message.
        correlationtest::RecordingVisitor visitor(allocator);
        callee.engine->sendPaths(allocator, visitor, correlation::SendState::FINISHED);
        ASSERT_EQ(1u, visitor.messages.size());
        const protocols::messages::SubPathMetaDataMessage& metaData = visitor.messages[0].message.metadata();
        EXPECT_EQ(0x1001u, metaData.parentagentid());
        EXPECT_EQ(callerTag, metaData.parenttagid());
        EXPECT_EQ(asBytes ? 1 : 0, metaData.parentlinkid());
        EXPECT_FALSE(metaData.has_parentcustomtag());
        callee.engine->sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    }
    ASSERT_TRUE(caller.engine->endPath(callerPath, -1, false));
    caller.releaseFinished();
    // The nodes taken by hand in both rounds must be back with the callee's engine, otherwise this
    // count would not be zero.
    EXPECT_EQ(0u, callee.engine->getNodeCount());
}

TEST(LinkOperations, linksWriteTheirParentAndNodeFields) {
    Engine engine;
    const HTessline handle = engine.start();
    linkWithPath(engine, handle, [&](correlation::SubPath& path) {
        // Version 2 to 4: agent, tag and the whole link word (negative: ignored bit).
        for (const char* text :
             {"FW2;77;3;-5;9;-2147483644;7", "FW3;77;3;5;9;4;7;1", "FW4;77;3;5;9;4;7;1;03a8;1h014142"}) {
            SCOPED_TRACE(text);
            std::unique_ptr<Link> link = linkParseText(text);
            ASSERT_TRUE(link);
            const auto metaData = parentFields(engine, path, *link);
            EXPECT_EQ(static_cast<uint32_t>(link->getAgentId()), metaData.parentagentid());
            EXPECT_EQ(9, metaData.parenttagid());
            EXPECT_EQ(link->getLinkId(), metaData.parentlinkid());
            EXPECT_FALSE(metaData.has_parentcustomtag()) << "the version 4 payload is not encoded";
            const auto node = nodeFields(engine, path, *link);
            EXPECT_EQ(link->getLinkId(), node.linkid());
            EXPECT_FALSE(node.has_customtag());
        }
        // The zero byte in the middle shows that the tag is handled by its length; read as a C
        // string it would end after the A. The expected strings need their explicit length of 3
        // for the same reason.
        const uint8_t tag[] = {0x41, 0x00, 0x42};
        std::unique_ptr<Link> custom(correlation::CustomLink::fromBlob(1, tag, 3));
        const auto customParent = parentFields(engine, path, *custom);
        EXPECT_EQ(std::string("A\0B", 3), customParent.parentcustomtag());
        EXPECT_EQ(1, customParent.parentcustomtagtype());
        // A custom link names no agent, so the field must be absent and not merely 0.
        EXPECT_FALSE(customParent.has_parentagentid());
        const auto customNode = nodeFields(engine, path, *custom);
        EXPECT_EQ(std::string("A\0B", 3), customNode.customtag());
        EXPECT_EQ(1, customNode.customtagtype());
        EXPECT_FALSE(customNode.has_linkid());

        // Text and binary foreign tags go to separate fields, and the text takes its CCSID along.
        // For either kind the other field must stay unset.
        std::unique_ptr<Link> text(correlation::ForeignLink::fromString("vendor", 1209));
        const auto textParent = parentFields(engine, path, *text);
        EXPECT_EQ(1209, textParent.foreigntagstring().ccsid());
        EXPECT_EQ("vendor", textParent.foreigntagstring().value());
        EXPECT_FALSE(textParent.has_foreigntagbytes());
        std::unique_ptr<Link> binary(correlation::ForeignLink::fromBlob(tag, 3));
        const auto binaryParent = parentFields(engine, path, *binary);
        EXPECT_EQ(std::string("A\0B", 3), binaryParent.foreigntagbytes());
        EXPECT_FALSE(binaryParent.has_foreigntagstring());
        // A size of 0 proves that no field at all is set, without naming them one by one.
        EXPECT_EQ(0u, nodeFields(engine, path, *binary).ByteSizeLong()) << "a foreign link writes no node fields";
    });
    ASSERT_TRUE(engine.engine->endPath(handle, -1, false));
    engine.releaseFinished();
}

TEST(LinkOperations, receivedLinksByKindModeAndFailure) {
    Engine engine;
    // Text: a link of another cluster or vendor is foreign; the thread-local
    // mode keeps it on the thread, where duplicate and server id find it.
    const HLink foreign = parseInto(engine, "FW2;12;3;5;9;1;7", correlation::LinkOperations::LINK_THREAD_LOCAL);
    ASSERT_NE(0u, foreign);
    EXPECT_EQ(0u, engine.engine->getLinks().countLinks());
    EXPECT_EQ("FW2;12;3;5;9;1;7", textOf(engine, foreign));
    EXPECT_EQ(0, engine.engine->getServerId(0, foreign));
    // The copy goes into the table under a handle of its own, even though the original is held by
    // the thread.
    const HLink copy = engine.engine->duplicateLink(foreign);
    ASSERT_NE(0u, copy);
    EXPECT_NE(foreign, copy);
    EXPECT_EQ(1u, engine.engine->getLinks().countLinks());
    EXPECT_EQ(3, engine.engine->getServerId(0, parseInto(engine, "FW2;77;3;5;9;1;7")));

    // Bytes from a start position; custom tags.
    const uint8_t framed[] = {0xEE, 0xEE, 0, 0, 0, 2, 0, 0, 0, 5, 0,  0, 0, 9, 0,
                              0,    0,    1, 0, 0, 0, 3, 0, 0, 0, 77, 0, 0, 0, 7};
    // Skips the two 0xEE bytes in front: 30 bytes less 2 leave the 28 of a version 2 link.
    const HLink fromBytes = parseBytesInto(engine, framed, sizeof framed, 2);
    ASSERT_NE(0u, fromBytes);
    EXPECT_EQ("FW2;77;3;5;9;1;7", textOf(engine, fromBytes));
    // With customLink set, the bytes are taken as they are and not searched for a version. The two
    // 0xEE bytes become the tag, whose text form is hex.
    correlation::LinkBlobInput tag;
    tag.data = framed;
    tag.length = 2;
    tag.customLink = true;
    tag.customLinkType = 1;
    EXPECT_EQ("eeee",
              textOf(engine, engine.engine->deserializeLinkFromBlob(tag, correlation::LinkOperations::LINK_TABLE)));

    // Wrong positions are refused before any read.
    for (int32_t start : {static_cast<int32_t>(sizeof framed), 31, -1, INT32_MIN}) {
        engine.log.clear();
        EXPECT_EQ(0u, parseBytesInto(engine, framed, sizeof framed, start)) << start;
        EXPECT_TRUE(engine.log.contains("Wrong parameters used for deserializeLinkFromBlob")) << start;
    }
    EXPECT_EQ(0u, parseBytesInto(engine, nullptr, 10));
    EXPECT_EQ(0u, parseInto(engine, ""));
    EXPECT_TRUE(engine.log.contains("Empty string(s) used for deserializeLinkFromString"));

    // Failures: the first of ten minutes is reported, with the peer's text escaped.
    engine.log.clear();
    // The first text fails on the characters after the tenant, the second on its server id 0. Both
    // return no link, but a single report is expected, and it shows the first.
    EXPECT_EQ(0u, parseInto(engine, "FW2;77;3;5;9;1;7\x1b[2J"));
    EXPECT_EQ(0u, parseInto(engine, "FW2;77;0;5;9;1;7"));
    EXPECT_EQ(1u, engine.log.count("deserializeLinkFromString failed 1 time(s). Last API-Call: "))
        << engine.log.joined();
    EXPECT_TRUE(engine.log.contains("Link(FW2;77;3;5;9;1;7\\x1b[2J) : FW2;77;3;5;9;1;7\\x1b[2J"))
        << engine.log.joined();
    EXPECT_FALSE(engine.log.contains("\x1b"));
    // The byte form of the second text above: agent 5, tag 9, link id 1, server 0, cluster 77 and
    // tenant 7.
    const uint8_t badVersionTwo[28] = {0, 0, 0, 2, 0, 0, 0, 5, 0, 0,  0, 9, 0, 0,
                                       0, 1, 0, 0, 0, 0, 0, 0, 0, 77, 0, 0, 0, 7};
    EXPECT_EQ(0u, parseBytesInto(engine, badVersionTwo, 28));
    // The text failures reported just before do not suppress this message, so the two calls limit
    // their reports separately.
    EXPECT_EQ(1u, engine.log.count("deserializeLinkFromBlob failed 1 time(s). Last API-Call: ")) << engine.log.joined();

    // Cluster 666 reports no failures.
    Engine silent;
    silent.agentState.clusterId = 666;
    EXPECT_EQ(0u, parseInto(silent, "FW2;666;0;5;9;1;7"));
    EXPECT_EQ(0u, parseBytesInto(silent, badVersionTwo, 28));
    EXPECT_FALSE(silent.log.contains("failed")) << silent.log.joined();
}

TEST(LinkOperations, pathStartParsesALinkGivenAsTextOrBytes) {
    Engine engine;
    // The same link as in the text case below: agent 5, tag 9, link id 4, server 3, cluster 77 and
    // tenant 7.
    const uint8_t bytes[] = {0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 77, 0, 0, 0, 7};
    struct Case {
        const char* name;
        const char* text;  // null: the bytes
        bool rootPathOnFailure;
        // A foreign link gives a root path even with rootPathOnFailure off, because it was parsed
        // without failure. That flag decides the outcome for the malformed text, between 0 and 2.
        int expected;  // 0 no path, 1 path with parent, 2 root path, 3 ignored handle
    };
    const Case cases[] = {
        {"text", "FW2;77;3;5;9;4;7", false, 1},
        {"bytes", nullptr, false, 1},
        {"ignored", "FW2;77;3;5;9;-2147483644;7", false, 3},
        {"malformed", "FW2;77;0;5;9;4;7", false, 0},
        {"malformed, root on failure", "FW2;77;0;5;9;4;7", true, 2},
        {"foreign", "vendor-tag", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        correlation::OptionalPathData data;
        if (c.text != nullptr) {
            data.hasLinkText = true;
            data.linkText.first = c.text;
            data.linkText.rootPathOnFailure = c.rootPathOnFailure;
        } else {
            data.hasLinkBytes = true;
            data.linkBytes.data = bytes;
            data.linkBytes.length = sizeof bytes;
        }
        const HTessline path = engine.engine->startPathInternal(1, -1, 0, correlation::ExternalPathData(), &data);
        if (c.expected == 0) {
            EXPECT_EQ(0u, path);
            continue;
        }
        // An ignored handle has no sub-path behind it to inspect, so the checks and endPath are
        // left out.
        if (c.expected == 3) {
            EXPECT_TRUE(correlation::isIgnoredPathHandle(path));
            continue;
        }
        ASSERT_NE(0u, path);
        linkWithPath(engine, path, [&](correlation::SubPath& p) {
            EXPECT_EQ(c.expected == 2, p.isRoot());
            if (c.expected == 1) {
                EXPECT_EQ(4, p.getIncomingLink()->getLinkId());
            }
        });
        ASSERT_TRUE(engine.engine->endPath(path, -1, false));
    }
    // Whatever came of the parsed links, whether taken, ignored, foreign or refused, none of them
    // may remain in the table.
    EXPECT_EQ(0u, engine.engine->getLinks().countLinks());
    engine.releaseFinished();
}

TEST(LinkOperations, linksNoPathTookArePurgedAfterTheAgeLimit) {
    Engine engine;
    const uint32_t start = 5000000;
    // The clock is set by hand so that the ages are exact. The two received links are created 1000
    // apart, which lets one purge take the first without the second.
    correlation::setCoarseClock(start);
    const HTessline path = engine.start();
    const HLink pending = engine.engine->createLink(path);  // owned by its path: never purged
    ASSERT_NE(0u, parseInto(engine, "FW2;77;3;5;9;1;7"));
    correlation::setCoarseClock(start + 1000);
    ASSERT_NE(0u, parseInto(engine, "FW2;77;3;5;9;2;7"));
    EXPECT_EQ(3u, engine.engine->getLinks().countLinks());

    correlation::setCoarseClock(start + 120000);
    // An age of exactly 120000 is still within the limit. One tick later the first link is 120001
    // old and goes, while the second is 119001 old and stays.
    EXPECT_EQ(0u, engine.engine->purgeUnownedLinks(120000, false));
    correlation::setCoarseClock(start + 120001);
    EXPECT_EQ(1u, engine.engine->purgeUnownedLinks(120000, false));
    EXPECT_EQ(1u, engine.log.count("Deserialized but not owned Links detected. Deleted 1 Links."))
        << engine.log.joined();
    correlation::setCoarseClock(start + 200000);
    // The second link is now 199000 old and is deleted. The message count stays at 1, because the
    // last report was just 79999 ticks ago.
    EXPECT_EQ(1u, engine.engine->purgeUnownedLinks(120000, false));
    EXPECT_EQ(1u, engine.log.count("Deserialized but not owned Links detected.")) << "once an hour";
    EXPECT_EQ(1u, engine.engine->getLinks().countLinks());
    EXPECT_NE("", textOf(engine, pending));
    ASSERT_TRUE(engine.engine->endPath(path, -1, false));
    engine.releaseFinished();
    // The coarse clock is shared by the whole process, so it is put back to real time for the
    // tests that run afterwards.
    correlation::refreshCoarseClock();
}

// The link table on its own: what a purge takes at the edges of the age limit
// and across the wrap of the coarse clock, and that the table owns its links.
TEST(LinkTable, aPurgeTakesTheUnownedLinksOlderThanTheLimitAlsoAcrossTheClocksWrap) {
    constexpr uint32_t LIMIT = 1000;
    // 256 ticks before the 32-bit clock wraps. Up to 0x10 the age is 272 and the link stays; up to
    // 1000 it is 1256 and the link goes. The age has to be an unsigned difference, since now is
    // smaller than created in both cases.
    constexpr uint32_t WRAP = 0xFFFFFF00u;
    struct Case {
        const char* name;
        uint32_t created;
        uint32_t now;
        bool owned;
        bool purged;
    };
    const Case cases[] = {
        {"at the limit", 5000, 5000 + LIMIT, false, false},         {"past the limit", 5000, 5001 + LIMIT, false, true},
        {"owned, past the limit", 5000, 9000 + LIMIT, true, false}, {"young across the wrap", WRAP, 0x10, false, false},
        {"old across the wrap", WRAP, LIMIT, false, true},
    };
    for (const Case& c : cases) {
        // Declared before the table, because links still held when the table is destroyed count
        // themselves here.
        std::atomic<int> deleted{0};
        correlation::LinkTable table(16);
        std::unique_ptr<correlation::Link> link(new CountedLink(1, &deleted));
        // Must be set before the insert, which moves the link into the table.
        link->setOwned(c.owned);
        const correlation::HLink handle = table.insert(std::move(link), c.created);
        ASSERT_NE(0u, handle) << c.name;
        EXPECT_EQ(c.purged ? 1u : 0u, table.purgeUnowned(c.now, LIMIT)) << c.name;
        // Checked while the table is still alive, so the purge itself must have deleted the link
        // and not just dropped its entry.
        EXPECT_EQ(c.purged ? 1 : 0, deleted.load()) << c.name;
        EXPECT_EQ(c.purged ? 0u : 1u, table.count()) << c.name;
    }
}

TEST(LinkTable, aTakenLinkIsTheCallersAndOwnedAndTheTableDeletesWhatItStillHolds) {
    std::atomic<int> deleted{0};
    // Declared outside the block so that the taken link outlives the table it came from.
    std::unique_ptr<correlation::Link> taken;
    {
        correlation::LinkTable table(16);
        const HLink first = table.insert(std::unique_ptr<Link>(new CountedLink(1, &deleted)), 0);
        table.insert(std::unique_ptr<Link>(new CountedLink(2, &deleted)), 0);
        // take hands the link over to the caller and marks it as owned. From then on the handle
        // names nothing, so both take and withLink refuse it.
        taken = table.take(first);
        ASSERT_TRUE(taken);
        EXPECT_TRUE(taken->isOwned());
        EXPECT_FALSE(table.take(first)) << "a handle names its link once";
        EXPECT_FALSE(table.withLink(first, [](correlation::Link&) {}));
        EXPECT_EQ(1u, table.count());
    }
    EXPECT_EQ(1, deleted.load()) << "the table's end deletes the link it held, not the taken one";
    // Now the caller's copy of the pointer goes, which brings the count to 2: both links are
    // deleted exactly once.
    taken.reset();
    EXPECT_EQ(2, deleted.load());
}

}  // namespace
