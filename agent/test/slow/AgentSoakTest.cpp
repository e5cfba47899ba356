// The agent against a test server that flaps between up, stalled, 5xx and
// garbage for a long time: no crash, memory flat, and the agent resumes its
// exchange when the server comes back. Runs only when KESTROVA_SOAK_SECONDS
// is set (scripts/soak.sh sets ten minutes); skipped in ordinary runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "../RecordingAgent.h"
#include "agent/IAgentState.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/Message.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/impl/AgentImpl.h"
#include "agent/impl/ServerSession.h"
#include "protocols/messages/configuration.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "testserver/TestServer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace {

using namespace std::chrono;
using agent::communication::Dispatcher;
using agent::communication::SendContext;
using agent::communication::Target;

using testsupport::residentKilobytes;

// A stalled request ends only with the transport's timeout (30 s): the stall
// comes last, and the long up phase after it absorbs that wait.
enum class Phase { UP, SERVER_ERROR, GARBAGE, STALLED };
const char* const PHASE_NAMES[] = {"up", "5xx", "garbage", "stalled"};

testserver::Action faultOf(Phase phase) {
    testserver::Action action;
    switch (phase) {
        case Phase::STALLED:
            // No answer for longer than the agent waits; the server's thread
            // then ends, so that only the agent's memory is measured.
            action.delayMillis = 35000;
            break;
        case Phase::SERVER_ERROR:
            action.status = 503;
            break;
        case Phase::GARBAGE:
            action.body = testserver::BodyKind::GARBAGE;
            break;
        case Phase::UP:
            break;
    }
    return action;
}

