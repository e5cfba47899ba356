// Whatever the writer does (writes at once, short, pending, failed, broken
// connections) and however full the ring runs, the bytes that reached each
// connection are whole frames in order, and every message arrives complete or
// not at all. The peer codec cuts the streams.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "Peer.h"
#include "QueueFixture.h"
#include "mqcomm/MQException.h"
#include "mqcomm/MQRegularMessage.h"

namespace mqcomm {
namespace {

using mqtest::Settle;
using mqtest::Write;

// Bytes 0 to 3 hold the id, lowest byte first, and the rest follow a pattern set by the id, so a
// mix of two frames shows as a mismatch. Id 101 with size 6 gives 101, 0, 0, 0, 87, 94. size must
// be at least 4 to hold the id.
std::vector<uint8_t> payloadOf(uint32_t id, size_t size) {
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(id * 31 + i * 7);
    for (size_t i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(id >> (8 * i));
    return payload;
}

// Missing bytes count as zero, so an empty payload yields 0, which the order check below rejects.
uint32_t idOf(const std::vector<uint8_t>& payload) {
    uint32_t id = 0;
    for (size_t i = 0; i < 4 && i < payload.size(); ++i) id |= static_cast<uint32_t>(payload[i]) << (8 * i);
    return id;
}

class SendRingPropertyTest : public mqtest::QueueFixture {};

// All runs send first; then one decode call cuts every stream, and the frames are checked run by
// run.
TEST_F(SendRingPropertyTest, ConnectionsCarryWholeFramesAndWholeMessagesInOrder) {
    const int runs = 10000;
    std::vector<std::vector<uint8_t>> streams;
    std::vector<size_t> firstStreamOfRun;
    std::map<uint32_t, size_t> sizeOfId;
    uint64_t refused = 0;

    for (int run = 0; run < runs; ++run) {
        // The run number is the seed, so the number in a failure message is enough to repeat that
        // run's script.
        std::mt19937 random(static_cast<uint32_t>(run));
        auto below = [&](uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(random); };
        std::unique_ptr<mqtest::ScriptedQueue> queue = makeQueue(1 + below(6));
        int messages = 1 + static_cast<int>(below(12));
        // About one run in 200 gets one message of 2 or 3 pieces; -1 matches no index.
        int large = below(200) == 0 ? static_cast<int>(below(messages)) : -1;
        for (int i = 0; i < messages; ++i) {
            // Up to three writes are scripted per message. Steps left over serve later messages,
            // and an empty script falls back to an immediate write.
            for (uint64_t k = below(4); k > 0; --k) {
                Write outcome = static_cast<Write>(below(5));
                queue->writes.push_back({outcome, below(300)});
            }
            for (uint64_t k = below(3); k > 0; --k) queue->waits.push_back(below(3) != 0);
            for (uint64_t k = below(3); k > 0; --k) {
                queue->settles.push_back({static_cast<Settle>(below(5)), below(300)});
            }
            // Ids rise within a run and stay below the next run's range: run 3 uses 301 to 312 at
            // most.
            uint32_t id = static_cast<uint32_t>(run) * 100 + static_cast<uint32_t>(i) + 1;
            size_t size = i == large ? 65519 + below(70000) : 4 + below(300);
            sizeOfId[id] = size;
            std::vector<uint8_t> payload = payloadOf(id, size);
            try {
                (void)queue->sendMessage(MQRegularMessage(payload.data(), payload.size()));
            } catch (const MQException& e) {
                // Code 30 is the one refusal allowed, as when a frame has more pieces than the
                // ring has slots.
                ASSERT_EQ(30, e.code()) << e.what();
                ++refused;
            }
        }
        // The writer recovers: everything still buffered goes out.
        queue->writes.clear();
        queue->waits.clear();
        queue->settles.clear();
        for (int i = 0; i < 10 && (queue->countMessagesInSendingBuffer() != 0 || queue->isPendingIO()); ++i) {
            queue->lockAndSendBufferedMessages();
        }
        // The ring must be empty before the connections are moved out, because bytes of a pending
        // write are not yet in them.
        ASSERT_EQ(0u, queue->countMessagesInSendingBuffer()) << "run " << run;
        ASSERT_FALSE(queue->isPendingIO()) << "run " << run;
        firstStreamOfRun.push_back(streams.size());
        for (std::vector<uint8_t>& connection : queue->connections) streams.push_back(std::move(connection));
    }
    // The closing entry gives the last run an end index too.
    firstStreamOfRun.push_back(streams.size());

    std::vector<mqtest::PeerStream> decoded = mqtest::peerDecode(streams);
    uint64_t delivered = 0;
    for (int run = 0; run < runs; ++run) {
        uint32_t lastId = static_cast<uint32_t>(run) * 100;
        for (size_t s = firstStreamOfRun[run]; s < firstStreamOfRun[run + 1]; ++s) {
            const mqtest::PeerStream& stream = decoded[s];
            ASSERT_EQ("", stream.error) << "run " << run << ", connection " << s - firstStreamOfRun[run];
            // Only a connection that broke may end inside a frame.
            if (s + 1 == firstStreamOfRun[run + 1]) {
                ASSERT_EQ(0u, stream.trailing) << "run " << run;
            }
            for (const mqtest::PeerFrame& frame : stream.frames) {
                uint32_t id = idOf(frame.payload);
                // lastId carries over from one connection to the next, so a message repeated after
                // a reconnect fails here. Gaps pass: 303 may follow 301 when 302 was dropped.
                ASSERT_GT(id, lastId) << "run " << run << ": out of order or repeated";
                ASSERT_LT(id, static_cast<uint32_t>(run + 1) * 100) << "run " << run;
                ASSERT_TRUE(frame.payload == payloadOf(id, sizeOfId[id])) << "run " << run << ", message " << id;
                lastId = id;
                ++delivered;
            }
        }
    }
    RecordProperty("delivered", static_cast<int>(delivered));
    RecordProperty("refused", static_cast<int>(refused));
    // Dropped and refused messages pass the checks above, so this keeps the test from succeeding
    // with hardly any deliveries.
    EXPECT_GT(delivered, sizeOfId.size() / 2);
}

}  // namespace
}  // namespace mqcomm
