// Queue names, the exception texts, the warning throttle, the pending-write
// limit, the received ring and the base reader of whole frames.
#include <gtest/gtest.h>

#include <cstring>

#include "FrameBuilder.h"
#include "QueueFixture.h"
#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQException.h"
#include "mqcomm/MQHelloMessage.h"
#include "mqcomm/MQRegularMessage.h"
#include "mqcomm/QueueSupport.h"
#include "util/ConfigDirectory.h"
#include "util/ProcessThreadId.h"

namespace mqcomm {
namespace {

using mqtest::buildFrame;
using mqtest::bytesOf;
using mqtest::concat;
using mqtest::FrameSpec;
using mqtest::thrownBy;

// Checks queue behaviour that needs no open socket, from names and error texts to the limits on
// time, count and frame size. The name tests build a bare NamedQueue, while the fixture tests take
// a ScriptedQueue that shares the fixture's log and clock. The clock moves only when a test
// advances it, so a time limit can be checked on both sides of its edge without waiting. Expected
// log lines begin with a level number and a colon, and the steps inside a test build on each
// other, so their order matters.
class NamedQueue : public MessageQueue {
public:
    using MessageQueue::MessageQueue;
};

class QueueCoreTest : public mqtest::QueueFixture {};

// The base name loses an underscore plus one character at its end, but only when the bare name is
// longer than 10 characters. The limit does not count the KESTROVA@pid@ prefix, since the third
// row would otherwise be cut as well.
TEST(QueueNameTest, FullNameCarriesPidAndBaseNameCutsATwoCharacterSuffix) {
    struct Case {
        const char* name;
        int32_t pid;
        const char* full;
        const char* base;
    };
    const Case cases[] = {
        {"discovery_entry_point", 4711, "KESTROVA@4711@discovery_entry_point", "KESTROVA@4711@discovery_entry_point"},
        {"abcdefgh_x", 1, "KESTROVA@1@abcdefgh_x", "KESTROVA@1@abcdefgh_x"},   // 10 characters: kept
        {"abcdefghi_x", 1, "KESTROVA@1@abcdefghi_x", "KESTROVA@1@abcdefghi"},  // 11 characters: cut
        {"q", 0, "KESTROVA@0@q", "KESTROVA@0@q"},
    };
    for (const Case& c : cases) {
        NamedQueue queue(c.name, c.pid);
        EXPECT_EQ(c.full, queue.getQueueName());
        EXPECT_EQ(c.base, queue.getBaseQueueName());
    }
}

TEST(QueueNameTest, ExceptionTextsAndUnsupportedCalls) {
    NamedQueue queue("discovery_entry_point", 4711);
    MQException e = thrownBy([&] { (void)queue.canSend(); });
    EXPECT_EQ(20, e.code());
    EXPECT_STREQ(
        "Internal Message Queues Exception. Invalid call to MessageQueue::canSend Queue name: "
        "KESTROVA@4711@discovery_entry_point",
        e.what());
    // The text must survive a copy and still be reached through std::exception, which is how a
    // general handler sees it.
    MQException copy = e;
    const std::exception& asStd = copy;
    EXPECT_EQ(20, copy.code());
    EXPECT_STREQ(e.what(), asStd.what());
    EXPECT_EQ(20, thrownBy([&] { (void)queue.canReceive(); }).code());
    EXPECT_EQ(20, thrownBy([&] { queue.readFromSocketPipeWithoutReceiverThread(); }).code());

    // An empty detail still leaves the blank on each side of it, hence the two blanks before
    // "Queue name".
    EXPECT_STREQ("Could not write message to socket/pipe.  Queue name: q", MQException(30, "", "q").what());
    for (int32_t code : {24, 0, 32, -1}) {
        EXPECT_STREQ("Unknown Message Queues Exception", MQException::errorCodeText(code)) << code;
    }
    EXPECT_STREQ("Could not connect to target queue", MQException::errorCodeText(23));
}

TEST(QueueSupportTest, SocketPathAndErrorTexts) {
    // A bare name is placed in the agent's config directory, while a name that is already an
    // absolute path is used as it is.
    EXPECT_EQ(std::string(util::getAgentConfigDirectory()) + "/discovery_entry_point",
              getSocketPath("discovery_entry_point"));
    EXPECT_EQ("/tmp/some/socket", getSocketPath("/tmp/some/socket"));
    // The system's wording differs between platforms, so the expected text asks strerror instead
    // of spelling it out.
    EXPECT_EQ(std::string("error code: 32, error message: ") + std::strerror(32), formatErrorCode(32));
}

TEST_F(QueueCoreTest, WarningThrottleOpensOnlyAfterMoreThan180Seconds) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(1);
    EXPECT_TRUE(queue->shouldLogWarning());
    clock_.advanceSeconds(180);
    EXPECT_FALSE(queue->shouldLogWarning());
    clock_.advanceSeconds(1);
    // This call comes 181 s after the first one. It passes only because the refused call at 180 s
    // did not restart the wait.
    EXPECT_TRUE(queue->shouldLogWarning());
    clock_.advanceSeconds(-10);  // a clock that went back lets nothing through
    EXPECT_FALSE(queue->shouldLogWarning());

