// A host agent that stops reading for longer than the pending-write limit:
// every send still returns within about a second, the writer gives the stuck
// write up, and the later frames arrive whole on a new connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "../HostAgentFixture.h"

namespace mqcomm {
namespace {

class StalledPeerTest : public mqtest::HostAgentFixture {};

TEST_F(StalledPeerTest, StalledPeerGetsLaterFramesWholeOnANewConnection) {
    std::unique_ptr<testsupport::HostAgentPeer> peer = startPeer();
    std::unique_ptr<ClientMessageQueueTransport> transport = makeTransport();
    send(*transport, "before");
    ASSERT_TRUE(peer->waitForFrames(2));
    peer->command("stall");
    auto stalled = std::chrono::steady_clock::now();
    int sent = 0;
    while (std::chrono::steady_clock::now() - stalled < std::chrono::seconds(17)) {
        auto started = std::chrono::steady_clock::now();
        send(*transport, std::string(200000, static_cast<char>('a' + sent % 26)));
        // About 1 s (one settle poll and one flush wait), never the flush
        // budget of 7 s or a 20 s wait for the stuck write; slack for load.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << sent;
        ++sent;
    }
    EXPECT_TRUE(peer->waitForLine("accepted 2"));
    peer->command("resume");
    send(*transport, "after");
    // A send flushes the ring for a bounded time, and the peer first reads the
    // backlog of large frames: on a busy machine small sends carry the flushing
    // on until "after" is through, and the close (bounded too) has only its
    // goodbye left to write.
    int later = 0;
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            if (peer->waitForFrame("regular", hex("after"), std::chrono::seconds(2)) != 0) return true;
            send(*transport, "later" + std::to_string(++later));
            return false;
        },
        3 * testsupport::eventDeadline));
    transport.reset();
    // A busy machine may slow the peer's reading enough for the writer to give
    // a later connection up too: the frames after the resume go whole on the
    // connection that says goodbye, whichever it is.
    const int last = peer->waitForFrame("bye");
    ASSERT_GE(last, 2);
    const std::string lastConnection = std::to_string(last);
    ASSERT_TRUE(peer->waitForLine("closed " + lastConnection, std::chrono::seconds(30)));
    std::vector<std::string> onLast;
    for (const testsupport::HostAgentPeer::Frame& frame : peer->frames()) {
        if (frame.connection == last) {
            onLast.push_back(frame.kind == "regular" ? frame.payloadHex : frame.kind);
        }
    }
    std::vector<std::string> tail{hex("after")};
    for (int i = 1; i <= later; ++i) tail.push_back(hex("later" + std::to_string(i)));
    tail.push_back("bye");
    ASSERT_GE(onLast.size(), tail.size());
    EXPECT_EQ(tail, std::vector<std::string>(onLast.end() - static_cast<std::ptrdiff_t>(tail.size()), onLast.end()));
    EXPECT_EQ(1u, peer->count("closed " + lastConnection + " 0 -"));
    EXPECT_TRUE(log_.contains("SocketPipeMessageQueueWriterImpl successfully reconnected and sent message using fd "))
        << log_.joined();
}

}  // namespace
}  // namespace mqcomm
