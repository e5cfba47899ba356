// The send ring over the scripted writer: pieces of large frames, making room,
// the pinned message in hand, short writes, broken connections, the flush and
// its count line.
#include <gtest/gtest.h>

#include "FrameBuilder.h"
#include "Peer.h"
#include "QueueFixture.h"
#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQException.h"
#include "mqcomm/MQRegularMessage.h"

namespace mqcomm {
namespace {

using mqtest::Settle;
using mqtest::Write;

// The tag is the first byte and identifies the message later; each following byte is 7 higher,
// modulo 256. Tag 2 gives 2, 9, 16 and so on.
std::vector<uint8_t> ringPayload(size_t size, uint8_t tag) {
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(tag + i * 7);
    return payload;
}

// The expected result when all frames travelled on a single connection. Comparing with it also
// proves that no reconnect happened, since each reconnect adds another list.
std::vector<std::vector<int>> oneConnection(std::vector<int> tags) {
    return std::vector<std::vector<int>>{std::move(tags)};
}

class SendRingTest : public mqtest::QueueFixture {
protected:
    // True means accepted, not delivered: a message whose scripted write fails stays in the ring
    // and still returns true. Refusals arrive as exceptions, so tests that expect one call
    // sendMessage themselves.
    void send(mqtest::ScriptedQueue& queue, size_t size, uint8_t tag) {
        std::vector<uint8_t> payload = ringPayload(size, tag);
        EXPECT_TRUE(queue.sendMessage(MQRegularMessage(payload.data(), payload.size())));
    }
    // The first payload byte of every whole frame on each connection.
    std::vector<std::vector<int>> tagsPerConnection(const mqtest::ScriptedQueue& queue) {
        std::vector<std::vector<int>> result;
        for (const mqtest::PeerStream& stream : mqtest::peerDecode(queue.connections)) {
            EXPECT_EQ("", stream.error);
            // Every connection must end on a frame boundary here, so a test that breaks a
            // connection in the middle of a frame has to decode the streams itself.
            EXPECT_EQ(0u, stream.trailing);
            result.emplace_back();
            for (const mqtest::PeerFrame& frame : stream.frames) result.back().push_back(frame.payload[0]);
        }
        return result;
    }
};

TEST_F(SendRingTest, LargeFrameGoesInPiecesThatMakeThePeersFrame) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(10);
    send(*queue, 65519, 1);
    // The frame is 65519 payload bytes plus an 18-byte header, 65537 in all: one byte more than a
    // piece holds, hence a second write of length 1.
    EXPECT_EQ((std::vector<uint64_t>{65536, 1}), queue->writeLengths);
    EXPECT_TRUE(queue->connections[0] == mqtest::peerRegularFrame(4711, ringPayload(65519, 1)));
    EXPECT_EQ(0u, queue->countMessagesInSendingBuffer());
}

TEST_F(SendRingTest, MessageLargerThanTheRingIsRefusedWithoutDroppingOthers) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(2);
    // The failed write leaves message 1 in the ring, so there is something that making room could
    // wrongly drop.
    queue->writes.push_back({Write::Failed});
    send(*queue, 10, 1);
    ASSERT_EQ(1u, queue->countMessagesInSendingBuffer());
    std::vector<uint8_t> payload = ringPayload(2 * 65536, 2);  // 3 pieces
    MQRegularMessage message(payload.data(), payload.size());
    MQException e = mqtest::thrownBy([&] { (void)queue->sendMessage(message); });
    EXPECT_EQ(30, e.code());
    // 131090 is the payload of 131072 bytes plus the 18-byte header. The available space is the
    // whole ring, 2 slots of 65536 bytes, even though message 1 occupies one of them.
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Too large message in "
                                                            "SendingBufferQueue::prepareMessageForSending, message "
                                                            "size:131090 bytes, current available space:131072 bytes"))
        << e.what();
    EXPECT_EQ(1u, queue->countMessagesInSendingBuffer());
    queue->lockAndSendBufferedMessages();
    EXPECT_EQ(oneConnection({1}), tagsPerConnection(*queue));
}

