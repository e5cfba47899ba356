// The listening end: a Python client's frames arrive in a discovered queue of
// their own, also with descriptors above 1024; a client that closes is reaped;
// and the server end answers our own client transport.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HostAgentFixture.h"
#include "QueueFixture.h"
#include "mqcomm/MQRegularMessage.h"
#include "mqcomm/SocketPipeBidirectionalMessageQueue.h"
#include "mqcomm/SocketPipeMessageQueue.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Eventually.h"

namespace mqcomm {
namespace {

class ServerEndTest : public mqtest::HostAgentFixture {
protected:
    // Reads until a client can be handed over; null when none came in time.
    static std::unique_ptr<MessageQueue> discover(SocketPipeMessageQueue& server) {
        const bool found = testsupport::eventually([&server] {
            server.readFromSocketPipeWithoutReceiverThread();
            return server.hasNewDiscoveredQueue();
        });
        return found ? server.getNewDiscoveredQueue(0) : nullptr;
    }
    static std::string textOf(const std::shared_ptr<MQMessage>& message) {
        if (!message) return "<none>";
        if (message->isManagementMessage()) return "<" + std::to_string(message->getType()) + ">";
        const uint8_t* data = message->getData().data();
        return std::string(data, data + message->getLength());
    }

    // Reads a discovered queue until count messages have come or the time is
    // up; returns their texts.
    static std::vector<std::string> receiveTexts(MessageQueue& queue, size_t count) {
        std::vector<std::string> received;
        static_cast<void>(testsupport::eventually([&] {
            queue.readFromSocketPipeWithoutReceiverThread();
            while (std::shared_ptr<MQMessage> message = queue.receiveMessage()) received.push_back(textOf(message));
            return received.size() >= count;
        }));
        return received;
    }

    util::AprPool pool_;
};

TEST_F(ServerEndTest, PythonClientGetsADiscoveredQueueAboveDescriptor1024AndIsReaped) {
    rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_max < 2048) GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = limit;
    raised.rlim_cur = 2048;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
    // Descriptors up to 1100 taken, given back with the limit whatever happens.
    struct Filler {
        rlimit limit;
        std::vector<int> descriptors;
        ~Filler() {
            for (int descriptor : descriptors) close(descriptor);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    } filler{limit, {}};
    while (filler.descriptors.empty() || filler.descriptors.back() < 1100) filler.descriptors.push_back(dup(0));

    std::unique_ptr<SocketPipeMessageQueue> server =
        SocketPipeMessageQueue::newInstance(socketPath_, getpid(), READER_WITH_WRITER, pool_.get(), &log_, nullptr, 10);
    server->connect();
    EXPECT_GT(server->getMainSocket(), 1024);
    // The client sends two frames with its own pid, prints the first frame it
    // gets back, and closes.
    const std::string script =
        "import os, socket, sys; sys.path.insert(0, os.path.dirname(sys.argv[1])); import peer; "
        "s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[2]); "
        "s.sendall(peer.encode(1, b'p1', os.getpid(), int(sys.argv[3])) + peer.encode(1, b'p2', os.getpid(), "
        "int(sys.argv[3]))); "
        "data = b''\n"
        "while len(data) < 18 or len(data) < 18 + int.from_bytes(data[2:6], 'little'):\n"
        "    chunk = s.recv(65536)\n"
        "    if not chunk: break\n"
        "    data += chunk\n"
        "print(os.getpid(), data[18:].decode()); s.close()";
    testsupport::ChildResult client;
    std::thread run([&] {
        client = testsupport::runProgram(KESTROVA_PYTHON3,
                                         {"python3", "-c", script, testsupport::hostAgentPeerScript(), socketPath_,
                                          std::to_string(frameCheckAddend)},
                                         {}, "");
    });
    std::unique_ptr<MessageQueue> discovered = discover(*server);
    if (!discovered) {
        server.reset();  // the client sees its connection end and leaves
        run.join();
        FAIL() << "no client discovered; client printed: " << client.output;
    }
    auto* clientQueue = static_cast<SocketPipeMessageQueue*>(discovered.get());
    EXPECT_GT(clientQueue->getAcceptedConnection(), 1024);
    EXPECT_EQ(-1, server->getAcceptedConnection());
    EXPECT_EQ((std::vector<std::string>{"p1", "p2"}), receiveTexts(*discovered, 2));
    MQRegularMessage answer(reinterpret_cast<const uint8_t*>("pong"), 4);
    EXPECT_TRUE(discovered->sendMessage(answer));
    run.join();
    // The frames are tied to the client's process: its pid names the queue.
    std::string clientPid = client.output.substr(0, client.output.find(' '));
    EXPECT_EQ(clientPid + " pong\n", client.output);
    std::regex name("KESTROVA@" + clientPid + "@" + socketPath_ + "#[0-9]+_[0-9]+");
    EXPECT_TRUE(std::regex_match(discovered->getQueueName(), name)) << discovered->getQueueName();
    EXPECT_TRUE(testsupport::eventually([clientQueue] {  // reaped at end of stream
        clientQueue->readFromSocketPipeWithoutReceiverThread();
        return clientQueue->getAcceptedConnection() == -1;
    }));
    discovered.reset();
    server.reset();
    EXPECT_NE(0, access(socketPath_.c_str(), F_OK));  // the listener removed its socket
}

TEST_F(ServerEndTest, ServerEndTalksToOurClientTransport) {
    SocketPipeBidirectionalMessageQueue server(socketPath_, true, true, true, getpid(), pool_.get(), &log_, nullptr,
                                               10);
    server.create();
    server.connect();
    std::unique_ptr<ClientMessageQueueTransport> transport = makeTransport();
    send(*transport, "ping");
    auto* listener = static_cast<SocketPipeMessageQueue*>(server.getSendQueue());
    std::unique_ptr<MessageQueue> discovered = discover(*listener);
    ASSERT_NE(nullptr, discovered);
    EXPECT_EQ((std::vector<std::string>{"<20>", "ping"}), receiveTexts(*discovered, 2));
    MQRegularMessage answer(reinterpret_cast<const uint8_t*>("pong"), 4);
    EXPECT_TRUE(discovered->sendMessage(answer));
    std::vector<uint8_t> buffer(16);
    size_t length = 0;
    EXPECT_TRUE(
        testsupport::eventually([&] { return (length = transport->receive(buffer.data(), buffer.size())) != 0; }));
    EXPECT_EQ("pong", std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)));
    transport.reset();
    EXPECT_EQ((std::vector<std::string>{"<30>"}), receiveTexts(*discovered, 1));
}

}  // namespace
}  // namespace mqcomm
