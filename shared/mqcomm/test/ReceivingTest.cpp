// Reassembly of frames that arrive in arbitrary pieces, and what the receive
// path drops: another sender, impossible lengths, wrong checks.
#include <gtest/gtest.h>

#include <random>

#include "FrameBuilder.h"
#include "Peer.h"
#include "QueueFixture.h"
#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQException.h"
#include "mqcomm/MQRegularMessage.h"
#include "util/ProcessThreadId.h"

namespace mqcomm {
namespace {

using mqtest::buildFrame;
using mqtest::bytesOf;
using mqtest::concat;
using mqtest::FrameSpec;

// Feeds bytes straight into handleReceivedBuffer, without a socket, and checks which messages come
// out and what stays buffered. Good streams are built by peer.py and damaged ones by buildFrame,
// while drain turns received messages into strings that can be compared in one step. A reader
// keeps unfinished bytes between calls, so each case or seed starts with a new one. The last test
// covers the sending side of a queue that has no writer.
class ReceivingTest : public mqtest::QueueFixture {
protected:
    std::unique_ptr<mqtest::ScriptedQueue> makeReader(bool debug = false) {
        return makeQueue(10, util::getpid(), debug);
    }
    // Taking the messages also removes them, so a second drain shows only what has arrived since.
    // Management messages appear as their type number, such as "type 20" for the hello and "type
    // 30" for the bye.
    static std::vector<std::string> drain(mqtest::ScriptedQueue& queue) {
        std::vector<ReceivedMessageEntry> entries;
        queue.receiveMessages(entries);
        std::vector<std::string> texts;
        for (const ReceivedMessageEntry& entry : entries) {
            const MQMessage& message = *entry.message;
            if (message.isManagementMessage()) {
                texts.push_back("type " + std::to_string(message.getType()));
            } else {
                // The explicit length keeps zero bytes inside a payload, where a plain C string
                // would end.
                texts.emplace_back(reinterpret_cast<const char*>(message.getData().data()), message.getLength());
            }
        }
        return texts;
    }
};

TEST_F(ReceivingTest, RandomSplitsDownToSingleBytesGiveTheMessagesInOrder) {
    // The host agent's frames, as its peer codec builds them.
    std::vector<std::string> expected;
    // The frames are built once, outside the seed loop, because each one costs a run of the
    // script.
    std::vector<std::vector<uint8_t>> frames = {mqtest::peerFrame(42, "--hello")};
    expected.push_back("type 20");
    for (int i = 0; i < 8; ++i) {
        // The texts grow from 9 bytes at i = 0 to 100 at i = 7, so frame borders fall at uneven
        // offsets.
        std::string text = "message " + std::to_string(i) + std::string(i * 13, 'x');
        frames.push_back(mqtest::peerRegularFrame(42, bytesOf(text)));
        expected.push_back(text);
    }
    frames.push_back(mqtest::peerFrame(42, "--bye"));
    expected.push_back("type 30");
    std::vector<uint8_t> small = concat(frames);
    // Larger than the largest piece of 65536 bytes, so this frame can't arrive in a single call
    // and must be reassembled.
    std::string largeText(100000, 'L');
    std::vector<uint8_t> large = concat({small, mqtest::peerRegularFrame(42, bytesOf(largeText))});

    // Upper bounds for the random piece size. 17 and 19 lie on either side of the 18-byte header,
    // and with 1 the reader gets each byte in a call of its own.
    const uint64_t largestPieces[] = {1, 2, 17, 19, 64, 4096, 65536};
#if defined(__SANITIZE_THREAD__)
    // One thread: ThreadSanitizer has nothing to check here and runs every
    // seed many times slower, so it gets a sample of each piece size.
    const uint32_t seeds = 700;
#else
    const uint32_t seeds = 10000;
#endif
    for (uint32_t seed = 0; seed < seeds; ++seed) {
        // Seeding with the loop number lets a failure be repeated from the seed in its message.
        std::mt19937 random(seed);
        uint64_t largest = largestPieces[seed % 7];
        // The long stream goes only with large pieces, as single bytes would need over 100000
        // calls. Seed 6 picks 65536 and is divisible by 3, so it takes large; seed 5 picks 4096
        // but takes small. That makes 2 of every 21 seeds.
        const std::vector<uint8_t>& stream = largest >= 4096 && seed % 3 == 0 ? large : small;
        std::unique_ptr<mqtest::ScriptedQueue> queue = makeReader();
        for (size_t offset = 0; offset < stream.size();) {
            size_t piece =
                std::min<size_t>(stream.size() - offset, std::uniform_int_distribution<uint64_t>(1, largest)(random));
            int32_t sender = queue->handleReceivedBuffer(stream.data() + offset, piece);
            // A first piece of one byte can't tell the sender, so 0 is accepted. 42 is the only
            // pid in the stream, and another number would mean that a header was read at the wrong
            // offset.
            ASSERT_TRUE(sender == 0 || sender == 42) << sender;
            offset += piece;
        }
        // Bytes left over here would be taken for the start of the next frame.
        ASSERT_EQ(0u, queue->getBytesReceivedSoFar()) << "seed " << seed;
        std::vector<std::string> received = drain(*queue);
        if (&stream == &large) {
            ASSERT_EQ(expected.size() + 1, received.size()) << "seed " << seed;
            ASSERT_EQ(largeText, received.back());
            // The long message is checked and removed, so that both streams end in the same
            // comparison.
            received.pop_back();
        }
        ASSERT_EQ(expected, received) << "seed " << seed;
    }
}

TEST_F(ReceivingTest, MalformedInputDropsTheBufferWithOneGatedLine) {
    std::vector<uint8_t> good = buildFrame(bytesOf("good"));
    FrameSpec otherSender;
    otherSender.senderPid = 43;
    FrameSpec emptyLength;
    emptyLength.lengthOverride = 0;
    FrameSpec hugeLength;
    // 32 MiB plus one byte. The frame itself has only 19 bytes, so the length must be refused from
    // the header, without waiting for the rest to arrive.
    hugeLength.lengthOverride = 33554433;
    FrameSpec badCheck;
    badCheck.checkDelta = 1;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
        std::vector<std::string> messages;
        const char* line;
    };
    // What came before the damage is kept and what follows is lost. In the first row the frame
    // from pid 43 is still delivered, but the good one behind it is not. In the second row the
    // result stays 42, from the good frame ahead of the bad length.
    const Case cases[] = {
        {"another sender",
         concat({good, buildFrame(bytesOf("other"), otherSender), good}),
         0,
         {"good", "other"},
         "5:Invalid message format (4) KESTROVA@"},
        {"length 0",
         concat({good, buildFrame(bytesOf("x"), emptyLength)}),
         42,
         {"good"},
         "5:Invalid message size:0 received from queue:KESTROVA@"},
        {"length 33554433",
         std::vector<uint8_t>(buildFrame(bytesOf("x"), hugeLength)),
         0,
         {},
         "5:Invalid message size:33554433 received from queue:KESTROVA@"},
        {"wrong check",
         concat({buildFrame(bytesOf("bad"), badCheck), good}),
         0,
         {},
         "5:ReceivingBufferQueue::handleReceivedBuffer, invalid message format (2), KESTROVA@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log belongs to the fixture and outlives a row; without this, lines from an earlier
        // row could enter the count.
        log_.clear();
        std::unique_ptr<mqtest::ScriptedQueue> queue = makeReader();
        EXPECT_EQ(c.result, queue->handleReceivedBuffer(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(0u, queue->getBytesReceivedSoFar());
        EXPECT_EQ(c.messages, drain(*queue));
        EXPECT_EQ(1u, log_.count(c.line)) << log_.joined();
        // The gate stays shut for 180 s; the queue reads on.
        EXPECT_EQ(c.result, queue->handleReceivedBuffer(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(1u, log_.count(c.line));
        // After two dropped buffers a good frame is read normally, so no remains of the damage
        // shift its start.
        EXPECT_EQ(42, queue->handleReceivedBuffer(good.data(), good.size()));
    }
}

TEST_F(ReceivingTest, HalfAFrameWaitsForTheRest) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeReader(true);
    std::vector<uint8_t> first = buildFrame(bytesOf("first"));
    std::vector<uint8_t> second = buildFrame(bytesOf("second"));
    // The second frame has 24 bytes, 18 of header and 6 of payload. Cut after 10, it ends inside
    // its header, before its length can be relied on.
    std::vector<uint8_t> bytes = concat({first, std::vector<uint8_t>(second.begin(), second.begin() + 10)});
    EXPECT_EQ(42, queue->handleReceivedBuffer(bytes.data(), bytes.size()));
    EXPECT_EQ(10u, queue->getBytesReceivedSoFar());
    EXPECT_EQ(1u, log_.count("7:ReceivingBufferQueue::handleReceivedBuffer, received 10 from expected 18 bytes of the "
                             "header"));
    // The remaining 14 bytes complete the frame; sending the first 10 again would corrupt it.
    EXPECT_EQ(42, queue->handleReceivedBuffer(second.data() + 10, second.size() - 10));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), drain(*queue));
}

TEST_F(ReceivingTest, RemovingNoBytesIsAnInternalErrorThatEmptiesTheBuffer) {
    std::unique_ptr<mqtest::ScriptedQueue> queue = makeReader();
    queue->appendToReceiveBuffer(reinterpret_cast<const uint8_t*>("abc"), 3);
    // Removing nothing would leave a reading loop at the same spot, so zero is treated as an
    // internal error, and the three buffered bytes are discarded with it.
    MQException e = mqtest::thrownBy([&] { queue->removeBeginningBytes(0); });
    EXPECT_EQ(20, e.code());
    EXPECT_NE(std::string::npos,
              std::string(e.what()).find("Internal error in in ReceivingBufferQueue::removeBeginningBytes"));
    EXPECT_EQ(0u, queue->getBytesReceivedSoFar());
}

// A queue without a writer of its own answers the raw writes with a warning.
class ReaderOnlyQueue : public ReceivingBufferQueue {
public:
    ReaderOnlyQueue(apr_pool_t* pool, util::Log* log) : ReceivingBufferQueue("reader", 4711, pool, log, nullptr, 10) {}
};

TEST_F(ReceivingTest, QueueWithoutWriterWarnsAndKeepsItsFrames) {
    ReaderOnlyQueue queue(pool_.get(), &log_);
    std::vector<uint8_t> payload = bytesOf("kept");
    (void)queue.sendMessage(MQRegularMessage(payload.data(), payload.size()));
    // No writer took the frame, so it stays in the sending buffer instead of being lost with the
    // warning.
    EXPECT_EQ(1u, queue.countMessagesInSendingBuffer());
    EXPECT_EQ(1u, log_.count("5:ReceivingBufferQueue::sendRawMessage - missing writer functionality"));
    // From here only severe lines are recorded. The single line at the end is therefore the
    // warning from the first send, and the retry has added nothing severe.
    log_.setLevel(util::Log::LOG_SEVERE);
    queue.lockAndSendBufferedMessages();
    EXPECT_EQ(1u, log_.lines().size());
}

}  // namespace
}  // namespace mqcomm
