/*
 * Checks the protobuf messages that hand-built paths turn into, and that their memory comes back
 * afterwards. A Trace enters, exits and ends nodes on a real engine, sendPaths writes what is due
 * into blocks of a MessageAllocator, and the RecordingVisitor decodes and frees those blocks so
 * that the assertions read plain messages. The SendState picks running paths, ended paths or a
 * drop without sending. Release lags by one run: the nodes of an ended path return to the pool in
 * the next FINISHED run, so tests that expect empty pools call sendPaths once more.
 */
#include <gtest/gtest.h>

#include <google/protobuf/unknown_field_set.h>

#include "SubPathMessageFixture.h"
#include "correlation/SyncSubPathMessageProcessor.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/CoarseClock.h"
#include "util/AssertionErrorException.h"

namespace {

using correlation::Node;
using correlation::SendState;
using correlation::SubPath;
using correlationtest::Engine;
using correlationtest::EngineOptions;
using correlationtest::RecordingVisitor;
using correlationtest::Trace;
namespace pm = protocols::messages;

// Nanoseconds in a millisecond, the unit Trace and the engine clock count in. Messages carry
// microseconds, so a node entered at 4 * MS is expected with timestamp 4000.
constexpr int64_t MS = 1000000;

// The nodes of a message by index.
const pm::NodeMessage* nodeOf(const pm::SubPathMessage& message, int index) {
    // The search goes by the index field and not by position, because a follow-up message holds
    // just part of the nodes. The result points into the message and is null when the node was not
    // written in it.
    for (const pm::NodeMessage& node : message.nodes()) {
        if (node.index() == index) return &node;
    }
    return nullptr;
}

// Nodes get their indexes in the order of entry: A 0, C 1, B 2, D 3. A completed node goes out
// once, while a node still open at one send comes again in a later one. Tag and thread info belong
// to the first message, the duration and the agent error to the last.
TEST(SubPathMessage, aSubPathInThreeMessagesCarriesOnceOnlyDataOnceAndItsOpenStack) {
    Engine engine;
    agent::communication::MessageAllocator allocator(1 << 20);
    RecordingVisitor visitor(allocator);
    Trace trace(engine);
    trace.with([&](SubPath& path) {
        path.setTagInfo("tag-info", 1209);
        path.setThreadInfo(*engine.engine, 0, 77, 0x1234);
    });
    ASSERT_TRUE(trace.enter(1, 1 * MS));  // A, stays open until the end
    ASSERT_TRUE(trace.enter(2, 2 * MS));  // C, a completed child of A
    trace.exit(2, 3 * MS);
    ASSERT_TRUE(trace.enter(3, 4 * MS));  // B, open in the first message
    // The step makes the running path due for an update. The second UPDATING run below follows
    // without another step and still yields a message.
    engine.now += 500 * MS;
    engine.engine->sendPaths(allocator, visitor, SendState::UPDATING);
    ASSERT_EQ(1u, visitor.messages.size());

    // B was entered at 4 ms and leaves at 6 ms, so the second message has to supply a duration of
    // 2000 for a node whose timestamp and method id are already out.
    trace.exit(3, 6 * MS);
    ASSERT_TRUE(trace.enter(4, 7 * MS));  // D
    trace.exit(4, 8 * MS);
    engine.engine->sendPaths(allocator, visitor, SendState::UPDATING);
    ASSERT_EQ(2u, visitor.messages.size());

    // A never exits: the last message carries the agent error.
    ASSERT_TRUE(trace.end(9 * MS));
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    ASSERT_EQ(3u, visitor.messages.size()) << engine.log.joined();

    for (int i = 0; i < 3; ++i) {
        const pm::SubPathMessage& message = visitor.messages[i].message;
        SCOPED_TRACE(i);
        EXPECT_EQ(i, message.sequence());
        EXPECT_EQ(i, visitor.messages[i].seqNo);
        // Presence is checked apart from the value, because an unset bool would read as false too,
        // and the first two messages must carry an explicit false.
        EXPECT_TRUE(message.has_lastmessage());
        EXPECT_EQ(i == 2, message.lastmessage());
        EXPECT_EQ(i == 0, message.metadata().has_taginfo());
        EXPECT_EQ(i == 0, message.metadata().has_threadid());
        EXPECT_EQ(i == 0, message.metadata().has_threadname());
        EXPECT_EQ(i == 2, message.metadata().has_duration());
        EXPECT_EQ(i == 2, message.has_agenterror());
        EXPECT_EQ(1000, message.metadata().starttime());
        EXPECT_EQ(1, message.metadata().sensorid());
    }
    const pm::SubPathMessage& first = visitor.messages[0].message;
    EXPECT_EQ("tag-info", first.metadata().taginfo().value());
    EXPECT_EQ(77u, first.metadata().threadid());
    EXPECT_EQ(0x1234u, first.metadata().threadname().hash());
    // A, C, B in list order; only the completed child has a duration.
    ASSERT_EQ(3, first.nodes_size());
    EXPECT_EQ(0, first.nodes(0).index());
    EXPECT_EQ(1, first.nodes(1).index());
    EXPECT_EQ(2, first.nodes(2).index());
    EXPECT_FALSE(first.nodes(0).has_duration());
    EXPECT_EQ(1000, first.nodes(1).duration());
    EXPECT_FALSE(first.nodes(2).has_duration());
    EXPECT_EQ(1, first.nodes(2).depth());
    EXPECT_EQ(4000, first.nodes(2).timestamp());
    EXPECT_EQ(1003, first.nodes(2).methodid());

    // B again (now with its duration, without its timestamp), D new; A's header again.
    const pm::SubPathMessage& second = visitor.messages[1].message;
    const pm::NodeMessage* b = nodeOf(second, 2);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(2000, b->duration());
    EXPECT_FALSE(b->has_timestamp());
    EXPECT_FALSE(b->has_methodid());
    EXPECT_EQ(1, b->depth());
    ASSERT_NE(nullptr, nodeOf(second, 3));
    EXPECT_EQ(nullptr, nodeOf(second, 1)) << "a complete node is written once";

    const pm::SubPathMessage& last = visitor.messages[2].message;
    EXPECT_EQ(SubPath::ERROR_METHOD_EXIT_MISSING, static_cast<uint32_t>(last.agenterror()));
    EXPECT_EQ(9000, last.metadata().duration());
    ASSERT_NE(nullptr, nodeOf(last, 0));
    // The path end at 9 ms is not taken as the exit of A, so its entry in the closing message
    // still has no duration.
    EXPECT_FALSE(nodeOf(last, 0)->has_duration());
    EXPECT_TRUE(engine.log.contains("MethodExitMissing")) << engine.log.joined();

    // Released by the next finished run: the pools are empty again.
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    EXPECT_EQ(3u, visitor.messages.size());
    EXPECT_EQ(0u, engine.engine->getSubPathCount());
    EXPECT_EQ(0u, engine.engine->getNodeCount());
    EXPECT_EQ(0u, allocator.getUsedBytes());
}

// The target follows from the server id in the path's key: -1 gives type 4, 0 gives type 3 and the
// positive id 7 gives type 2, with the id itself passed on. The types are compared as plain
// numbers, so renumbering the enum breaks this test.
TEST(SubPathMessage, theServerIdSelectsTheTarget) {
    struct Case {
        int32_t serverId;
        int expectedType;
        int32_t expectedId;
    } cases[] = {{-1, 4, -1}, {0, 3, 0}, {7, 2, 7}};
    for (const Case& item : cases) {
        Engine engine;
        agent::communication::MessageAllocator allocator(1 << 20);
        RecordingVisitor visitor(allocator);
        Trace trace(engine);
        // The key is changed in place after the start and before the send, so the target has to
        // come from the key as it stands later than the start.
        trace.with([&](SubPath& path) { path.getKey().serverId = item.serverId; });
        // A sub-path without nodes would be dropped.
        ASSERT_TRUE(trace.enter(1, 1 * MS, Node::Logging));
        ASSERT_TRUE(trace.end(2 * MS));
        engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
        ASSERT_EQ(1u, visitor.messages.size()) << item.serverId;
        EXPECT_EQ(item.expectedType, static_cast<int>(visitor.messages[0].sendContext.getTarget().type()))
            << item.serverId;
        EXPECT_EQ(item.expectedId, visitor.messages[0].sendContext.getTarget().getId()) << item.serverId;
        EXPECT_EQ(42, visitor.messages[0].sendContext.subAgentId);
        EXPECT_EQ(42u, visitor.messages[0].message.agentid());
    }
}

TEST(SubPathMessage, nodeLimitsSkippedCountsAndNegativeValues) {
    Engine engine;
    agent::communication::MessageAllocator allocator(1 << 20);
    RecordingVisitor visitor(allocator);
    correlation::ExternalPathData data;
    data.pathInfo = -5;
    Trace trace(engine, data);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(trace.enter(i, i * MS));
        trace.exit(i, i * MS + 100);
    }
    // The limit applies when the nodes are sent.
    engine.flags.setIntFlag("correlation.maxNodesPerPath", 2, false);
    // The lower limit is loaded once the three nodes are in, since checkNodeLimits in Trace::enter
    // would otherwise refuse the third. Sending then writes 2 of the 3 and reports 3 - 2 = 1 as
    // skipped.
    engine.engine->reloadConfiguration();
    ASSERT_TRUE(trace.end(5 * MS));
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    ASSERT_EQ(1u, visitor.messages.size());
    const pm::SubPathMessage& message = visitor.messages[0].message;
    EXPECT_EQ(2, message.nodes_size());
    EXPECT_EQ(1, message.metadata().skippednodecount());
    // The decoded value does not pin the encoding: a protobuf parser cuts the varint down to 32
    // bits, so a five-byte form would read as -5 as well. That is why the raw bytes are searched
    // too.
    EXPECT_EQ(-5, message.pathinfo());
    // -5 as int32 takes ten bytes after its tag.
    EXPECT_NE(std::string::npos,
              visitor.messages[0].bytes.find(std::string("\x50\xfb\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)));
    EXPECT_TRUE(
        engine.log.contains("NODE-PER-PATH-LIMIT: 1 of 1 SubPath(s) have reached the node-per-path limit of 2 nodes"))
        << engine.log.joined();
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    EXPECT_EQ(0u, engine.engine->getNodeCount());
}

// A path left open for too long is ended by timedOutEnd instead of by its owner. The agent error
// then names the timeout, where a normal end with an open method node gives
// ERROR_METHOD_EXIT_MISSING.
TEST(SubPathMessage, aTimedOutSubPathClosesItsNodesWithDurationZero) {
    Engine engine;
    agent::communication::MessageAllocator allocator(1 << 20);
    RecordingVisitor visitor(allocator);
    engine.flags.setIntFlag("correlation.maxLongRunningPaths", 0, false);
    engine.engine->reloadConfiguration();
    // The coarse clock is set by hand and is separate from engine.now. It needs its first value
    // before the Trace is built; the step from 1000 to 601001 then makes the path 600001 old for
    // timedOutEnd.
    correlation::setCoarseClock(1000);
    Trace trace(engine);
    ASSERT_TRUE(trace.enter(1, 1 * MS));
    correlation::setCoarseClock(1000 + 600001);
    engine.engine->timedOutEnd(false);
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    ASSERT_EQ(1u, visitor.messages.size()) << engine.log.joined();
    const pm::SubPathMessage& message = visitor.messages[0].message;
    EXPECT_EQ(SubPath::ERROR_TIMED_OUT, static_cast<uint32_t>(message.agenterror()));
    ASSERT_EQ(1, message.nodes_size());
    EXPECT_EQ(0, message.nodes(0).duration());
    EXPECT_FALSE(engine.log.contains("MethodExitMissing: ")) << engine.log.joined();
}

// A method node is the parent of four nodes of other kinds. Trace::enter adds those four as
// already exited, and they do not become the current node, which is why the single exit for serial
// number 1 closes the method.
TEST(SubPathMessage, methodLinkLoggingExceptionAndAggregatedNodesFieldForField) {
    Engine engine;
    agent::communication::MessageAllocator allocator(1 << 20);
    RecordingVisitor visitor(allocator);
    Trace trace(engine);
    ASSERT_TRUE(trace.enter(1, 1 * MS, Node::Method, [](Node& node) {
        node.setMethodCategory(3);
        node.setMethodFlags((1 << 12) | 1);
        // The message reports 4096 allocated bytes, so the entry allocation of 100 is not taken
        // off them on the way.
        node.setEntryAllocation(100);
        node.setAllocatedBytes(4096);
    }));
    ASSERT_TRUE(trace.enter(2, 2 * MS, Node::Logging));
    ASSERT_TRUE(trace.enter(3, 3 * MS, Node::Exception));
    ASSERT_TRUE(trace.enter(4, 4 * MS, Node::Aggregated));
    std::atomic<int> linksDeleted{0};
    ASSERT_TRUE(trace.enter(5, 5 * MS, Node::LinkNode, [&](Node& node) {
        // The node takes over the link, which the test never deletes. False as second argument
        // gives LINK_TYPE_ASYNC below, while the debug line test passes true and gets SYNC. The
        // counter is handed over by address and must outlive the link.
        node.setLink(new correlationtest::CountedLink(1, &linksDeleted), false);
        node.setLinkSensorId(9);
    }));
    trace.exit(1, 6 * MS, true);
    ASSERT_TRUE(trace.end(7 * MS));
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    ASSERT_EQ(1u, visitor.messages.size());
    const pm::SubPathMessage& message = visitor.messages[0].message;
    ASSERT_EQ(5, message.nodes_size());
    const pm::NodeMessage& method = message.nodes(0);
    EXPECT_EQ(pm::NODE_TYPE_METHOD, method.type());
    EXPECT_EQ(0, method.depth());
    EXPECT_EQ(1000, method.timestamp());
    EXPECT_EQ(1001, method.methodid());
    EXPECT_EQ(5000, method.duration());
    EXPECT_EQ(3, method.methodcategory());
    EXPECT_EQ(1, method.nodecreator());
    EXPECT_TRUE(method.artificial());
    EXPECT_TRUE(method.exitbyexception());
    EXPECT_EQ(4096, method.threadallocatedbytes());
    const pm::NODE_TYPE types[] = {pm::NODE_TYPE_LOGGING, pm::NODE_TYPE_EXCEPTION, pm::NODE_TYPE_AGGREGATED,
                                   pm::NODE_TYPE_LINK};
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(types[i - 1], message.nodes(i).type()) << i;
        EXPECT_EQ(i, message.nodes(i).index()) << i;
        EXPECT_EQ(1, message.nodes(i).depth()) << i;
        // Node i was entered at i + 1 ms: for i = 2 that is 3 ms, so the timestamp is 3000 and
        // 3000 / 1000 = 3.
        EXPECT_EQ(i + 1, message.nodes(i).timestamp() / 1000) << i;
        EXPECT_FALSE(message.nodes(i).has_exitbyexception()) << i;
    }
    const pm::NodeMessage& link = message.nodes(4);
    EXPECT_EQ(pm::LINK_TYPE_ASYNC, link.linktype());
    EXPECT_EQ(9, link.sensorid());
    EXPECT_EQ(1, link.linkid()) << "the outgoing link writes its link id";
    EXPECT_FALSE(link.has_methodid());
    EXPECT_EQ(1, linksDeleted.load()) << "the link is given up once written";
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    EXPECT_EQ(0u, engine.engine->getNodeCount());
}

// Attachments are written in the order they were added, not sorted by id or field number. The ids
// in the loop are easily mixed up with the fields: id 24 comes out as field 22, and id 22 as field
// 14.
TEST(SubPathMessage, twoAttachmentsOfANodeAppearInTheOrderOfItsAttachmentTable) {
    Engine engine;
    agent::communication::MessageAllocator allocator(1 << 20);
    RecordingVisitor visitor(allocator);
    Trace trace(engine);
    ASSERT_TRUE(trace.enter(1, 1 * MS));
    // Client web request (field 22) first, web request (field 14) second.
    for (correlation::ATTACHMENT_ID id : {24, 22}) {
        trace.with([&](SubPath& path) {
            Node* held = nullptr;
            correlation::Attachment* locked = nullptr;
            // Serial number 0: attached whatever the kind.
            ASSERT_NE(nullptr, path.getCurrentNodeAttachment(*engine.engine, 0, id, held, locked));
            // The attachment comes back locked and its node held, so the caller has to give back
            // both before going on.
            if (locked != nullptr) locked->unlock();
            if (held != nullptr) held->removeUse();
        });
    }
    trace.exit(1, 2 * MS);
    ASSERT_TRUE(trace.end(3 * MS));
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    ASSERT_EQ(1u, visitor.messages.size());
    ASSERT_EQ(1, visitor.messages[0].message.nodes_size());
    const pm::NodeMessage& node = visitor.messages[0].message.nodes(0);
    // The message class read here does not declare the attachment fields, so they land in the
    // unknown fields, which keep the order of parsing and thus make the write order visible.
    const google::protobuf::UnknownFieldSet& attachments = node.GetReflection()->GetUnknownFields(node);
    ASSERT_EQ(2, attachments.field_count());
    EXPECT_EQ(22, attachments.field(0).number());
    EXPECT_EQ(14, attachments.field(1).number());
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    EXPECT_EQ(0u, engine.engine->getNodeCount());
}

TEST(SubPathMessage, theDebugLinesDescribeTheMessageAndItsNodes) {
    Engine engine;
    for (const char* flag : {"debugLogPathCorrelationNative", "debugLogPathProcessingNative"}) {
        engine.flags.setBoolFlag(flag, true, false, 0);
    }
    agent::communication::MessageAllocator allocator(1 << 20);
    RecordingVisitor visitor(allocator);
    Trace trace(engine);
    ASSERT_TRUE(trace.enter(1, 1 * MS));
    ASSERT_TRUE(trace.enter(2, 2 * MS, Node::LinkNode,
                            [](Node& node) { node.setLink(new correlationtest::CountedLink(7, nullptr), true); }));
    trace.exit(1, 3 * MS);
    ASSERT_TRUE(trace.end(4 * MS));
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    ASSERT_EQ(1u, visitor.messages.size());
    EXPECT_TRUE(engine.log.contains("BEGIN PATH: FINISHED")) << engine.log.joined();
    EXPECT_TRUE(engine.log.contains("END   PATH: FINISHED")) << engine.log.joined();
    EXPECT_TRUE(engine.log.contains(
        " IDX:  1 depth(1)  **   Link      entryTimeUs(2000) SYNC: CorvalineLink[FW2;77;3;5;7;1;7]"))
        << engine.log.joined();
    EXPECT_TRUE(engine.log.contains("SYNC: CorvalineLink[")) << engine.log.joined();
    EXPECT_TRUE(engine.log.contains("Processed 1 finished paths, thrown away: 0")) << engine.log.joined();
}

// Twenty nodes do not fit into 64 bytes, so the message cannot be built. The visitor is told the
// number of unsent messages, 1 for the path and not 20 for its nodes. The path is not kept for
// another try: the next FINISHED run releases it, and no block stays in use.
TEST(SubPathMessage, aTinyAllocatorGivesTheWarningAndNothingLeaks) {
    Engine engine;
    agent::communication::MessageAllocator allocator(64);
    RecordingVisitor visitor(allocator);
    Trace trace(engine);
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(trace.enter(i, i * MS));
        trace.exit(i, i * MS + 10);
    }
    ASSERT_TRUE(trace.end(30 * MS));
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    EXPECT_TRUE(visitor.messages.empty());
    EXPECT_EQ(1u, visitor.notSent);
    EXPECT_TRUE(engine.log.contains(
        "Not sending 1 path messages due to resource limitations. Last reason: out of message buffers"))
        << engine.log.joined();
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    EXPECT_EQ(0u, engine.engine->getSubPathCount());
    EXPECT_EQ(0u, engine.engine->getNodeCount());
    EXPECT_EQ(0u, allocator.getUsedBytes());
}

// Trace::enter adds a node of a type other than Method as a finished child, so the Unknown node
// gets into the path and fails when it is written. The exception is caught inside sendPaths and
// logged: the caller sees no throw, the visitor no message, and the path is released as usual.
TEST(SubPathMessage, aNodeOfUnknownTypeFailsItsMessageAndThePathIsStillReleased) {
    Engine engine;
    agent::communication::MessageAllocator allocator(1 << 20);
    RecordingVisitor visitor(allocator);
    Trace trace(engine);
    ASSERT_TRUE(trace.enter(1, 1 * MS, Node::Unknown));
    ASSERT_TRUE(trace.end(2 * MS));
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    EXPECT_TRUE(visitor.messages.empty());
    EXPECT_TRUE(engine.log.contains("SubPath::process Exception: PATH: FINISHED")) << engine.log.joined();
    EXPECT_TRUE(engine.log.contains("Node type not supported.")) << engine.log.joined();
    engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
    EXPECT_EQ(0u, engine.engine->getSubPathCount());
    EXPECT_EQ(0u, engine.engine->getNodeCount());
    EXPECT_EQ(0u, allocator.getUsedBytes());
}

TEST(SubPathMessage, disabledSendingAndDiscardRunsReleaseWithoutVisits) {
    for (bool discard : {false, true}) {
        EngineOptions options;
        // One reason for not sending applies per round. With discard false, sending is switched
        // off and the run is an ordinary FINISHED one; with discard true, sending is on and the
        // DISCARD state drops the path. Startup options have to be set before the engine is built.
        options.startup.disablePathSending = !discard;
        Engine engine(options);
        agent::communication::MessageAllocator allocator(1 << 20);
        RecordingVisitor visitor(allocator);
        Trace trace(engine);
        ASSERT_TRUE(trace.enter(1, 1 * MS));
        trace.exit(1, 2 * MS);
        ASSERT_TRUE(trace.end(3 * MS));
        engine.engine->sendPaths(allocator, visitor, discard ? SendState::DISCARD : SendState::FINISHED);
        engine.engine->sendPaths(allocator, visitor, SendState::FINISHED);
        EXPECT_TRUE(visitor.messages.empty()) << discard;
        EXPECT_EQ(0u, engine.engine->getSubPathCount()) << discard;
        EXPECT_EQ(0u, allocator.getUsedBytes()) << discard;
    }
    Engine engine;
    agent::communication::MessageAllocator allocator(1 << 20);
    RecordingVisitor visitor(allocator);
    // DISCARD may not be combined with FINISHED. This engine holds no path, so the exception comes
    // from checking the argument and not from processing.
    EXPECT_THROW(engine.engine->sendPaths(allocator, visitor, SendState::DISCARD | SendState::FINISHED),
                 util::AssertionErrorException);
}

// One serializePaths call gathers both the final message of the ended path and an update of the
// running one, where sendPaths is told by its SendState which to handle. It returns false when
// nothing was collected. The buffers in the entries belong to the caller, who frees them with the
// allocator the processor was given.
TEST(SyncSubPathMessageProcessor, collectsEveryDueMessageWithItsOwnSendContext) {
    Engine engine;
    agent::communication::MessageAllocator allocator(1 << 20);
    correlation::SyncSubPathMessageProcessor processor(&allocator);
    std::vector<correlation::SyncSubPathMessageProcessor::Entry> entries;
    EXPECT_FALSE(processor.serializePaths(*engine.engine, entries));
    EXPECT_TRUE(entries.empty());

    Trace ended(engine);
    ASSERT_TRUE(ended.enter(1, 1 * MS, Node::Logging));
    ASSERT_TRUE(ended.end(2 * MS));
    Trace running(engine);
    ASSERT_TRUE(running.enter(1, 1 * MS));
    engine.now += 500 * MS;
    EXPECT_TRUE(processor.serializePaths(*engine.engine, entries));
    ASSERT_EQ(2u, entries.size());
    for (const auto& entry : entries) {
        protocols::messages::SubPathMessage message;
        EXPECT_TRUE(message.ParseFromArray(entry.data.buffer, static_cast<int>(entry.data.size)));
        EXPECT_EQ(message.tagid(), entry.data.tagId);
        EXPECT_EQ(2, static_cast<int>(entry.sendContext.getTarget().type()));
        EXPECT_EQ(3, entry.sendContext.getTarget().getId());
        allocator.free(entry.data.buffer);
    }

    // A processor can be built without an allocator; the null pointer is rejected when
    // serializePaths is called.
    correlation::SyncSubPathMessageProcessor withoutAllocator(nullptr);
    EXPECT_THROW(static_cast<void>(withoutAllocator.serializePaths(*engine.engine, entries)),
                 util::AssertionErrorException);
}

}  // namespace