// Sends what modules would: events to the queue and a synchronous request,
// a few times a second, until told to stop.
class Traffic {
public:
    explicit Traffic(agenttest::RecordingAgent& agent) : agent_(agent), thread_([this] { run(); }) {}
    ~Traffic() {
        stop_.store(true);
        thread_.join();
    }
    std::uint64_t failures() const { return failures_.load(); }

private:
    void run() {
        while (!stop_.load()) {
            Dispatcher* dispatcher = agent_.getDispatcher();
            try {
                agent::communication::MessageAllocator& allocator = dispatcher->getMessageAllocator();
                for (int i = 0; i < 10; ++i) {
                    auto event = agent::communication::DispatchableUniqueMessage::wrap(
                        allocator, &agent_.getImplForTest().getServerSession().createAgentStateEvent(allocator)->base);
                    dispatcher->sendAsync(
                        event,
                        SendContext(0, Target::Server(Target::ANY_SERVER), PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
                        0);
                }
                using Ping = agent::communication::Message<Protocols__Messages__Shared__PingMessage,
                                                           protocols__messages__shared__ping_message__init>;
                const Ping ping = Ping::create(allocator);
                static_cast<void>(dispatcher->sendSync0(
                    ping.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                    &protocols__messages__shared__ping_response__descriptor,
                    SendContext(0, Target::Server(Target::ANY_SERVER), PROTOCOLS__DISPATCHING__PRIORITY__HIGH),
                    nullptr));
            } catch (const std::exception&) {
                failures_.fetch_add(1);
            }
            std::this_thread::sleep_for(milliseconds(200));
        }
    }

    agenttest::RecordingAgent& agent_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> failures_{0};
    std::thread thread_;
};

TEST(AgentSoakTest, survivesAFlappingServer) {
    const char* secondsText = std::getenv("KESTROVA_SOAK_SECONDS");
    if (secondsText == nullptr) GTEST_SKIP() << "set KESTROVA_SOAK_SECONDS (scripts/soak.sh) to run the soak";
    const seconds total(std::max(70L, std::atol(secondsText)));
    const seconds upLength(40);
    const seconds faultLength(10);

    testsupport::ScratchDirectory storage("kestrova-soak");
    testserver::TestServer server;
    server.start();
    auto agent = std::make_unique<agenttest::RecordingAgent>(server.url());
    agent->options["agentname"] = "soak";
    agent->options["storage"] = storage.path();
    agent->options["loglevel"] = "info";
    agent->options["loglevelcon"] = "none";
    agent->options["periodictaskintervalms"] = "500";
    ASSERT_TRUE(agent->initialize());
    long baseline = -1;
    long peak = 0;
    {
        Traffic traffic(*agent);
        const auto start = steady_clock::now();
        int phaseIndex = 0;
        while (steady_clock::now() - start < total) {
            const Phase phase = static_cast<Phase>(phaseIndex % 4);
            const auto phaseEnd = steady_clock::now() + (phase == Phase::UP ? upLength : faultLength);
            // One pending fault at a time.
            std::size_t posts = server.postCount();
            if (phase != Phase::UP) server.script().pushAction(faultOf(phase));
            while (steady_clock::now() < phaseEnd) {
                std::this_thread::sleep_for(milliseconds(50));
                if (phase != Phase::UP && server.postCount() > posts) {
                    posts = server.postCount();
                    server.script().pushAction(faultOf(phase));
                }
            }
            // A fault no post took yet must not spill into the next phase.
            server.script().clearActions();
            ++phaseIndex;
            // The test server keeps every record in memory: only the agent's share should count.
            server.clearRecords();
            // The first full cycle sets the buffers' and threads' working size.
            if (phaseIndex == 8) baseline = residentKilobytes();
            peak = std::max(peak, residentKilobytes());
            std::cout << "phase " << PHASE_NAMES[static_cast<int>(phase)] << " done, rss " << residentKilobytes()
                      << " kB, posts " << server.postCount() << std::endl;
        }
        std::cout << "traffic failures: " << traffic.failures() << std::endl;
    }
    // Back up for good: the agent's exchange resumes.
    const std::size_t postsBefore = server.postCount();
    server.clearRecords();
    Dispatcher* dispatcher = agent->getDispatcher();
    ASSERT_NE(dispatcher, nullptr);
    bool resumed = false;
    // A request stalled in the last phase ends with the transport's timeout (30 s).
    const auto deadline = steady_clock::now() + seconds(120);
    while (!resumed && steady_clock::now() < deadline) {
        try {
            using Ping = agent::communication::Message<Protocols__Messages__Shared__PingMessage,
                                                       protocols__messages__shared__ping_message__init>;
            const Ping ping = Ping::create(dispatcher->getMessageAllocator());
            resumed = dispatcher
                          ->sendSync0(ping.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                      &protocols__messages__shared__ping_response__descriptor,
                                      SendContext(0, Target::Server(Target::ANY_SERVER),
                                                  PROTOCOLS__DISPATCHING__PRIORITY__HIGH),
                                      nullptr)
                          .has_value();
        } catch (const std::exception&) {
            std::this_thread::sleep_for(milliseconds(500));
        }
    }
    EXPECT_TRUE(resumed);
    if (!resumed) {
        // What the agent said about its last minutes.
        const std::string log = testsupport::readFile(agent->getLog()->getCurrentFilePath());
        std::cout << log.substr(log.size() > 20000 ? log.size() - 20000 : 0) << std::endl;
    }
    EXPECT_GT(server.postCount(), postsBefore);
    // The heartbeat comes back by itself and succeeds again.
    bool heartbeat = false;
    const auto heartbeatDeadline = steady_clock::now() + seconds(120);
    while (!heartbeat && steady_clock::now() < heartbeatDeadline) {
        for (const std::string& record : server.records()) {
            heartbeat = heartbeat || record.find("\"contentType\":\"HEARTBEAT\"") != std::string::npos;
        }
        if (!heartbeat) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(heartbeat);
    EXPECT_EQ(agent->getPeriodicMessageCenter().getHeartbeatStatus(), 1);
    EXPECT_EQ(agent->getAgentState(), agent::IAgentState::ACTIVE);
    const long end = residentKilobytes();
    std::cout << "rss baseline " << baseline << " kB, peak " << peak << " kB, end " << end << " kB" << std::endl;
    if (baseline > 0) {
        // Flat: what the agent holds after the first cycle stays within its
        // fixed budgets plus a little slack, however long the flapping goes on.
        EXPECT_LT(end - baseline, 24 * 1024) << "baseline " << baseline << " kB, end " << end << " kB";
    }
    agent->shutdown(false);
    agent.reset();
    server.stop();
}

}  // namespace