    std::unique_ptr<mqtest::ScriptedQueue> debugging = makeQueue(1, 4711, true);
    EXPECT_TRUE(debugging->shouldLogWarning());
    EXPECT_TRUE(debugging->shouldLogWarning());
}

TEST_F(QueueCoreTest, PendingWriteLimitIs15000Milliseconds) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(1);
    // Before a pending operation has been noted there is no start time to measure from; the queue
    // then reports the limit as reached and logs why.
    EXPECT_TRUE(queue->pendingIOOperationTimeoutReached());
    EXPECT_EQ(1u, log_.count("5:SocketPipeMessageQueue::pendingIOOperationTimeoutReached _lastTimeIOWasPending equal "
                             "to zero"));
    queue->setLastTimeIOWasPending();
    clock_.advanceMillis(15000);
    // Exactly 15000 ms is still within the limit; the next millisecond exceeds it.
    EXPECT_FALSE(queue->pendingIOOperationTimeoutReached());
    clock_.advanceMillis(1);
    EXPECT_TRUE(queue->pendingIOOperationTimeoutReached());
    EXPECT_EQ(1u, log_.count("4:Reconnecting after I/O operation lasted 15001 ms, queue:KESTROVA@4711@"));
    // The clock now stands 4999 ms before the noted start (15001 - 20000). A start in the future
    // counts as a timeout too, so a clock set back cannot keep a queue waiting.
    clock_.advanceMillis(-20000);
    EXPECT_TRUE(queue->pendingIOOperationTimeoutReached());
    EXPECT_EQ(1u, log_.count(" later than current time:"));
}

TEST_F(QueueCoreTest, ReceivedRingKeepsTheLast150Messages) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(1);
    std::vector<ReceivedMessageEntry> entries;
    queue->receiveMessages(entries);
    EXPECT_TRUE(entries.empty());
    // Message i carries the single byte i, so the values read below tell which entries remain. The
    // 151st push drops message 1. The null that follows is ignored: had it taken a slot, message 2
    // would be gone as well.
    for (uint8_t i = 1; i <= 151; ++i) queue->addReceivedMessage(std::make_shared<MQRegularMessage>(&i, 1));
    queue->addReceivedMessage(nullptr);
    EXPECT_EQ(150u, queue->countReceivedMessages());
    // A regular message first: the management message behind it stays.
    EXPECT_EQ(nullptr, queue->receiveManagementMessage());
    EXPECT_EQ(2, queue->receiveMessage()->getData().data()[0]);

    // One call takes the 149 messages that are left, 3 to 151 in order of arrival, and empties the
    // ring.
    queue->receiveMessages(entries);
    ASSERT_EQ(149u, entries.size());
    EXPECT_EQ(3, entries.front().message->getData().data()[0]);
    EXPECT_EQ(151, entries.back().message->getData().data()[0]);
    EXPECT_EQ(0u, queue->countReceivedMessages());

    queue->addReceivedMessage(std::make_shared<MQHelloMessage>());
    EXPECT_EQ(MQMessage::TYPE_HELLO, queue->receiveManagementMessage()->getType());
}

