// How a new sub-path takes its sampling: a root path the applied global
// traffic-management exponent, a linked one its link's exponent or ignored
// flag; and how that exponent travels from tier to tier and reaches the
// server as the multiplicity, read back by the official protobuf library.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SubPathMessageFixture.h"
#include "correlation/Link.h"
#include "correlation/SubPath.h"
#include "correlation/linking/VemorLink.h"
#include "util/AssertionErrorException.h"
#include "util/HashableString.h"

namespace {

using correlation::HLink;
using correlation::HTessline;
using correlationtest::Engine;
using correlationtest::EngineOptions;

// A version 2 link of another agent of the cluster, as a caller would send it.
std::unique_ptr<correlation::Link> callerLink(int32_t exponent, bool ignored) {
    // The unique_ptr owns the link from its creation, so it is freed even if setSampling throws.
    // Returning it converts it to a pointer to the base class.
    std::unique_ptr<correlation::VemorLink> link(
        correlation::VemorLink::createOutgoing(correlation::LinkProperties{9, 3, 5, 77, 7}, 4));
    link->setSampling(ignored, exponent);
    return link;
}

// The order matters: the flag is set, the reload takes it into the settings, and trafficManagement
// applies it. A root path follows the applied exponent, so without the last call the new value
// would have no effect on it.
void setGlobalExponent(Engine& engine, int32_t exponent) {
    engine.flags.setIntFlag("subPathSamplingExponent", exponent, false);
    engine.engine->reloadConfiguration();
    engine.engine->trafficManagement(false);
}

// The exponent a link word carries (bits 27 to 30).
uint32_t exponentOf(int32_t linkWord) { return (static_cast<uint32_t>(linkWord) >> 27) & 0xf; }

// A row gives the mode, the global exponent and the link, followed by the exponent and ignored
// flag the sub-path must end up with. Where the global exponent and the link disagree, as with 3
// and 5, the link wins. A configured 20 is applied as 15, the largest value a link word can carry.
TEST(SamplingInfo, aStartedSubPathTakesItsExponentFromTheGlobalSamplerOrItsLink) {
    const struct {
        const char* name;
        bool classicMode;
        int32_t globalExponent;
        bool linked;
        int32_t linkExponent;
        bool linkIgnored;
        uint32_t exponent;
        bool ignored;
    } cases[] = {
        {"root without traffic management", false, 0, false, 0, false, 0, false},
        {"root under global traffic management", false, 3, false, 0, false, 3, false},
        {"root: the applied exponent, not the configured one", false, 20, false, 0, false, 15, false},
        {"root in adaptive mode", false, -1, false, 0, false, 0, false},
        {"linked: the link's exponent", false, 0, true, 5, false, 5, false},
        {"linked: the link's exponent, not the global one", false, 3, true, 5, false, 5, false},
        {"linked in classic-link mode keeps its own", true, 0, true, 5, false, 0, false},
        {"ignored link", false, 0, true, 0, true, 0, true},
    };
    // A new engine for each row keeps the traffic management applied in one row from reaching the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOptions options;
        options.classicMode = c.classicMode;
        Engine engine(options);
        setGlobalExponent(engine, c.globalExponent);
        correlation::SubPath path;
        path.getKey().tagId = 1;
        // The path takes over the released link, so the test must not free it. The result of start
        // is true for a root path, that is, when no link was passed.
        const bool root = path.start(
            *engine.engine, c.linked ? callerLink(c.linkExponent, c.linkIgnored).release() : nullptr, 0, 0, 1, false);
        ASSERT_EQ(!c.linked, root);
        // Starting the path this way does not go through the engine, so the sampling step is
        // called by hand.
        engine.engine->processSamplingInfo(&path);
        EXPECT_EQ(c.exponent, path.getExponent());
        EXPECT_EQ(c.ignored, path.isIgnored());
    }
    Engine engine;
    // A null path is a broken precondition and is reported as an assertion exception.
    EXPECT_THROW(engine.engine->processSamplingInfo(nullptr), util::AssertionErrorException);
}

TEST(SamplingInfo, aStartedPathLogsTheExponentItTook) {
    EngineOptions options;
    options.boolFlags = {{"debugLogSamplingNative", true}};
    Engine engine(options);
    // The link table takes ownership of the link and hands back a nonzero handle, which the start
    // below uses to find it. The exponent 6 in the log can therefore only come from the link.
    const HLink received = engine.engine->getLinks().insertLink(callerLink(6, false));
    ASSERT_NE(0u, received);
    const HTessline handle = engine.start(received);
    ASSERT_NE(0u, handle);
    EXPECT_TRUE(engine.log.contains("processSamplingInfo: PATH ")) << engine.log.joined();
    EXPECT_TRUE(engine.log.contains(": Set Exponent 6, Parent: ")) << engine.log.joined();
    // The path is ended and released so that the engine holds no running path when it is
    // destroyed.
    ASSERT_TRUE(engine.engine->endPath(handle, -1, false));
    engine.releaseFinished();
}

