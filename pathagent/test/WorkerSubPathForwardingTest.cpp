// A worker's sub-paths as command 3: the body's layout, the send context as
// the companion rebuilds it, bodies it refuses, the worker's message memory
// when nothing can be queued, and the companion's dispatcher taking the copy
// (or, with its allocator exhausted, the message dropped and counted).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../agent/test/WorkerCommandTestSupport.h"
#include "PathAgentTestSupport.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/multiprocess/CmdSendSubPath.h"
#include "agent/multiprocess/MalformedCommandException.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "agent/multiprocess/WorkerPeriodicallyTask.h"
#include "agent/multiprocess/WorkerProxySubPathMessageProcessor.h"

namespace {

using agent::communication::SendContext;
using agent::communication::Target;
using agent::multiprocess::CmdSendSubPath;
using agent::multiprocess::MalformedCommandException;
using util::EncodedString;

// Writes one message with the context as the worker would and gives the body.
std::vector<apr_byte_t> bodyOf(const SendContext& context, const std::string& message,
                               agent::communication::MessageAllocator& allocator) {
    auto* bytes = static_cast<std::uint8_t*>(allocator.alloc(message.size()));
    std::memcpy(bytes, message.data(), message.size());
    CmdSendSubPath::Event event(context, bytes, message.size(), 11, 12, &allocator);
    workertest::CapturingSender sender;
    EXPECT_TRUE(event.send(&sender));
    EXPECT_EQ(sender.frames.size(), 1u);
    return sender.frames.empty() ? std::vector<apr_byte_t>() : sender.frames[0].body;
}

TEST(WorkerSubPathForwardingTest, theCompanionRebuildsTheSendContextWithItsAttributesInOrder) {
    agent::communication::MessageAllocator allocator(1 << 20);
    // Without attributes: 36 bytes and the message.
    const std::vector<apr_byte_t> plain = bodyOf(SendContext(0, Target::Server(0), 2), "SUBPATH", allocator);
    EXPECT_EQ(plain.size(), 36u + 7);
    const CmdSendSubPath::Decoded bare = CmdSendSubPath::decode(plain.data(), plain.size());
    EXPECT_EQ(bare.tagId, 11);
    EXPECT_EQ(bare.seqNo, 12);
    EXPECT_EQ(bare.contentType, 36);
    EXPECT_TRUE(bare.sendContext.attributes.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bare.message), bare.size), "SUBPATH");

    struct Case {
        std::int32_t target;
        int kind;
    } cases[] = {{-1, 4}, {0, 3}, {5, 2}};
    for (const Case& c : cases) {
        SendContext context(7, Target::Server(c.target), 1);
        context.attributes.push_back({EncodedString("tag", 1208), std::string("\0\xff", 2)});
        context.attributes.push_back({agent::communication::AttributeKey(3), EncodedString("value", 37)});
        context.attributes.push_back({EncodedString("", 0), EncodedString("", 1209)});
        const std::vector<apr_byte_t> body = bodyOf(context, "M", allocator);
        EXPECT_EQ(body.size(), CmdSendSubPath::bodyBytes(context, 1));
        const CmdSendSubPath::Decoded decoded = CmdSendSubPath::decode(body.data(), body.size());
        SCOPED_TRACE(c.target);
        EXPECT_EQ(decoded.sendContext.target.getId(), c.target);
        EXPECT_EQ(static_cast<int>(decoded.sendContext.target.type()), c.kind);
        EXPECT_EQ(decoded.sendContext.priority, 1);
        EXPECT_EQ(decoded.sendContext.subAgentId, 7);
        EXPECT_EQ(agent::communication::describeMessage(decoded.sendContext),
                  agent::communication::describeMessage(context));
        ASSERT_EQ(decoded.sendContext.attributes.size(), 3u);
        EXPECT_EQ(std::get<EncodedString>(decoded.sendContext.attributes[0].key), EncodedString("tag", 1208));
        EXPECT_EQ(std::get<std::string>(decoded.sendContext.attributes[0].value), std::string("\0\xff", 2));
        EXPECT_EQ(std::get<agent::communication::AttributeKey>(decoded.sendContext.attributes[1].key), 3);
        EXPECT_EQ(std::get<EncodedString>(decoded.sendContext.attributes[1].value), EncodedString("value", 37));
        EXPECT_EQ(std::get<EncodedString>(decoded.sendContext.attributes[2].value), EncodedString("", 1209));
    }
    EXPECT_EQ(allocator.getUsedBytes(), 0u);
}

