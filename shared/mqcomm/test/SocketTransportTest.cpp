// The client transport against peer.py as the host agent, over a real Unix
// socket: HELLO and BYE, reconnection after the host agent's BYE or a broken
// connection, the ring while the host agent is absent, and the checks of the
// socket and its peer.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "HostAgentFixture.h"
#include "Peer.h"
#include "mqcomm/MQException.h"
#include "mqcomm/SocketPipeWriterWithReaderImpl.h"
#include "testsupport/Eventually.h"
#include "util/AprPool.h"

namespace mqcomm {
namespace {

using testsupport::HostAgentPeer;

// Frames are reduced to strings here, so that kinds, payloads and their order on one connection
// can be checked in a single comparison. The tests wait for the peer's lines or frame counts
// before they read its record, because it fills while they run.
class SocketTransportTest : public mqtest::HostAgentFixture {
protected:
    // The kinds and payloads (as text) the peer received on one connection.
    static std::vector<std::string> received(const HostAgentPeer& peer, int connection) {
        std::vector<std::string> result;
        for (const HostAgentPeer::Frame& frame : peer.frames()) {
            if (frame.connection != connection) continue;
            result.push_back(frame.kind == "regular" ? frame.payloadHex : frame.kind);
        }
        return result;
    }
    static std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
    static std::string hexOf(const std::vector<uint8_t>& bytes) { return hex(std::string(bytes.begin(), bytes.end())); }
    // The count includes the entries "." and ".." and the descriptor that opendir itself holds,
    // three more than were open before. They are there at every call, so only the difference
    // between two calls means something.
    static size_t openDescriptors() {
        size_t count = 0;
        DIR* directory = opendir("/proc/self/fd");
        while (readdir(directory) != nullptr) ++count;
        closedir(directory);
        return count;
    }
};

TEST_F(SocketTransportTest, HelloFirstThenThePayloadsAndByeAtDestruction) {
    std::unique_ptr<HostAgentPeer> peer = startPeer();
    std::unique_ptr<ClientMessageQueueTransport> transport = makeTransport();
    const std::vector<std::string> payloads = {"a", std::string(1000, 'b'), std::string(65518, 'c'),
                                               std::string(200000, 'd')};
    for (const std::string& payload : payloads) send(*transport, payload);
    ASSERT_TRUE(peer->waitForFrames(5));
    // Destruction is what sends BYE. Waiting for the closed line then makes sure that the peer has
    // recorded everything before the lists are compared.
    transport.reset();
    ASSERT_TRUE(peer->waitForLine("closed 1"));
    std::vector<std::string> expected = {"hello"};
    for (const std::string& payload : payloads) expected.push_back(hex(payload));
    expected.push_back("bye");
    EXPECT_EQ(expected, received(*peer, 1));
    for (const HostAgentPeer::Frame& frame : peer->frames()) EXPECT_EQ(getpid(), frame.pid);
    EXPECT_EQ(1u, peer->count("closed 1 0 -"));
    EXPECT_FALSE(log_.contains("Could not connect")) << log_.joined();
}

// "b" still ends up on connection 1, because the transport writes it before the read that finds
// the BYE. "c" is the first frame on connection 2, with no second HELLO ahead of it.
TEST_F(SocketTransportTest, PeerByeDisconnectsAndTheNextSendReconnectsWithoutHello) {
    std::unique_ptr<HostAgentPeer> peer = startPeer();
    std::unique_ptr<ClientMessageQueueTransport> transport = makeTransport();
    send(*transport, "a");
    ASSERT_TRUE(peer->waitForFrames(2));
    peer->command("bye");
    send(*transport, "b");  // read pass after it finds BYE
    ASSERT_TRUE(peer->waitForLine("closed 1"));
    send(*transport, "c");
    ASSERT_TRUE(peer->waitForFrames(4));
    EXPECT_EQ((std::vector<std::string>{"hello", hex("a"), hex("b")}), received(*peer, 1));
    EXPECT_EQ((std::vector<std::string>{hex("c")}), received(*peer, 2));
}

TEST_F(SocketTransportTest, PeerClosingBetweenOrInsideFramesGetsLaterFramesWholeOnANewConnection) {
    struct Case {
        const char* name;
        std::string closeCommand;
    };
    for (const Case& c : {Case{"between frames", "close"}, Case{"inside a frame", "close-after 30"}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HostAgentPeer> peer = startPeer();
        std::unique_ptr<ClientMessageQueueTransport> transport = makeTransport();
        send(*transport, "first");
        ASSERT_TRUE(peer->waitForFrames(2));
        peer->command(c.closeCommand);
        // Inside a frame: the peer closes after 30 bytes of this one.
        send(*transport, std::string(5000, 'x'));
        ASSERT_TRUE(peer->waitForLine("closed 1"));
        for (const char* text : {"later-1", "later-2", "later-3"}) {
            auto started = std::chrono::steady_clock::now();
            send(*transport, text);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        }
        ASSERT_TRUE(peer->waitForLine("accepted 2"));
        transport.reset();
        ASSERT_TRUE(peer->waitForLine("closed 2"));
        std::vector<std::string> second = received(*peer, 2);
        std::vector<std::string> tail = {hex("later-1"), hex("later-2"), hex("later-3"), "bye"};
        // Only the tail is compared, as the test allows other frames ahead of it, such as the
        // 5000-byte one sent again. The size check has to be an ASSERT: with fewer than four
        // frames, end() - 4 would point before the beginning.
        ASSERT_GE(second.size(), tail.size());
        EXPECT_EQ(tail, std::vector<std::string>(second.end() - 4, second.end()));
        EXPECT_EQ(1u, peer->count("closed 2 0 -")) << ::testing::PrintToString(peer->lines());
    }
}

TEST_F(SocketTransportTest, DescriptorsStayStableOverAHundredReconnects) {
    std::unique_ptr<HostAgentPeer> peer = startPeer();
    std::unique_ptr<ClientMessageQueueTransport> transport = makeTransport();
    send(*transport, "warm-up");
    ASSERT_TRUE(peer->waitForFrames(2));
    // Taken once the first connection is up, so its descriptor is in both counts. A leak of one
    // descriptor per reconnect would raise the second count by 100.
    size_t before = openDescriptors();
    for (int round = 1; round <= 100; ++round) {
        peer->command("close");
        send(*transport, "m" + std::to_string(round));
        // Round 1 closes connection 1 and waits for "accepted 2"; round 100 waits for "accepted
        // 101".
        ASSERT_TRUE(peer->waitForLine("accepted " + std::to_string(round + 1)));
    }
    send(*transport, "last");
    EXPECT_EQ(before, openDescriptors());
}

TEST_F(SocketTransportTest, AbsentPeerKeepsTheNewest5000InOrder) {
    std::unique_ptr<ClientMessageQueueTransport> transport = makeTransport();
    for (int i = 1; i <= 6000; ++i) send(*transport, "n" + std::to_string(i));
    EXPECT_EQ(1u, log_.count("Could not connect to domain socket:" + socketPath_ + " for 0 seconds")) << log_.joined();
    std::unique_ptr<HostAgentPeer> peer = startPeer();
    send(*transport, "n6001");
    // A send flushes the ring for a bounded time, and a write slow to complete
    // ends that early; on a busy machine later sends carry on. Each goes only
    // once the peer holds more frames than were added since, so the ring has
    // room and none of the 5000 is dropped for it.
    int later = 0;
    const bool delivered = testsupport::eventually([&] {
        if (peer->waitForFrames(5000 + later, std::chrono::seconds(2))) return true;
        // For the first extra message later is 0, so the peer must hold at least 2 frames, and for
        // the second at least 3. The ring has then given up more entries than it is about to take
        // in.
        if (received(*peer, 1).size() > static_cast<size_t>(later) + 1) {
            send(*transport, "later" + std::to_string(++later));
        }
        return false;
    });
    ASSERT_TRUE(delivered) << received(*peer, 1).size() << " frames";
    std::vector<std::string> frames = received(*peer, 1);
    ASSERT_EQ(5000u + later, frames.size());
    // Index 0 holds n1002 and index 4999 holds n6001: of 6001 messages the oldest 1001 were pushed
    // out. HELLO is not among the frames either.
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(hex("n" + std::to_string(1002 + i)), frames[i]) << i;
    for (int i = 1; i <= later; ++i) EXPECT_EQ(hex("later" + std::to_string(i)), frames[4999 + i]) << i;
}

TEST_F(SocketTransportTest, PeerOfAnotherUserGetsNothing) {
    // The peer binds as nobody in its own directory; its socket then moves
    // into the configuration directory, which the test's user owns.
    std::string own = directory_.makeDirectory("nobody", 0755);
    // Giving a directory to another user takes privilege (CAP_CHOWN), so the test stops here when
    // an ordinary user runs it.
    ASSERT_EQ(0, chown(own.c_str(), 65534, 65534));
    std::unique_ptr<HostAgentPeer> peer = startPeer("nobody", own + "/socket");
    // A bound socket is reached through its inode, which rename keeps, so the running peer now
    // answers at socketPath_.
    ASSERT_EQ(0, rename((own + "/socket").c_str(), socketPath_.c_str()));
    std::unique_ptr<ClientMessageQueueTransport> transport = makeTransport();
    for (int i = 0; i < 3; ++i) send(*transport, "secret");
    // The refusal comes after the connection is made: the peer sees an accept and then a close,
    // with not even a HELLO in between.
    ASSERT_TRUE(peer->waitForLine("accepted 1"));
    transport.reset();
    EXPECT_TRUE(peer->waitForLine("closed 1 0 -"));
    EXPECT_TRUE(peer->frames().empty());
    EXPECT_TRUE(log_.contains("error code: 1, error message: Operation not permitted")) << log_.joined();
}

TEST_F(SocketTransportTest, SocketsThatCannotBeTrustedAreNotConnected) {
    struct Case {
        const char* name;
        std::string path;
        const char* error;
    };
    std::string open = directory_.makeDirectory("open", 0777);
    // chmod is not subject to the umask, which can take write bits from a mode given at creation.
    chmod(open.c_str(), 0777);
    std::string file = directory_.write("plain", "x");
    // On Linux sun_path has 108 bytes, so a path of 108 leaves none for the terminating zero. The
    // codes are Linux errno values: 36 is ENAMETOOLONG, 13 is EACCES and 88 is ENOTSOCK.
    const Case cases[] = {
        {"path of 108 bytes", directory_.at(std::string(108 - directory_.path().size() - 1, 'p')), "error code: 36"},
        {"directory others may write", open + "/discovery_entry_point", "error code: 13"},
        {"not a socket", file, "error code: 88"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HostAgentPeer> peer;
        // Only the case of the writable directory gets a peer: the long path cannot be bound, and
        // the plain file already occupies its own.
        if (c.path.size() < 108 && c.path != file) peer = startPeer("", c.path);
        log_.clear();
        ClientMessageQueueTransport transport(&log_, c.path, 2, nullptr, 10);
        send(transport, "secret");
        EXPECT_TRUE(log_.contains(c.error)) << log_.joined();
        if (peer) {
            // A probe connects and closes after the transport's attempt: the
            // peer accepts in order, so once the newest connection it
            // accepted has closed, the probe was the only one.
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", c.path.c_str());
            ASSERT_EQ(0, ::connect(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
            ::close(probe);
            // Had the transport connected, it would be connection 1 and the probe connection 2.
            // The wait would then go on to "closed 2 ", and the check below would find two
            // accepts.
            EXPECT_TRUE(testsupport::eventually(
                [&] { return peer->count("closed " + std::to_string(peer->count("accepted")) + " ") > 0; }));
            EXPECT_EQ(1u, peer->count("accepted"));
        }
    }
}

// Seconds on the fake clock: a failure line at 0, silence at 180, a second line at 181 and success
// at 190. The queue is driven directly because its constructor takes the clock.
TEST_F(SocketTransportTest, ConnectFailureLinePassesOncePer181Seconds) {
    util::AprPool pool;
    mqtest::FakeClock clock;
    SocketPipeWriterWithReaderImpl queue(socketPath_, 1, pool.get(), &log_, nullptr, 10, &clock);
    queue.create();
    const std::string line = "Could not connect to domain socket:" + socketPath_;
    queue.connect();
    EXPECT_TRUE(queue.isConnected());  // the socket is held
    clock.advanceSeconds(180);
    queue.connect();
    EXPECT_EQ(1u, log_.count(line));
    clock.advanceSeconds(1);
    queue.connect();
    EXPECT_EQ(1u, log_.count(line + " for 0 seconds"));
    EXPECT_EQ(1u, log_.count(line + " for 181 seconds"));
    std::unique_ptr<HostAgentPeer> peer = startPeer();
    // 180 + 1 + 9 = 190: the reported time runs from the first failure, and the repeated line at
    // 181 does not restart it.
    clock.advanceSeconds(9);
    queue.connect();
    EXPECT_EQ(1u,
              log_.count("Successfully connected to domain socket " + socketPath_ + " after trying for 190 seconds"));
}

TEST_F(SocketTransportTest, ReadingQueuesSplitMergedAndLargeFramesAndEndsAtBye) {
    std::unique_ptr<HostAgentPeer> peer = startPeer();
    std::unique_ptr<ClientMessageQueueTransport> transport = makeTransport();
    send(*transport, "open");
    ASSERT_TRUE(peer->waitForLine("accepted 1"));
    auto receiveText = [&]() {
        std::vector<uint8_t> buffer(100000);
        size_t length = transport->receive(buffer.data(), buffer.size());
        return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    };
    // A frame in two pieces, the second piece carrying the next frame too.
    std::vector<uint8_t> split = mqtest::peerRegularFrame(77, bytesOf("split-me"));
    std::vector<uint8_t> next = mqtest::peerRegularFrame(77, bytesOf("next"));
    std::string whole = hexOf(split) + hexOf(next);
    // Twenty hex digits are the first ten bytes, too few for the frame. Nothing is delivered yet,
    // but the bytes must be kept for the read that gets the rest.
    peer->command("raw " + whole.substr(0, 20));
    EXPECT_EQ("", receiveText());
    peer->command("raw " + whole.substr(20));
    EXPECT_EQ("split-me", receiveText());
    EXPECT_EQ("next", receiveText());
    peer->command("regular " + hex("one"));
    peer->command("regular " + hex("two"));
    for (int i = 0; i < 3; ++i) peer->command("regular " + hex(std::string(30000, static_cast<char>('A' + i))));
    EXPECT_EQ("one", receiveText());
    EXPECT_EQ("two", receiveText());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(30000, static_cast<char>('A' + i)), receiveText());
    EXPECT_EQ("", receiveText());
    // Too long for the caller's buffer: dropped.
    peer->command("regular " + hex("12345"));
    // Five bytes meet a buffer of four. The empty receive that follows shows that the frame is
    // gone and is not handed to a later, larger buffer.
    std::vector<uint8_t> small(4);
    EXPECT_EQ(0u, transport->receive(small.data(), small.size()));
    EXPECT_EQ("", receiveText());

    peer->command("hello");
    peer->command("regular " + hex("between"));
    peer->command("bye");
    EXPECT_EQ("between", receiveText());
    EXPECT_EQ("", receiveText());  // BYE: disconnected
    EXPECT_TRUE(peer->waitForLine("closed 1"));
}

TEST_F(SocketTransportTest, AFloodingPeerCannotHoldAReadPass) {
    std::unique_ptr<HostAgentPeer> peer = startPeer();
    util::AprPool pool;
    SocketPipeWriterWithReaderImpl queue(socketPath_, getpid(), pool.get(), &log_, nullptr, 10);
    queue.create();
    queue.connect();
    ASSERT_TRUE(peer->waitForLine("accepted 1"));
    // 200 frames of 60000 bytes are 12,000,000 bytes, sent from a second thread so that they keep
    // coming while this one reads. Until the join, checks must be EXPECT: a failing ASSERT would
    // return and destroy a joinable thread, which terminates the process.
    std::thread flood([&] { peer->command("flood 200 60000"); });
    uint64_t total = 0;
    // The limit of 2000 passes ends the loop if frames go missing, and the total below then fails
    // instead of the test hanging.
    for (int pass = 0; pass < 2000 && total < 200; ++pass) {
        auto started = std::chrono::steady_clock::now();
        queue.readFromSocketPipeWithoutReceiverThread();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        uint64_t frames = 0;
        while (queue.receiveMessage()) ++frames;
        // 1048576 / 60000 is about 17.5, so 20 leaves a little slack, and the 200 frames need at
        // least ten passes.
        EXPECT_LE(frames, 20u);  // about 1 MiB of 60000-byte frames per pass
        total += frames;
    }
    flood.join();
    EXPECT_EQ(200u, total);
}

}  // namespace
}  // namespace mqcomm