TEST_F(SendRingTest, DirectModeRefusesASecondSendWhileAWriteIsPending) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(0);
    queue->writes.push_back({Write::Pending});
    // This step is used up by the second send, which finds the write still running and refuses.
    // The third send finds the script empty, so the write completes by default and message 3 can
    // follow.
    queue->settles.push_back({Settle::StillPending});
    send(*queue, 10, 1);
    EXPECT_TRUE(queue->isPendingIO());
    std::vector<uint8_t> payload = ringPayload(10, 2);
    MQRegularMessage message(payload.data(), payload.size());
    MQException e = mqtest::thrownBy([&] { (void)queue->sendMessage(message); });
    EXPECT_EQ(30, e.code());
    EXPECT_NE(std::string::npos,
              std::string(e.what()).find("SendingBufferQueue::sendMessage - pendingIO and buffer size 0"));
    // Settled, the next message goes directly.
    send(*queue, 10, 3);
    EXPECT_EQ(oneConnection({1, 3}), tagsPerConnection(*queue));
}

TEST_F(SendRingTest, OneFlushEmptiesTenImmediateWrites) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(20);
    for (uint8_t tag = 1; tag <= 10; ++tag) {
        // One failed step per send is enough, because a failed write ends the flush. A further
        // attempt would find the script empty, succeed at once and spoil the count of 10.
        queue->writes.push_back({Write::Failed});
        send(*queue, 100, tag);
    }
    EXPECT_EQ(10u, queue->countMessagesInSendingBuffer());
    queue->lockAndSendBufferedMessages();
    EXPECT_EQ(0u, queue->countMessagesInSendingBuffer());
    EXPECT_EQ(oneConnection({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), tagsPerConnection(*queue));
}

TEST_F(SendRingTest, WriteStillPendingAfter500MillisecondsEndsTheFlush) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(10);
    queue->writes.push_back({Write::Pending});
    // One wait for each of the two sends. The scripted wait ignores its timeout and returns at
    // once, so the test does not spend the real time.
    queue->waits = {false, false};
    queue->settles = {{Settle::StillPending}};
    send(*queue, 10, 1);
    send(*queue, 10, 2);
    EXPECT_TRUE(queue->isPendingIO());
    EXPECT_EQ(2u, queue->countMessagesInSendingBuffer());
    // The first send writes and waits; the second checks the pending write, finds it still running
    // and waits again without writing its own message.
    EXPECT_EQ((std::vector<std::string>{"write", "wait", "check", "wait"}), queue->calls);
    // The next send settles the pending write before anything else.
    queue->calls.clear();
    send(*queue, 10, 3);
    EXPECT_EQ("check", queue->calls.front());
    EXPECT_EQ(oneConnection({1, 2, 3}), tagsPerConnection(*queue));
}

TEST_F(SendRingTest, MakingRoomDropsWholeUnstartedMessagesAndNeverTheOneInHand) {
    // Capacity 3, the head in flight: the second message goes, the head stays.
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(3);
    queue->writes.push_back({Write::Pending});
    queue->waits = {false, false, false, false};
    // Sends 2, 3 and 4 each check the head once and find it still pending. Send 4 meets a full
    // ring holding 1, 2 and 3, and since 1 is in flight, 2 is dropped.
    queue->settles = {{Settle::StillPending}, {Settle::StillPending}, {Settle::StillPending}};
    for (uint8_t tag = 1; tag <= 4; ++tag) send(*queue, 10, tag);
    EXPECT_EQ(3u, queue->countMessagesInSendingBuffer());
    queue->lockAndSendBufferedMessages();
    EXPECT_EQ(oneConnection({1, 3, 4}), tagsPerConnection(*queue));

    // A large message whose first piece is out keeps its remaining pieces;
    // room comes from the whole message behind it.
    queue = makeQueue(4);
    queue->writes = {{Write::Immediate}, {Write::Failed}};
    // The frame has 3 * 65536 + 18 bytes: three full pieces and one of 18 bytes. With the first
    // piece written, three slots stay occupied.
    send(*queue, 3 * 65536, 1);  // 4 pieces; the first is written
    EXPECT_EQ(3u, queue->countMessagesInSendingBuffer());
    queue->writes = {{Write::Failed}};
    send(*queue, 10, 2);
    queue->writes = {{Write::Failed}};
    // The ring is full with three pieces of message 1 and message 2. Dropping a piece of message 1
    // would leave the peer with a frame that never ends, so message 2 makes way.
    send(*queue, 10, 3);
    EXPECT_EQ(4u, queue->countMessagesInSendingBuffer());
    queue->lockAndSendBufferedMessages();
    EXPECT_EQ(oneConnection({1, 3}), tagsPerConnection(*queue));
}