TEST(WorkerSubPathForwardingTest, bodiesWithUnsupportedCasesOrWrongLengthsAreRefusedWhole) {
    agent::communication::MessageAllocator allocator(1 << 20);
    SendContext context(0, Target::Server(0), 2);
    context.attributes.push_back({agent::communication::AttributeKey(1), std::string("xy")});
    const std::vector<apr_byte_t> good = bodyOf(context, "MSG", allocator);
    auto withInt = [&good](std::size_t offset, std::int32_t value) {
        std::vector<apr_byte_t> body = good;
        std::memcpy(body.data() + offset, &value, 4);
        return body;
    };
    struct Case {
        const char* what;
        std::vector<apr_byte_t> body;
    } cases[] = {
        {"content type other than SUB_PATH", withInt(8, 35)},
        {"unsupported key case", withInt(28, 9)},
        {"unsupported value case", withInt(36, 1)},
        {"attribute count past the end", withInt(24, 1000)},
        {"message size past the end", withInt(good.size() - 3 - 8, 4)},
        {"cut in the message", std::vector<apr_byte_t>(good.begin(), good.end() - 1)},
        {"trailing byte",
         [&good] {
             std::vector<apr_byte_t> body = good;
             body.push_back(0);
             return body;
         }()},
        {"cut in the header", std::vector<apr_byte_t>(good.begin(), good.begin() + 20)},
    };
    EXPECT_NO_THROW(static_cast<void>(CmdSendSubPath::decode(good.data(), good.size())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(static_cast<void>(CmdSendSubPath::decode(c.body.data(), c.body.size())),
                     MalformedCommandException);
    }
}

// A worker's sub-path road: the processor with its own message memory, the
// queue and a sender the test controls. The queue goes first, giving its
// commands' memory back to the processor's allocator.
struct WorkerRoad {
    WorkerRoad() {
        queue.setSender(&sender);
        processor.setCommandQueue(&queue);
    }
    correlation::SubPathMessageVisitor::Data message(std::size_t size) {
        return correlation::SubPathMessageVisitor::Data{static_cast<std::uint8_t*>(allocator.alloc(size)), size, 1, 0};
    }
    void visit(std::size_t size) { processor.visit(SendContext(0, Target::Server(0), 2), message(size)); }

    workertest::TestHandler handler;
    agent::multiprocess::WorkerProxySubPathMessageProcessor processor{&handler};
    agent::communication::MessageAllocator& allocator = processor.getMessageAllocator();
    const std::uint64_t baseline = allocator.getUsedBytes();
    workertest::CapturingSender sender;
    agent::multiprocess::WorkerEventQueue queue;
};

TEST(WorkerSubPathForwardingTest, withoutAQueueTheWorkersMessageMemoryReturnsToItsBaseline) {
    WorkerRoad road;
    road.visit(1000);
    EXPECT_GT(road.allocator.getUsedBytes(), road.baseline);
    road.queue.flush();
    ASSERT_EQ(road.sender.frames.size(), 1u);
    EXPECT_EQ(road.sender.frames[0].commandId, 3);
    EXPECT_EQ(road.sender.frames[0].body.size(), 36u + 1000);
    EXPECT_EQ(road.allocator.getUsedBytes(), road.baseline);

    // Queueing stopped: every later message is released at once, and counted:
    // the first at once, the rest (within the warning's interval) at the stop.
    road.processor.setCommandQueue(nullptr);
    for (int i = 0; i < 100; ++i) road.visit(100000);
    EXPECT_EQ(road.allocator.getUsedBytes(), road.baseline);
    const std::string refused = "WorkerProxySubPathMessageProcessor: failed to queue ";
    EXPECT_EQ(road.handler.log.count(refused + "1 CmdSendSubPath(s)"), 1u);
    road.processor.finish();
    road.processor.finish();
    EXPECT_EQ(road.handler.log.count(refused + "99 CmdSendSubPath(s)"), 1u) << road.handler.log.joined();

    // An empty message is dropped by the queue without a write.
    std::unique_ptr<agent::multiprocess::WorkerEventBase> empty(
        new CmdSendSubPath::Event(SendContext(0, Target::Server(0), 2), nullptr, 0, 1, 0, &road.allocator));
    ASSERT_TRUE(road.queue.enqueue(empty));
    const int started = road.sender.started;
    road.queue.flush();
    EXPECT_EQ(road.sender.started, started);
    EXPECT_EQ(road.queue.incomingSize(), 0u);
}

// A command other than a sub-path.
class OtherCommand : public agent::multiprocess::WorkerEventBase {
public:
    bool send(agent::multiprocess::IWorkerEventSender*) override { return true; }
};

// A companion that is gone or does not read at the worker's stop: the last
// flush fails and what waits is dropped, counted, its memory given back.
TEST(WorkerSubPathForwardingTest, whatTheCompanionDidNotTakeAtTheStopIsCountedAndReleased) {
    WorkerRoad road;
    agent::multiprocess::WorkerPeriodicallyTask task;
    task.setTargets(nullptr, &road.queue, &road.handler);
    road.visit(100);
    task.poll(1);
    ASSERT_EQ(road.sender.frames.size(), 1u);

    road.sender.refusing = true;
    road.visit(100);
    task.poll(2);  // stays first, for the next flush
    road.visit(100);
    std::unique_ptr<agent::multiprocess::WorkerEventBase> other(new OtherCommand());
    ASSERT_TRUE(road.queue.enqueue(other));
    task.finish(3);
    EXPECT_EQ(road.handler.log.count("WorkerPeriodicallyTask: 3 command(s) not sent to the companion at the stop, 2 "
                                     "of them sub-paths"),
              1u)
        << road.handler.log.joined();
    EXPECT_EQ(road.allocator.getUsedBytes(), road.baseline);
    EXPECT_EQ(road.queue.incomingSize(), 0u);
    // Nothing left: a second stop has nothing to tell.
    task.finish(4);
    EXPECT_EQ(road.handler.log.count("not sent to the companion"), 1u);
}

TEST(WorkerSubPathForwardingTest, theCompanionQueuesTheCopyOrDropsAndCountsItWhenItsAllocatorIsFull) {
    testserver::TestServer server;
    server.start();
    pathagenttest::TestPathAgent companion(server.url());
    ASSERT_TRUE(companion.initialize());
    agent::communication::Dispatcher* dispatcher = companion.getDispatcher();
    ASSERT_NE(dispatcher, nullptr);
    CmdSendSubPath::EventReceiver receiver(nullptr);
    receiver.setTargets(dispatcher, nullptr);

    agent::communication::MessageAllocator worker(1 << 20);
    SendContext context(0, Target::Server(0), 2);
    context.attributes.push_back({EncodedString("forwarded", 1209), EncodedString("yes", 1209)});
    const std::vector<apr_byte_t> body = bodyOf(context, std::string(64, 'x'), worker);

    // Exhaust the dispatcher's message memory, then hand the frame over.
    agent::communication::MessageAllocator& target = dispatcher->getMessageAllocator();
    std::vector<void*> held;
    for (std::size_t size = 1 << 20; size >= 16; size /= 2) {
        while (void* block = target.alloc(size)) held.push_back(block);
    }
    const std::uint64_t used = target.getUsedBytes();
    receiver.process(body.data(), body.size());
    EXPECT_EQ(receiver.getDroppedCount(), 1u);
    // The companion's own threads may free a message of theirs meanwhile: the drop took nothing.
    EXPECT_LE(target.getUsedBytes(), used);
    for (void* block : held) target.free(block);

    receiver.process(body.data(), body.size());
    EXPECT_EQ(receiver.getDroppedCount(), 1u);
    const std::string record = pathagenttest::awaitRecord(
        server, [](const std::string& line) { return pathagenttest::field(line, "contentType") == "SUB_PATH"; });
    // The attribute's key as the server decoded it ("forwarded" in base64).
    EXPECT_NE(record.find("\"stringKey\":{\"ccsid\":1209,\"value\":\"Zm9yd2FyZGVk\"}"), std::string::npos) << record;
    companion.shutdown(false);
    server.stop();
}

}  // namespace
