/*
 * Runs a companion receiver on a local socket and feeds it frames, both as raw bytes and through
 * the real worker sender and queue. A frame is a four-byte size followed by a payload of that
 * size, which begins with a four-byte command id; the id selects the registered receiver that gets
 * the rest as its body. The tests cover how frames are reassembled, which errors cost a frame and
 * which cost the connection, and how a sender recovers when the companion is absent or goes away.
 * Path, receivers and payload limit are set before start().
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ClusterTestSupport.h"
#include "agent/multiprocess/SocketCompanionReceiver.h"
#include "agent/multiprocess/SocketWorkerEventSender.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"

namespace {

using clustertest::frame;
using clustertest::header;

// The log and the recording receivers are declared before receiver_, which holds pointers to them,
// so they are destroyed after it. TearDown stops it first, and since some tests stop it
// themselves, stop() has to bear repeated calls.
class CompanionSocketTest : public ::testing::Test {
protected:
    // Leaves the receiver unstarted, so a test can still change the limit, replace a receiver or
    // let a worker flush before anyone listens.
    void SetUp() override {
        receiver_.setSocketPath(name_);
        receiver_.registerReceiver(&commands_);
        receiver_.registerReceiver(&others_);
    }
    void TearDown() override { receiver_.stop(); }

    testsupport::RecordingLog log_;
    std::string name_ = clustertest::uniqueSocketName("frames");
    // The number is the command id the receiver answers to; the tests send 3 and 6, and use 99 as
    // an id nobody registered.
    clustertest::RecordingReceiver commands_{3};
    clustertest::RecordingReceiver others_{6};
    agent::multiprocess::SocketCompanionReceiver receiver_{&log_, nullptr};
};

TEST_F(CompanionSocketTest, aFrameSplitIntoSingleBytesAndPiecesIsDispatchedOnce) {
    receiver_.start();
    clustertest::RawConnection worker(name_);
    ASSERT_TRUE(worker.connected());
    const std::string bytes = frame(3, "sub-path body of some length");
    // The header a byte at a time, the rest in three pieces.
    for (std::size_t index = 0; index < 4; ++index) {
        ASSERT_TRUE(worker.write(bytes.substr(index, 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // These three bytes are an incomplete command id. The next piece brings its last byte and the
    // first nine of the body, "sub-path ", so the receiver must carry a partial id as well as a
    // partial body between reads.
    ASSERT_TRUE(worker.write(bytes.substr(4, 3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(worker.write(bytes.substr(7, 10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(worker.write(bytes.substr(17)));
    // A second frame tells that nothing else came of the first.
    ASSERT_TRUE(worker.write(frame(6, "next")));
    // Frames of one connection are handled in order, so once the second has arrived the first is
    // finished and its receiver can be checked without waiting.
    ASSERT_EQ(others_.await(1).size(), 1u);
    EXPECT_EQ(commands_.bodies(), std::vector<std::string>{"sub-path body of some length"});
}

// The third frame has an empty body but still a payload of four bytes, the id, so it is delivered.
// That differs from a frame of size 0, which closes the connection.
TEST_F(CompanionSocketTest, twoFramesInOneWriteBothArriveInOrder) {
    receiver_.start();
    clustertest::RawConnection worker(name_);
    ASSERT_TRUE(worker.write(frame(3, "first") + frame(3, "second") + frame(3, "")));
    EXPECT_EQ(commands_.await(3), (std::vector<std::string>{"first", "second", ""}));
}

TEST_F(CompanionSocketTest, shortAndUnknownAndFailingFramesAreDroppedAndTheConnectionServesOn) {
    receiver_.start();
    clustertest::RawConnection worker(name_);
    // Payloads of 1 to 3 bytes carry no command id; id 99 has no receiver;
    // the receiver throws for "throw".
    ASSERT_TRUE(worker.write(header(1) + "a" + header(2) + "ab" + header(3) + "abc" + frame(99, "unknown") +
                             frame(3, "throw") + frame(3, "served")));
    // The good frame comes last, so its arrival means the five before it were dealt with and their
    // log lines can be counted.
    EXPECT_EQ(commands_.await(1), std::vector<std::string>{"served"});
    for (unsigned size = 1; size <= 3; ++size) {
        EXPECT_EQ(log_.count("SocketCompanionReceiver: Received to small message of size " + std::to_string(size)), 1u)
            << log_.joined();
    }
    // The nine bytes are the payload: four of id and five of "throw".
    EXPECT_EQ(log_.count("processEvent command 3 failed, frame of 9 bytes dropped: receiver refused the body"), 1u)
        << log_.joined();
    EXPECT_FALSE(worker.closedByPeer(std::chrono::milliseconds(50)));
}

// The limit counts the command id too: with 1024 a body of 1020 bytes just fits, and a header
// announcing 1025 is refused. Each case uses a new connection because a refused one is closed.
TEST_F(CompanionSocketTest, anEmptyFrameOrOneAboveTheBudgetClosesItsConnection) {
    receiver_.setMaxPayload(1024);
    receiver_.start();
    clustertest::RawConnection empty(name_);
    ASSERT_TRUE(empty.write(header(0) + frame(3, "never read")));
    EXPECT_TRUE(empty.closedByPeer());
    clustertest::RawConnection large(name_);
    // Refused on its header: nothing of the size is allocated or read.
    ASSERT_TRUE(large.write(header(1025)));
    EXPECT_TRUE(large.closedByPeer());
    EXPECT_TRUE(log_.contains("Cmd has size=1025 exceeding the limit=1024; closing the connection")) << log_.joined();
    clustertest::RawConnection fitting(name_);
    ASSERT_TRUE(fitting.write(frame(3, std::string(1020, 'x'))));
    ASSERT_EQ(commands_.await(1).size(), 1u);
    EXPECT_TRUE(commands_.bodies().front() == std::string(1020, 'x'));
}

// The warning starts above the threshold, not at it. A body of limit - 4 makes a payload of
// exactly 16777216 bytes and stays silent; one more byte gives 16777217 and is logged, yet still
// delivered.
TEST_F(CompanionSocketTest, payloadsAboveSixteenMebibytesAreReadWithAWarning) {
    receiver_.start();
    clustertest::RawConnection worker(name_);
    const std::uint32_t limit = agent::multiprocess::ServerSocket::WARNING_PAYLOAD_BYTES;
    ASSERT_TRUE(worker.write(frame(6, std::string(limit - 4, 'q'))));
    ASSERT_EQ(others_.await(1, std::chrono::seconds(30)).size(), 1u);
    EXPECT_FALSE(log_.contains("exceeding warning threshold")) << log_.joined();
    ASSERT_TRUE(worker.write(frame(6, std::string(limit - 3, 'r'))));
    ASSERT_EQ(others_.await(2, std::chrono::seconds(30)).size(), 2u);
    EXPECT_EQ(log_.count("Cmd has size=16777217 exceeding warning threshold=16777216"), 1u) << log_.joined();
    EXPECT_EQ(others_.bodies()[1].size(), static_cast<std::size_t>(limit - 3));
}

// The first flush finds no listener and must leave both commands in the queue; the second connects
// and sends them in their old order.
TEST_F(CompanionSocketTest, aWorkerThatFlushesBeforeTheCompanionListensDeliversLater) {
    agent::multiprocess::SocketWorkerEventSender sender(&log_, nullptr);
    sender.setSocketPath(name_);
    agent::multiprocess::WorkerEventQueue queue;
    queue.setSender(&sender);
    for (const char* body : {"one", "two"}) {
        std::unique_ptr<agent::multiprocess::WorkerEventBase> command(new clustertest::BytesCommand(3, body));
        ASSERT_TRUE(queue.enqueue(command));
    }
    queue.flush();
    EXPECT_FALSE(sender.isConnected());
    receiver_.start();
    queue.flush();
    EXPECT_EQ(commands_.await(2), (std::vector<std::string>{"one", "two"}));
}

TEST_F(CompanionSocketTest, aWriteThatFailsClosesTheConnectionAndTheNextFlushSendsTheWholeFrame) {
    // A companion that accepts and goes away: the write fails.
    agent::multiprocess::SocketWorkerEventSender sender(&log_, nullptr);
    sender.setSocketPath(name_);
    {
        agent::multiprocess::SocketCompanionReceiver gone(&log_, nullptr);
        gone.setSocketPath(name_);
        gone.start();
        ASSERT_TRUE(clustertest::eventually([&gone] { return gone.isListening(); }));
        std::vector<apr_byte_t>& buffer = sender.startCommand(3);
        buffer.push_back('x');
        ASSERT_TRUE(sender.flush());
    }
    bool failed = false;
    // Which write notices that the peer is gone is left open: 64 KiB bodies are sent until flush()
    // reports failure, at most 50 times.
    for (int attempt = 0; attempt < 50 && !failed; ++attempt) {
        std::vector<apr_byte_t>& buffer = sender.startCommand(3);
        buffer.insert(buffer.end(), 65536, 'y');
        failed = !sender.flush();
    }
    ASSERT_TRUE(failed);
    EXPECT_FALSE(sender.isConnected());
    receiver_.start();
    ASSERT_TRUE(clustertest::eventually([this] { return receiver_.isListening(); }));
    // After the failure the sender starts afresh on a new connection. If the rest of the broken
    // frame were sent there, the receiver would take body bytes for a size header.
    std::vector<apr_byte_t>& buffer = sender.startCommand(3);
    buffer.insert(buffer.end(), {'w', 'h', 'o', 'l', 'e'});
    EXPECT_TRUE(sender.flush());
    EXPECT_EQ(commands_.await(1), std::vector<std::string>{"whole"});
}

// Registration goes by command id, so the later receiver for 3 displaces the fixture's. The
// replacement is local to the test, which is why the receiver is stopped here and not left to
// TearDown.
TEST_F(CompanionSocketTest, aLaterRegistrationReplacesTheReceiverAndStopJoinsOnce) {
    clustertest::RecordingReceiver replacement(3);
    receiver_.registerReceiver(&replacement);
    receiver_.start();
    clustertest::RawConnection worker(name_);
    ASSERT_TRUE(worker.write(frame(3, "to the replacement")));
    EXPECT_EQ(replacement.await(1), std::vector<std::string>{"to the replacement"});
    EXPECT_TRUE(commands_.bodies().empty());
    receiver_.stop();
    receiver_.stop();
    EXPECT_FALSE(receiver_.isListening());
}

TEST(CompanionReceiverStartTest, aReceiverWithoutSocketNameRefusesToStart) {
    testsupport::RecordingLog log;
    agent::multiprocess::SocketCompanionReceiver receiver(&log, nullptr);
    EXPECT_THROW(receiver.start(), std::exception);
}

}  // namespace

namespace {

// The peer's user id can only be changed by root, so a helper process plays both sides and prints
// one line of results. It must show a single body, the one from the cluster.
TEST(CompanionPeerTest, aConnectionOfAnotherUserIsClosedUnread) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as the user nobody";
    const testsupport::ChildResult result = testsupport::runChild({testsupport::helperPath("CompanionPeerHelper")}, {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "strangerClosed=1 refusedLogged=1 bodies=1 first=from the cluster written=1\n");
}

}  // namespace