TEST_F(SendRingTest, ShortWritesGoOnWhereTheyStopped) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(10);
    queue->writes = {{Write::Short, 5}, {Write::Pending}};
    queue->settles = {{Settle::Short, 3}};
    send(*queue, 100, 1);
    send(*queue, 100, 2);
    // A frame is 118 bytes. The short write takes 5, leaving 113; the pending write settles with 3
    // more, leaving 110; the third write takes the rest. Only then does message 2 start with its
    // own 118.
    EXPECT_EQ((std::vector<uint64_t>{118, 113, 110, 118}), queue->writeLengths);
    EXPECT_EQ(oneConnection({1, 2}), tagsPerConnection(*queue));
}

TEST_F(SendRingTest, NewConnectionStartsOnAFrameBoundary) {
    // A frame cut short by a broken connection goes again whole on the new one.
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(10);
    queue->writes = {{Write::Short, 40}, {Write::Broken, 10}};
    send(*queue, 100, 1);
    queue->lockAndSendBufferedMessages();
    std::vector<mqtest::PeerStream> streams = mqtest::peerDecode(queue->connections);
    ASSERT_EQ(2u, streams.size());
    // 40 bytes from the short write and 10 from the broken one. They stay on the old connection as
    // an unfinished frame, and the new connection gets all 118 bytes again.
    EXPECT_EQ(50u, streams[0].trailing);
    ASSERT_EQ(1u, streams[1].frames.size());
    EXPECT_EQ(ringPayload(100, 1), streams[1].frames[0].payload);

    // The remaining pieces of a message begun on a broken connection are dropped.
    queue = makeQueue(10);
    // The first piece, which carries the header, has already left the ring and cannot be sent
    // again. The remaining pieces would reach the new connection without a header, and the peer
    // could not find the frame boundaries.
    queue->writes = {{Write::Immediate}, {Write::Broken, 0}};
    send(*queue, 3 * 65536, 1);
    // The flush tries the new connection at once: the rest of the message goes.
    EXPECT_EQ(0u, queue->countMessagesInSendingBuffer());
    send(*queue, 10, 2);
    EXPECT_EQ(0u, queue->countMessagesInSendingBuffer());
    streams = mqtest::peerDecode(queue->connections);
    ASSERT_EQ(2u, streams.size());
    // Just the first piece arrived, as the broken write accepted 0 bytes.
    EXPECT_EQ(65536u, streams[0].trailing);
    ASSERT_EQ(1u, streams[1].frames.size());
    EXPECT_EQ(2, streams[1].frames[0].payload[0]);
    EXPECT_EQ(0u, streams[1].trailing);
}

TEST_F(SendRingTest, CountLineEvery100FramesAboveHalfCapacityWithoutDebug) {
    for (bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "debug" : "no debug");
        // Both passes share the log, so lines from the debug pass must not count in the second.
        log_.clear();
        std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(300, 4711, debug);
        for (int i = 0; i < 200; ++i) {
            queue->writes.push_back({Write::Failed});
            send(*queue, 10, 1);
            // With 99 messages buffered, neither pass may have logged a count yet.
            if (i == 98) {
                EXPECT_EQ(0u, log_.count("Number of not delivered messages"));
            }
        }
        // Half of the capacity of 300 is 150, so without debug the line at 100 is left out and the
        // one at 200 appears. Each frame is 10 + 18 bytes, which makes 2800 for 100 frames.
        EXPECT_EQ(debug ? 1u : 0u,
                  log_.count("7:Number of not delivered messages increased to 100 (2800 bytes) for Special Agent with "
                             "PID:4711, buffer capacity:300"));
        EXPECT_EQ(debug ? 1u : 1u, log_.count("7:Number of not delivered messages increased to 200 (5600 bytes)"));
        queue->lockAndSendBufferedMessages();
        // On the way down the same limit applies: at 100 the ring is below half full, so only the
        // debug pass logs it.
        EXPECT_EQ(debug ? 1u : 0u, log_.count("7:Number of not delivered messages decreased to 100 for Special Agent "
                                              "with PID:4711"));
    }
}

}  // namespace
}  // namespace mqcomm
