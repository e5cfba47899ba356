// Frames as the host agent's peer codec builds and reads them, the frame
// check, the classification of received frames and the pid rule.
#include <gtest/gtest.h>

#include <cstring>

#include "FrameBuilder.h"
#include "Peer.h"
#include "QueueFixture.h"
#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQByeMessage.h"
#include "mqcomm/MQHelloMessage.h"
#include "mqcomm/MQRegularMessage.h"
#include "util/ProcessThreadId.h"

namespace mqcomm {
namespace {

using mqtest::buildFrame;
using mqtest::bytesOf;
using mqtest::FrameSpec;
using mqtest::managementPayload;

class FrameFormatTest : public mqtest::QueueFixture {
protected:
    // Runs the queue's own sending path into a full-size buffer, then trims the buffer to the
    // length that prepareBufferForSending returns.
    std::vector<uint8_t> frameOf(const MQMessage& message, int32_t pid) {
        std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(0, pid);
        std::vector<uint8_t> frame(frameBufferSize);
        frame.resize(queue->prepareBufferForSending(message, frame.data(), frame.size()));
        return frame;
    }
};

// Each size is the 18-byte header plus the payload: 18 + 8 = 26, 18 + 1 = 19 and 18 + 65518 =
// 65536.
TEST_F(FrameFormatTest, FramesEqualThePeersBytes) {
    std::vector<uint8_t> oneByte = {0x5a};
    std::vector<uint8_t> largest(maxPayloadInFrameBuffer);
    // Because 13 is odd, any 256 neighbouring bytes all differ (7, 20, 33 and so on), so a shifted
    // or lost byte shows up in the comparison.
    for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<uint8_t>(i * 13 + 7);

    struct Case {
        const char* name;
        std::vector<uint8_t> ours;
        std::vector<uint8_t> peer;
        size_t size;
    };
    Case cases[] = {
        {"hello", frameOf(MQHelloMessage(), 4711), mqtest::peerFrame(4711, "--hello"), 26},
        {"bye", frameOf(MQByeMessage(), 4711), mqtest::peerFrame(4711, "--bye"), 26},
        {"hello, negative pid", frameOf(MQHelloMessage(), -5), mqtest::peerFrame(-5, "--hello"), 26},
        {"1 byte", frameOf(MQRegularMessage(oneByte.data(), 1), 4711), mqtest::peerRegularFrame(4711, oneByte), 19},
        {"65518 bytes", frameOf(MQRegularMessage(largest.data(), largest.size()), 4711),
         mqtest::peerRegularFrame(4711, largest), 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.size, c.ours.size());
        // Compared as a bool, so a failure reports the case name and not the frame contents.
        EXPECT_TRUE(c.ours == c.peer);
    }
    // The HELLO frame field by field: 2, 100, length 8, pid, check, "HVSTMQ", 1, 20.
    const std::vector<uint8_t>& hello = cases[0].ours;
    EXPECT_EQ(2, hello[0]);
    EXPECT_EQ(100, hello[1]);
    // The 8 sits in the first byte of the length field, which shows that the low byte is stored
    // first.
    EXPECT_EQ(8, hello[2]);
    // The payload begins at index 18, right after the header; \x01\x14 are version 1 and type 20.
    EXPECT_EQ(std::string("HVSTMQ\x01\x14", 8), std::string(hello.begin() + 18, hello.end()));
}

// The first four bytes form one big-endian word that is XORed into the seed. In later groups of
// four the first byte is left out, so index 4 (0x55) has no effect and lengths 4 and 5 give the
// same check. A shorter last group is right-aligned: seven bytes add 0x6677, eight add 0x667788.
TEST_F(FrameFormatTest, CheckGroupsBytesAndSkipsEveryFourthIndex) {
    const uint8_t b[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const uint32_t pid = 4711;
    const uint32_t seed = pid + frameCheckAddend;
    const uint32_t first = 0x11223344u;
    struct Case {
        size_t length;
        uint32_t expected;
    };
    const Case cases[] = {
        {1, seed ^ 0x11u},         {4, seed ^ first},           {5, seed ^ first},
        {6, seed ^ first ^ 0x66u}, {7, seed ^ first ^ 0x6677u}, {8, seed ^ first ^ 0x667788u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, computeFrameCheck(b, c.length, pid)) << c.length << " bytes";
    }

    // Thirteen bytes reach index 12, so three skipped positions are tried: 4, 8 and 12.
    std::vector<uint8_t> payload(13);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
    const uint32_t reference = computeFrameCheck(payload.data(), payload.size(), pid);
    for (size_t index = 0; index < payload.size(); ++index) {
        std::vector<uint8_t> changed = payload;
        // Flipping all bits guarantees a changed byte, so an equal check can only mean that the
        // index is not covered.
        changed[index] ^= 0xff;
        bool covered = computeFrameCheck(changed.data(), changed.size(), pid) != reference;
        // Index 0 is the one multiple of four that counts, since the first group is used whole.
        EXPECT_EQ(index == 0 || index % 4 != 0, covered) << "index " << index;
    }
}

// Both readers classify a received frame alike: the base reader over whole
// frames and the reassembling receive path.
TEST_F(FrameFormatTest, ReceivedFramesAreClassifiedByMarkerClassAndPayload) {
    std::vector<uint8_t> hello = managementPayload(1, 20);
    // Eleven bytes, of which the first eight are a complete HELLO; the three extra ones must not
    // alter the classification.
    std::vector<uint8_t> helloAndMore = hello;
    helloAndMore.insert(helloAndMore.end(), {9, 9, 9});
    struct Case {
        const char* name;
        uint8_t marker;
        uint8_t messageClass;
        std::vector<uint8_t> payload;
        const char* kind;  // "-": frame rejected; "none": accepted, no message
    };
    // Markers 1 and 2 are accepted, 0 and 3 rejected. Only class 100 can yield a management
    // message, and it falls back to regular when the version is not 1 or the type byte is missing.
    // Type 5 is the odd case: the frame is accepted but produces no message.
    const Case cases[] = {
        {"marker 0", 0, 1, bytesOf("abc"), "-"},
        {"marker 1", 1, 1, bytesOf("abc"), "regular"},
        {"marker 2", 2, 1, bytesOf("abc"), "regular"},
        {"marker 3", 3, 1, bytesOf("abc"), "-"},
        {"hello", 2, 100, hello, "hello"},
        {"bye", 2, 100, managementPayload(1, 30), "bye"},
        {"plain management", 2, 100, managementPayload(1, 1), "management"},
        {"type 5", 2, 100, managementPayload(1, 5), "none"},
        {"type 100", 2, 100, managementPayload(1, 100), "regular"},
        {"version 2", 2, 100, managementPayload(2, 20), "regular"},
        {"class 1 with a HELLO payload", 2, 1, hello, "regular"},
        {"class 100, 7 bytes", 2, 100, bytesOf("HVSTMQ\x01"), "regular"},
        {"longer management payload", 2, 100, helloAndMore, "hello"},
    };
    // The default branch also checks the class, so a message of unexpected class becomes "?" and
    // matches no expected kind.
    auto kindOf = [](const std::shared_ptr<MQMessage>& message) -> std::string {
        if (!message) return "none";
        switch (message->getType()) {
            case MQMessage::TYPE_HELLO:
                return "hello";
            case MQMessage::TYPE_BYE:
                return "bye";
            case MQMessage::TYPE_MANAGEMENT:
                return "management";
            default:
                return message->getMessageClass() == regularMessageClass ? "regular" : "?";
        }
    };
    for (const Case& c : cases) {
        FrameSpec spec;
        spec.marker = c.marker;
        spec.messageClass = c.messageClass;
        std::vector<uint8_t> frame = buildFrame(c.payload, spec);
        for (bool reassembling : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reassembling ? ", receive path" : ", base reader"));
            // A new queue for each path keeps messages of earlier cases out of the counts. Giving
            // it our own pid makes it accept the foreign sender pid 42.
            std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(10, util::getpid());
            // The qualified call bypasses the override and so reaches the base reader; the plain
            // call takes the reassembling path.
            int32_t sender = reassembling
                                 ? queue->handleReceivedBuffer(frame.data(), frame.size())
                                 : queue->SocketPipeMessageQueue::handleReceivedBuffer(frame.data(), frame.size());
            // A rejected frame shows in two ways: the returned sender is 0 and nothing is queued.
            if (std::string(c.kind) == "-") {
                EXPECT_EQ(0, sender);
                EXPECT_EQ(0u, queue->countReceivedMessages());
                continue;
            }
            // Also holds for kind "none", where the frame is accepted and only receiveMessage
            // comes back empty.
            EXPECT_EQ(42, sender);
            std::shared_ptr<MQMessage> message = queue->receiveMessage();
            EXPECT_EQ(c.kind, kindOf(message));
            if (message && message->getType() == MQMessage::TYPE_REGULAR) {
                MessageBytes data = message->getData();
                EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), data.data()));
            }
        }
    }
}

