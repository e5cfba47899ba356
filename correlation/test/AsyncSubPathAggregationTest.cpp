// Asynchronous sub-path aggregation: sub-paths that a path of this agent
// started through an asynchronous link, and that hand the call on at once,
// give their parent's link back instead of a new one and are merged into one
// sub-path message before sending.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SubPathMessageFixture.h"
#include "correlation/Link.h"
#include "correlation/SubPath.h"
#include "util/HashableString.h"

namespace {

using correlation::HLink;
using correlation::HTessline;
using correlationtest::Engine;
using correlationtest::EngineOptions;
using correlationtest::Trace;

EngineOptions aggregating(bool on, int32_t agentId = 42) {
    EngineOptions options;
    options.agentId = agentId;
    // The logging flag stays on even when aggregation is off, so the two settings of the first
    // parameter differ only in the behaviour under test.
    options.boolFlags = {{"debugEnableAsyncSubPathAggregationNative", on},
                         {"debugLogAsyncSubPathAggregationNative", true}};
    return options;
}

// The text form of a link the path hands on (sync or async call).
std::string handOn(Engine& engine, HTessline path, bool async) {
    // The request holds only a pointer to this string, and the engine writes the link into it, so
    // it has to live until the call is done.
    util::HashableString text("", 0);
    correlation::LinkSerializeRequest request;
    request.string = &text;
    EXPECT_TRUE(engine.engine->createAddSerializeLink(path, async, 1, -1, -1, &request));
    return text.text();
}

// Parses without an engine, which lets a test read the ids inside a link without receiving it. The
// caller owns the result and must check it for null.
std::unique_ptr<correlation::Link> parseText(const std::string& text) {
    correlation::LinkTextInput input;
    input.link = text.c_str();
    return std::unique_ptr<correlation::Link>(correlation::Link::fromString(false, 7, 77, input));
}

// Takes the link in as the called side would; the handle returned is what a new Trace is given as
// its parent.
HLink receive(Engine& engine, const std::string& text) {
    correlation::LinkStringInput input;
    input.first = text.c_str();
    return engine.engine->deserializeLinkFromString(input, correlation::LinkOperations::LINK_TABLE);
}

// A method node flagged as the start of an asynchronous continuation.
void asyncMethod(correlation::Node& node) { node.setMethodFlags(2); }

struct Callback {
    // Starts at -2 because -1 is what a path that is not aggregated reports; a failed access
    // therefore cannot pass for either outcome.
    int32_t aggregationKey = -2;
    uint32_t nodes = 0;
};

Callback inspect(Engine& engine, HTessline handle) {
    Callback seen;
    // The values are copied out while this access object is alive, so the caller never touches the
    // sub-path itself.
    correlation::SubPathAccess access(false);
    correlation::SubPath* path = engine.engine->accessSubPath(handle, access, "test", false);
    EXPECT_NE(nullptr, path);
    if (path != nullptr) {
        seen.aggregationKey = path->getAggregationKey();
        seen.nodes = path->getNodeCount();
    }
    return seen;
}

// The first row meets every condition for reuse and each later row breaks exactly one of them, so
// a failing row names the condition that is no longer honoured.
TEST(AsyncSubPathAggregation, aCallbackThatHandsOnAtOnceGivesItsParentLinkBack) {
    const struct {
        const char* name;
        bool flag;
        bool otherAgent;  // the parent path ran in another agent
        bool asyncCall;   // the callback's own call is asynchronous
        uint16_t methodFlags;
        bool nested;  // the call is made one method deeper
        bool reused;
    } cases[] = {
        {"candidate", true, false, false, 2, false, true},
        {"flag off", false, false, false, 2, false, false},
        {"parent in another agent", true, true, false, 2, false, false},
        {"asynchronous call", true, false, true, 2, false, false},
        {"not an asynchronous continuation", true, false, false, 0, false, false},
        {"below the first method", true, false, false, 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine(aggregating(c.flag));
        Engine other(aggregating(c.flag, 0x1001));
        // The second engine exists in each round but runs the parent only when the row asks for
        // it; the callback itself stays in the first engine.
        Engine& parentTier = c.otherAgent ? other : engine;
        Trace parent(parentTier);
        ASSERT_TRUE(parent.enter(1, 0));
        const std::string parentLink = handOn(parentTier, parent.handle, true);
        std::unique_ptr<correlation::Link> parsed = parseText(parentLink);
        ASSERT_TRUE(parsed) << parentLink;

        Trace callback(engine, correlation::ExternalPathData(), receive(engine, parentLink));
        ASSERT_NE(0u, callback.handle);
        // The flags are set while the method is entered, before the link is handed on, since that
        // call is where reuse is decided.
        ASSERT_TRUE(callback.enter(1, 10, correlation::Node::Method,
                                   [&](correlation::Node& node) { node.setMethodFlags(c.methodFlags); }));
        if (c.nested) {
            ASSERT_TRUE(callback.enter(2, 20));
        }
        const std::string handed = handOn(engine, callback.handle, c.asyncCall);
        const Callback seen = inspect(engine, callback.handle);
        if (c.reused) {
            EXPECT_EQ(parentLink, handed);
            // The path remembers the parent link's tag id as its key, by which callbacks of the
            // same link can be matched.
            EXPECT_EQ(parsed->getLinkIdOfTag(), seen.aggregationKey);
            EXPECT_EQ(1u, seen.nodes) << "no link node";
            EXPECT_TRUE(engine.log.contains(", will return parentLink ")) << engine.log.joined();
        } else {
            EXPECT_NE(parentLink, handed);
            EXPECT_EQ(-1, seen.aggregationKey);
            // A link node is added to the methods entered: 1 + 1 = 2 nodes, or 2 + 1 = 3 when the
            // call is made from the nested method.
            EXPECT_EQ(c.nested ? 3u : 2u, seen.nodes) << "the call's link node";
        }
        if (c.nested) callback.exit(2, 30);
        callback.exit(1, 40);
        ASSERT_TRUE(callback.end(50));
        parent.exit(1, 60);
        ASSERT_TRUE(parent.end(70));
        engine.releaseFinished();
        other.releaseFinished();
    }
}

TEST(AsyncSubPathAggregation, callbacksOfOneParentLinkAreSentAsOneSubPath) {
    Engine engine(aggregating(true));
    Trace parent(engine);
    ASSERT_TRUE(parent.enter(1, 0));
    int32_t parentTag = -1;
    // Kept to tell the parent's message from the merged one later, as both arrive at the same
    // visitor.
    parent.with([&](correlation::SubPath& path) { parentTag = path.getKey().tagId; });
    const std::string parentLink = handOn(engine, parent.handle, true);
    parent.exit(1, 10);
    ASSERT_TRUE(parent.end(20));

    // Three callbacks of the same link; each hands the call on at once.
    std::unique_ptr<Trace> callbacks[3];
    int32_t tags[3] = {};
    for (int i = 0; i < 3; ++i) {
        // Held by pointer so that the three traces stay open together and can be ended in an order
        // of the test's choosing.
        callbacks[i].reset(new Trace(engine, correlation::ExternalPathData(), receive(engine, parentLink)));
        ASSERT_NE(0u, callbacks[i]->handle);
        ASSERT_TRUE(callbacks[i]->enter(1, 100 * i, correlation::Node::Method, asyncMethod));
        // The call is synchronous and made from the first method, which the previous step flagged
        // as asynchronous; otherwise a new link would come back and nothing would be merged.
        EXPECT_EQ(parentLink, handOn(engine, callbacks[i]->handle, false));
        callbacks[i]->with([&](correlation::SubPath& path) { tags[i] = path.getKey().tagId; });
        callbacks[i]->exit(1, 100 * i + 50);
    }
    // Ended out of order: the smallest tag id is the anchor all the same.
    for (int i : {2, 0, 1}) ASSERT_TRUE(callbacks[i]->end(100 * i + 60));

    agent::communication::MessageAllocator allocator(1 << 20);
    correlationtest::RecordingVisitor visitor(allocator);
    engine.engine->sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    // Four paths have finished, yet two messages arrive, because the three callbacks share one.
    ASSERT_EQ(2u, visitor.messages.size()) << "the parent and one merged callback";
    const correlationtest::RecordingVisitor::Received* merged = nullptr;
    for (const auto& received : visitor.messages) {
        // Found by elimination, so the order in which the messages are sent does not matter.
        if (received.tagId != parentTag) merged = &received;
    }
    ASSERT_NE(nullptr, merged);
    EXPECT_EQ(tags[0], merged->tagId);
    // Each callback has a single method node and no link node, so merging gives 1 + 1 + 1 = 3.
    EXPECT_EQ(3, merged->message.nodes_size()) << merged->message.DebugString();
    EXPECT_TRUE(engine.log.contains("Merge 3 SubPath Aggregation candidates")) << engine.log.joined();
    // The anchor carries the nodes of the others, which leaves 3 - 1 = 2 candidates to drop.
    EXPECT_EQ(2u, engine.log.count(", will be removed"));

    // The next runs release every sub-path; nothing more is sent.
    engine.engine->sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    // The visitor keeps the messages of earlier runs, so a count that stays at 2 means these runs
    // sent nothing.
    engine.engine->sendPaths(allocator, visitor, correlation::SendState::FINISHED);
    EXPECT_EQ(2u, visitor.messages.size());
    EXPECT_EQ(0u, engine.engine->getSubPathCount());
}

}  // namespace
