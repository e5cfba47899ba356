/*
 * Follows finished correlation paths from the tracing engine to a monitoring server. A trace
 * records nodes in the engine, sendPaths serialises the path with the dispatcher's allocator and
 * hands it to a visitor, and the visitor queues it as a SUB_PATH message that the dispatcher posts
 * in the background. The tests then poll the server's records and search their JSON text. One test
 * starts without a server to send a message through the backup queue. The last test uses neither
 * server nor dispatcher: two threads serialise paths of one engine into one allocator.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "DbTrace.h"
#include "SubPathMessageFixture.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/ICommunication.h"
#include "agent/communication/dispatcher/CoreDispatcher.h"
#include "correlation/SyncSubPathMessageProcessor.h"
#include "protocols/dispatching.pb-c.h"
#include "testserver/TestServer.h"
#include "testsupport/Eventually.h"
#include "util/IClockProvider.h"
#include "util/Version.h"

namespace {

using correlation::SendState;
using correlationtest::Engine;
using correlationtest::Trace;
namespace ac = agent::communication;

// Trace times are a thousand times finer than the durations in a message: a node entered at 1 and
// left at 4 times this value spans 3000000 and is reported as 3000.
constexpr int64_t SEND_MS = 1000000;

// The agent as the dispatcher sees it, with cluster time known unless a test says otherwise.
class DispatcherHost : public ac::ICommunication, public util::IClockProvider {
public:
    util::Log* getLog() override { return &log; }
    util::FlagRegistry& getFlagRegistry() override { return flags; }
    util::ITimeProvider* getTimeProvider() override { return nullptr; }
    std::int32_t getAgentId() const override { return 42; }
    std::string getTenantUUID() const override { return "tenant-uuid"; }
    std::string getTenant() const override { return "tenant-token"; }
    util::IClockProvider* getClusterTimeProvider() override { return this; }
    std::uint16_t getCodePage() const override { return 1209; }
    std::string getHostName() const override { return "test-host"; }
    util::Version getAgentVersion() const override { return util::Version("1.0.0.20261213-000000"); }
    // The same instant as getTimeMillis below, in microseconds. It stands still, so a test can
    // compare a time stamp in a header with a constant.
    int64_t getTimeMicros() override { return 1700000000000000LL; }
    int64_t getTimeMillis() override { return 1700000000000LL; }
    // Local time is returned unchanged, as if the cluster clock had no offset.
    int64_t getTimeMillis(int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return clusterTime.load(); }

    // Atomic because a test switches it while the dispatcher is already initialised and may ask
    // for it from another thread.
    std::atomic<bool> clusterTime{true};
    testsupport::RecordingLog log{util::Log::LOG_INFO};
    util::FlagRegistry flags;
};

// What the sub-path sender does with each message: SUB_PATH into the dispatcher's queue.
class DispatchingVisitor : public correlation::SubPathMessageVisitor {
public:
    explicit DispatchingVisitor(ac::dispatcher::CoreDispatcher& dispatcher) : dispatcher_(dispatcher) {}
    void visit(const ac::SendContext& sendContext, const Data& data) override {
        // The allocator named here has to be the one the buffer came from. The tests ensure that
        // by passing this dispatcher's allocator to sendPaths together with this visitor.
        ac::SerializedUniqueMessage message(&dispatcher_.getMessageAllocator(), data.buffer, data.size,
                                            PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUB_PATH);
        dispatcher_.sendAsync(message, sendContext);
    }

private:
    // Not owned: the dispatcher must outlive the visitor.
    ac::dispatcher::CoreDispatcher& dispatcher_;
};

// The test monitoring server and a dispatcher that posts to it.
struct MonitoringServer {
    MonitoringServer()
        : maxPayload(host.flags.getIntFlag("native.dispatcher.maxAsyncPayloadSizeInBytes", 524288)),
          dispatcher(&host, 1 << 20, 1 << 20, 1 << 20, false, maxPayload, 100000) {
        // The server has to run before its URL goes to the dispatcher.
        server.start();
        dispatcher.initialize({server.url() + "/communication"}, -1, true, "", "", "", nullptr);
    }
    ~MonitoringServer() {
        // The reverse of the start: the dispatcher stops posting before its server goes away.
        // Being in the destructor, this also happens when an ASSERT leaves a test early.
        dispatcher.shutdown(false);
        server.stop();
    }

    // The order of these members matters. The dispatcher is built from the host's address and from
    // maxPayload, which is itself read from the host's flags, so both must be declared before it;
    // on destruction it goes first.
    testserver::TestServer server;
    DispatcherHost host;
    util::FlagRegistry::IntHandle maxPayload;
    ac::dispatcher::CoreDispatcher dispatcher;
};

TEST(SubPathSending, aTraceReachesTheMonitoringServerAsOneSubPathMessage) {
    MonitoringServer monitoring;
    testserver::TestServer& server = monitoring.server;
    DispatcherHost& host = monitoring.host;
    ac::dispatcher::CoreDispatcher& dispatcher = monitoring.dispatcher;

    Engine engine;
    {
        // The nodes nest, the second inside the first, and must be left in reverse order. The path
        // has ended before sendPaths runs, so a run for FINISHED paths picks it up.
        Trace trace(engine);
        ASSERT_TRUE(trace.enter(1, 1 * SEND_MS));
        ASSERT_TRUE(trace.enter(2, 2 * SEND_MS, correlation::Node::Method));
        trace.exit(2, 3 * SEND_MS);
        trace.exit(1, 4 * SEND_MS);
        ASSERT_TRUE(trace.end(5 * SEND_MS));
    }
    DispatchingVisitor visitor(dispatcher);
    engine.engine->sendPaths(dispatcher.getMessageAllocator(), visitor, SendState::FINISHED);

    std::string subPath;
    // Posting is asynchronous, so the record may appear some time after sendPaths returns. The
    // loop looks every 20 ms and gives up after 20 seconds, leaving subPath empty for the
    // assertion below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (subPath.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& line : server.records()) {
            if (line.find("\"contentType\":\"SUB_PATH\"") != std::string::npos) subPath = line;
        }
        if (subPath.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(subPath.empty()) << host.log.joined();
    EXPECT_NE(std::string::npos, subPath.find("\"messageType\":\"protocols.messages.SubPathMessage\"")) << subPath;
    // The path was complete at its first run, so its first message is also its last.
    EXPECT_NE(std::string::npos, subPath.find("\"lastMessage\":true")) << subPath;
    EXPECT_NE(std::string::npos, subPath.find("\"type\":\"NODE_TYPE_METHOD\"")) << subPath;
    // The outer node: entered at 1 ms and left at 4 ms, hence 3000 microseconds.
    EXPECT_NE(std::string::npos, subPath.find("\"duration\":\"3000\"")) << subPath;

    // The next run releases the sub-path: the pools are empty again.
    engine.engine->sendPaths(dispatcher.getMessageAllocator(), visitor, SendState::FINISHED);
    EXPECT_EQ(0u, engine.engine->getSubPathCount());
    EXPECT_EQ(0u, engine.engine->getNodeCount());
}

// The records of the test monitoring server that hold a sub-path message, waited for.
std::vector<std::string> subPathRecords(testserver::TestServer& server, size_t wanted) {
    std::vector<std::string> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (found.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        // records() is read from the start on each round; without clearing, earlier matches would
        // be counted again.
        found.clear();
        for (const std::string& line : server.records()) {
            if (line.find("\"contentType\":\"SUB_PATH\"") != std::string::npos) found.push_back(line);
        }
        if (found.size() < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
}

// Traced by an agent that started while its server was down (no cluster time,
// no server id): the message waits in the backup queue and arrives, addressed
// to any server, once the server is up; the next path goes to the server it names.
TEST(SubPathSending, aPathTracedBeforeTheServersFirstAnswerArrivesOnceTheServerIsUp) {
    testserver::TestServer::Options options;
    {
        // A short-lived server supplies a port that can be bound. Once it has stopped, posts to
        // that port fail until the real server takes it over.
        testserver::TestServer gone;
        gone.start();
        options.port = gone.port();
        gone.stop();
    }
    DispatcherHost host;
    host.clusterTime = false;
    ac::dispatcher::CoreDispatcher dispatcher(
        &host, 1 << 20, 1 << 20, 1 << 20, false,
        host.flags.getIntFlag("native.dispatcher.maxAsyncPayloadSizeInBytes", 524288), 100000);
    dispatcher.initialize({"http://127.0.0.1:" + std::to_string(options.port) + "/communication"}, -1, true, "", "", "",
                          nullptr);
    Engine engine;
    engine.agentState.withoutServer = true;
    engine.agentState.clusterTime = false;
    engine.agentState.serverId = 0;
    DispatchingVisitor visitor(dispatcher);
    // An ASSERT in this lambda returns from the lambda, not from the test, so a failure in here is
    // reported but the test goes on.
    const auto traceOne = [&engine, &dispatcher, &visitor](int64_t at) {
        {
            Trace trace(engine);
            ASSERT_NE(0u, trace.handle);
            ASSERT_TRUE(trace.enter(1, at));
            trace.exit(1, at + SEND_MS);
            ASSERT_TRUE(trace.end(at + 2 * SEND_MS));
        }
        engine.engine->sendPaths(dispatcher.getMessageAllocator(), visitor, SendState::FINISHED);
        dispatcher.flush();
    };
    traceOne(1 * SEND_MS);
    // Bytes in the backup queue show that the first post has failed and its message was kept. If
    // the server started before that, the message could arrive directly and the test would miss
    // the backup path.
    ASSERT_TRUE(testsupport::eventually([&dispatcher] { return dispatcher.getBackupQueue().bytes() != 0; }))
        << host.log.joined();

    testserver::TestServer server(options);
    server.start();
    // Host and engine both switch before the second trace, so that its message carries a time
    // stamp and targets server 3. The first message is already serialised and keeps its old
    // header.
    host.clusterTime = true;
    engine.agentState.clusterTime = true;
    engine.agentState.serverId = 3;
    traceOne(10 * SEND_MS);
    const std::vector<std::string> records = subPathRecords(server, 2);
    // Both are stopped before the size check, which may leave the test early.
    dispatcher.shutdown(false);
    server.stop();
    ASSERT_EQ(2u, records.size()) << host.log.joined();
    // The post that succeeds comes first; the backup queue follows it.
    const auto header = [](const std::string& record) {
        const size_t begin = record.find("\"header\":");
        return begin == std::string::npos ? std::string() : record.substr(begin, record.find('}', begin) - begin);
    };
    const auto has = [](const std::string& stringValue, const char* part) {
        return stringValue.find(part) != std::string::npos;
    };
    EXPECT_TRUE(has(header(records[0]), "\"target\":\"SERVER\",\"targetId\":3,")) << records[0];
    EXPECT_TRUE(has(header(records[0]), "\"timestamp\":\"1700000000000\"")) << records[0];
    EXPECT_TRUE(has(header(records[1]), "\"target\":\"ANY_SERVER\",\"targetId\":0,")) << records[1];
    EXPECT_FALSE(has(header(records[1]), "\"timestamp\"")) << "no cluster time stamp: " << records[1];
}

TEST(SubPathSending, aHundredEqualStatementsArriveAsOneNormalisedAggregate) {
    MonitoringServer monitoring;
    ac::dispatcher::CoreDispatcher& dispatcher = monitoring.dispatcher;
    {
        correlationtest::DbTrace trace;
        // The calls are identical, so they can fold into one node whose execCount is 100.
        for (int i = 0; i < 100; ++i) trace.call({0, 6, "SELECT name FROM orders WHERE id = 42", false});
        trace.end();
        DispatchingVisitor visitor(dispatcher);
        trace.e.sendPaths(dispatcher.getMessageAllocator(), visitor, SendState::FINISHED);
        const std::vector<std::string> records = subPathRecords(monitoring.server, 1);
        ASSERT_EQ(1u, records.size()) << trace.log.joined();
        const std::string& record = records[0];
        size_t statements = 0;
        // Moves on one character after each hit and so counts the occurrences: a second one would
        // mean that the calls were not merged.
        for (size_t at = record.find("\"sql\":{\"sql\""); at != std::string::npos;
             at = record.find("\"sql\":{\"sql\"", at + 1)) {
            ++statements;
        }
        EXPECT_EQ(1u, statements) << record;
        EXPECT_NE(std::string::npos, record.find("\"aggregationAttachment\":{\"execCount\":100,")) << record;
        // The statement travels as its string-cache reference: the normalised text.
        const std::string marker = "\"sql\":{\"sql\":{\"hash\":\"";
        const size_t at = record.find(marker);
        ASSERT_NE(std::string::npos, at) << record;
        // stoull stops at the first character that is no digit, here the quote that closes the
        // hash.
        const uint64_t hash = std::stoull(record.substr(at + marker.size()));
        std::string statement;
        // An empty text with the hash is enough to look the statement up. The cache belongs to the
        // trace's engine, so this has to happen while the trace exists. The literal 42 has become
        // [L].
        ASSERT_TRUE(trace.e.getStringText(util::HashableString(std::string(), 0, hash), statement));
        EXPECT_EQ("SELECT name FROM orders WHERE id = [L]", statement);
    }
}

// The synchronous serialisation on one thread, the sender's runs and
// time-out sweeps on another: the send lock keeps them apart.
TEST(SubPathSending, synchronousSerialisationAndTheSenderThreadTakeTurns) {
    Engine engine;
    agent::communication::MessageAllocator allocator(16 << 20);
    std::vector<std::unique_ptr<Trace>> traces;
    for (int i = 0; i < 200; ++i) {
        traces.emplace_back(new Trace(engine));
        ASSERT_TRUE(traces.back()->enter(1, 1 * SEND_MS));
        // Even indexes end, odd ones stay open: 100 finished and 100 open paths.
        if (i % 2 == 0) {
            traces.back()->exit(1, 2 * SEND_MS);
            ASSERT_TRUE(traces.back()->end(3 * SEND_MS));
        }
    }
    // The clock moves on before the sender thread exists, so both threads work with the same later
    // time.
    engine.now += 500 * SEND_MS;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::thread sender([&] {
        // Local to the sender thread, so its message list needs no lock; the count is added once,
        // after the loop.
        correlationtest::RecordingVisitor visitor(allocator);
        while (!stop.load()) {
            engine.engine->timedOutEnd(true);
            engine.engine->sendPaths(allocator, visitor, SendState::FINISHED | SendState::UPDATING);
        }
        sent += visitor.messages.size();
    });
    correlation::SyncSubPathMessageProcessor processor(&allocator);
    std::vector<correlation::SyncSubPathMessageProcessor::Entry> entries;
    for (int round = 0; round < 50; ++round) {
        (void)processor.serializePaths(*engine.engine, entries);
        // The caller frees the buffers. The vector is reused over the rounds, so serializePaths
        // has to start it afresh; old entries left in it would be freed and counted twice.
        for (const auto& entry : entries) allocator.free(entry.data.buffer);
        sent += entries.size();
    }
    stop = true;
    // The sender adds its count just before it ends, so the totals hold only after the join. By
    // then its visitor is gone as well.
    sender.join();
    // Every ended path sent its one message, the open ones at least one each.
    EXPECT_EQ(200u, sent.load());
    EXPECT_EQ(0u, allocator.getUsedBytes());
}

}  // namespace