// A queue made for another process takes frames from that pid alone, while one made for our own
// pid takes any sender here. The sender's low 32 bits decide, and they are also what the call
// returns.
TEST_F(FrameFormatTest, PidRuleAcceptsOnlyTheQueuesProcessUnlessItIsOurOwn) {
    const int32_t own = util::getpid();
    struct Case {
        int32_t queuePid;
        int64_t senderPid;
        bool accepted;
    };
    // Only has to differ from our own pid; no such process needs to exist.
    const int32_t other = own + 1;
    const Case cases[] = {
        {other, other, true},
        {other, (int64_t{7} << 32) | other, true},  // the upper 32 bits are never compared
        {other, 42, false},
        {own, 42, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.queuePid) + " receiving from " + std::to_string(c.senderPid));
        // Emptied for each case, so the count of 1 below cannot include an earlier line.
        log_.clear();
        FrameSpec spec;
        spec.senderPid = c.senderPid;
        std::vector<uint8_t> frame = buildFrame(bytesOf("payload"), spec);
        std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(10, c.queuePid);
        int32_t sender = queue->handleReceivedBuffer(frame.data(), frame.size());
        EXPECT_EQ(c.accepted ? static_cast<int32_t>(c.senderPid) : 0, sender);
        EXPECT_EQ(c.accepted ? 1u : 0u, queue->countReceivedMessages());
        if (!c.accepted) {
            // The three numbers in the expected line are the queue's pid, our own pid and the
            // sender's pid. Using other for the first is right because the only rejected case has
            // that queue pid.
            EXPECT_EQ(1u, log_.count("5:SocketPipeMessageQueue::handleReceivedBuffer, invalid message format (invalid "
                                     "pid), KESTROVA@" +
                                     std::to_string(other) + "@discovery_entry_point, " + std::to_string(other) + ", " +
                                     std::to_string(own) + ", 42"))
                << log_.joined();
        }
    }
}