TEST_F(QueueCoreTest, BaseReaderHandlesWholeFramesAndRefusesTheRest) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(1, util::getpid());
    auto read = [&](const std::vector<uint8_t>& bytes) {
        // The qualified name calls the base reader itself and bypasses the reassembling override,
        // which would keep a partial frame instead of refusing it.
        return queue->SocketPipeMessageQueue::handleReceivedBuffer(bytes.data(), bytes.size());
    };
    std::vector<uint8_t> first = buildFrame(bytesOf("first"));
    // The result is the sender's pid from the frames, not a byte or message count.
    EXPECT_EQ(42, read(concat({first, buildFrame(bytesOf("second"))})));
    EXPECT_EQ(2u, queue->countReceivedMessages());

    // Empties the ring into a throwaway vector, so that the counts below start from zero.
    queue->receiveMessages(*std::make_unique<std::vector<ReceivedMessageEntry>>());
    MQException stray = thrownBy([&] { read(concat({first, bytesOf("12345")})); });
    EXPECT_EQ(20, stray.code());
    EXPECT_NE(std::string::npos, std::string(stray.what())
                                     .find("Too short message received in "
                                           "SocketPipeMessageQueue::parseHeader:5 bytes"));
    // The exception came from the five stray bytes, after the whole frame before them had already
    // been stored.
    EXPECT_EQ(1u, queue->countReceivedMessages());

    FrameSpec tooLong;
    // One byte more than the 65518 that fit behind the 18-byte header in a 65536-byte frame.
    tooLong.lengthOverride = 65519;
    MQException length = thrownBy([&] { read(buildFrame(bytesOf("x"), tooLong)); });
    EXPECT_EQ(20, length.code());
    EXPECT_NE(std::string::npos, std::string(length.what()).find("Invalid message size:65519 received"));
    EXPECT_EQ(20, thrownBy([&] { read(std::vector<uint8_t>(first.begin(), first.end() - 1)); }).code());

    FrameSpec badCheck;
    badCheck.checkDelta = 1;
    // A wrong check is logged and not thrown, but it costs the rest of the buffer: the valid frame
    // behind it is not stored, and the count stays at 1.
    EXPECT_EQ(0, read(concat({buildFrame(bytesOf("bad"), badCheck), first})));
    EXPECT_EQ(1u, queue->countReceivedMessages());
    EXPECT_EQ(1u, log_.count("5:SocketPipeMessageQueue::handleReceivedBuffer, invalid message format (2), KESTROVA@"));
}

TEST_F(QueueCoreTest, FrameBufferTakesAtMost65518PayloadBytes) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(0);
    std::vector<uint8_t> destination(frameBufferSize, 0xee);
    std::vector<uint8_t> payload(65519, 1);
    MQRegularMessage fits(payload.data(), 65518);
    // The result is the size of the whole frame: 18 bytes of header and 65518 of payload make
    // 65536.
    EXPECT_EQ(65536u, queue->prepareBufferForSending(fits, destination.data(), destination.size()));

    // Refilled so that a single byte written by the refused call would show in the last
    // comparison.
    std::fill(destination.begin(), destination.end(), 0xee);
    MQRegularMessage tooLarge(payload.data(), payload.size());
    MQException e = thrownBy([&] { queue->prepareBufferForSending(tooLarge, destination.data(), destination.size()); });
    EXPECT_EQ(30, e.code());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("message size:65537 bytes, max message size:65536 bytes"));
    EXPECT_EQ(std::vector<uint8_t>(frameBufferSize, 0xee), destination);
}

TEST_F(QueueCoreTest, UnsupportedSocketOperationsWarnOrThrow) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(1);
    EXPECT_EQ(-1, queue->getMainSocket());
    EXPECT_EQ(nullptr, queue->getEventAsVoid());
    EXPECT_EQ(1u, log_.count("5:Invalid call to SocketPipeMessageQueue::getMainSocket"));
    EXPECT_EQ(20, thrownBy([&] { queue->getNewDiscoveredQueue(42); }).code());
    // A caller that asks this first has no reason to make the call above, which throws.
    EXPECT_FALSE(queue->hasNewDiscoveredQueue());
}

}  // namespace
}  // namespace mqcomm
