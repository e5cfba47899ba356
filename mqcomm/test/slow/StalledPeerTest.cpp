// A host agent that stops reading for longer than the pending-write limit:
// every send still returns within about a second, the writer gives the stuck
// write up, and the later frames arrive whole on a new connection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
    transport.reset();
    // A busy machine may slow the peer's reading enough for the writer to give
    // a later connection up too: the frames after the resume go whole on the
    // connection that says goodbye, whichever it is.
    int last = 0;
    ASSERT_TRUE(testsupport::eventually([&] {
        for (const testsupport::HostAgentPeer::Frame& frame : peer->frames()) {
            if (frame.kind == "bye") last = frame.connection;
        }
        return last != 0;
    }));
    ASSERT_GE(last, 2);
    const std::string lastConnection = std::to_string(last);
    ASSERT_TRUE(peer->waitForLine("closed " + lastConnection, std::chrono::seconds(30)));
    std::vector<std::string> onLast;
    for (const testsupport::HostAgentPeer::Frame& frame : peer->frames()) {
        if (frame.connection == last) {
            onLast.push_back(frame.kind == "regular" ? frame.payloadHex : frame.kind);
        }
    }
    ASSERT_GE(onLast.size(), 2u);
    EXPECT_EQ(hex("after"), onLast[onLast.size() - 2]);
    EXPECT_EQ("bye", onLast.back());
    EXPECT_EQ(1u, peer->count("closed " + lastConnection + " 0 -"));
    EXPECT_TRUE(log_.contains("SocketPipeMessageQueueWriterImpl successfully reconnected and sent message using fd "))
        << log_.joined();
}

}  // namespace
}  // namespace mqcomm