// Both HELLO results stay alive together, so different addresses prove two separate buffers; a
// freed first one could have had its address reused. The regular message hands out its own
// storage, hence the same address each time, and its memory size is the object plus its 3 payload
// bytes.
TEST(MQMessageTest, ManagementDataIsBuiltPerCallRegularDataIsTheMessagesOwn) {
    MQHelloMessage hello;
    MessageBytes first = hello.getData();
    MessageBytes second = hello.getData();
    EXPECT_TRUE(first.isOwned());
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(0, std::memcmp(first.data(), "HVSTMQ\x01\x14", 8));
    EXPECT_EQ(8u, hello.getLength());
    EXPECT_EQ(100, hello.getMessageClass());

    MQRegularMessage regular(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_FALSE(regular.getData().isOwned());
    EXPECT_EQ(regular.getData().data(), regular.getData().data());
    EXPECT_EQ(1, regular.getMessageClass());
    EXPECT_FALSE(regular.isManagementMessage());
    EXPECT_EQ(sizeof(MQRegularMessage) + 3, regular.getMemorySize());
}

// The last argument stays 8 throughout while the pointer or the second argument varies, so the
// outcome depends on the bytes really present. A null pointer or zero bytes gives no message.
TEST(MQMessageTest, FromReceivedBytesReadsOnlyWhatThePayloadHolds) {
    std::vector<uint8_t> bye = managementPayload(1, 30);
    EXPECT_EQ(MQMessage::TYPE_BYE, MQMessage::fromReceivedBytes(bye.data(), bye.size(), 8)->getType());
    EXPECT_EQ(nullptr, MQMessage::fromReceivedBytes(nullptr, 8, 8));
    EXPECT_EQ(nullptr, MQMessage::fromReceivedBytes(bye.data(), 0, 8));
    // A payload shorter than the management payload has no type byte.
    EXPECT_EQ(nullptr, MQMessage::fromReceivedBytes(bye.data(), 3, 8));
}

}  // namespace
}  // namespace mqcomm