// The calling tier runs global traffic management with exponent 3: the root
// path it samples counts for 8, and so does the called tier's sub-path, which
// passes the exponent on in its own outgoing link.
TEST(SamplingInfo, theGlobalExponentTravelsAcrossTiersAndReachesTheServerAsMultiplicity) {
    EngineOptions callerOptions;
    // The two tiers need different agent ids, since the checks below tell from them which tier a
    // message or link came from.
    callerOptions.agentId = 0x1001;
    Engine caller(callerOptions);
    setGlobalExponent(caller, 3);
    EngineOptions calleeOptions;
    calleeOptions.agentId = 0x2002;
    Engine callee(calleeOptions);

    // The global sampler lets one root path in each window of eight through.
    std::unique_ptr<correlationtest::Trace> first;
    // Exponent 3 means windows of 2 to the power of 3, or 8 paths, and 16 attempts cover two of
    // them. An ignored trace is destroyed at the end of its round; the first sampled one moves to
    // first and ends the loop.
    for (int attempt = 0; attempt < 16 && !first; ++attempt) {
        std::unique_ptr<correlationtest::Trace> trace(new correlationtest::Trace(caller));
        ASSERT_NE(0u, trace->handle);
        if (!correlation::isIgnoredPathHandle(trace->handle)) first = std::move(trace);
    }
    ASSERT_TRUE(first) << "no root path sampled in two windows";
    ASSERT_TRUE(first->enter(1, 0));
    util::HashableString firstLink("", 0);
    correlation::LinkSerializeRequest firstRequest;
    firstRequest.string = &firstLink;
    ASSERT_TRUE(caller.engine->createAddSerializeLink(first->handle, false, 1, -1, -1, &firstRequest));

    correlation::LinkStringInput input;
    // The input holds only a raw pointer into this string, so the named copy has to live until the
    // link has been parsed.
    const std::string received = firstLink.text();
    input.first = received.c_str();
    const HLink link = callee.engine->deserializeLinkFromString(input, correlation::LinkOperations::LINK_TABLE);
    ASSERT_NE(0u, link) << received;
    // Starting from the received link makes this path a child of the caller's path. The callee has
    // no global exponent set, so the 3 it reports later must have come over the link.
    correlationtest::Trace second(callee, correlation::ExternalPathData(), link);
    ASSERT_NE(0u, second.handle);
    ASSERT_TRUE(second.enter(1, 0));
    util::HashableString secondLink("", 0);
    correlation::LinkSerializeRequest secondRequest;
    secondRequest.string = &secondLink;
    ASSERT_TRUE(callee.engine->createAddSerializeLink(second.handle, false, 1, -1, -1, &secondRequest));

    // Both paths must have ended before the messages are requested, because only finished paths
    // are sent below.
    for (Engine* tier : {&caller, &callee}) {
        correlationtest::Trace& trace = tier == &caller ? *first : second;
        trace.exit(1, 1000);
        ASSERT_TRUE(trace.end(2000));
    }
    agent::communication::MessageAllocator allocator(1 << 20);
    correlationtest::RecordingVisitor callerMessages(allocator);
    caller.engine->sendPaths(allocator, callerMessages, correlation::SendState::FINISHED);
    correlationtest::RecordingVisitor calleeMessages(allocator);
    callee.engine->sendPaths(allocator, calleeMessages, correlation::SendState::FINISHED);
    // Root paths that were skipped before the sampled one produce no message, so exactly one is
    // left for each tier.
    ASSERT_EQ(1u, callerMessages.messages.size());
    ASSERT_EQ(1u, calleeMessages.messages.size());

    const protocols::messages::SubPathMessage& callerMessage = callerMessages.messages[0].message;
    // The multiplicity is 2 to the power of the exponent: 1 << 3 = 8.
    EXPECT_EQ(8, callerMessage.metadata().multiplicity());
    const protocols::messages::SubPathMessage& calleeMessage = calleeMessages.messages[0].message;
    EXPECT_EQ(8, calleeMessage.metadata().multiplicity());
    EXPECT_EQ(0x1001u, calleeMessage.metadata().parentagentid());
    EXPECT_EQ(3u, exponentOf(calleeMessage.metadata().parentlinkid()));
    // Each tier's outgoing link node carries the exponent in its link word.
    for (const protocols::messages::SubPathMessage* message : {&callerMessage, &calleeMessage}) {
        // The count keeps the check from passing on a message that has no link node at all.
        int links = 0;
        for (const protocols::messages::NodeMessage& node : message->nodes()) {
            if (!node.has_linkid()) continue;
            ++links;
            EXPECT_EQ(3u, exponentOf(node.linkid()));
        }
        EXPECT_EQ(1, links) << message->DebugString();
    }
    // Parsing the callee's outgoing text shows what a third tier would receive: the exponent is
    // still 3, but the agent id is now the callee's 0x2002.
    std::unique_ptr<correlation::Link> handedOn(correlation::VemorLink::fromString(7, 77, secondLink.text().c_str()));
    ASSERT_TRUE(handedOn) << secondLink.text();
    EXPECT_EQ(3, handedOn->getSamplingExponent());
    EXPECT_EQ(0x2002, handedOn->getAgentId());

    caller.engine->sendPaths(allocator, callerMessages, correlation::SendState::FINISHED);
    callee.engine->sendPaths(allocator, calleeMessages, correlation::SendState::FINISHED);
}

}  // namespace
