// The path agent's part in the memory-dump handling: a standalone agent runs
// the handler as a periodic event and ends it with its shutdown, a classic
// product only ages old dump directories, any other agent neither.
#include <gtest/gtest.h>

#include <string>

#include "PathAgentTestSupport.h"
#include "agent/OrdwinModeFlag.h"
#include "testsupport/Eventually.h"
#include "util/AgentLog.h"

namespace {

class StandalonePathAgent : public pathagenttest::TestPathAgent {
public:
    StandalonePathAgent(const std::string& url, bool standalone) : TestPathAgent(url), standalone_(standalone) {}
    bool isStandalone() const override { return standalone_; }

private:
    bool standalone_;
};

TEST(PathAgentMemoryDumpTest, whatRunsFollowsTheStandaloneSettingAndTheClassicMode) {
    struct Case {
        const char* name;
        bool standalone;
        bool classicMode;
        const char* scheduled;
    };
    const Case cases[] = {
        {"standalone", true, false, "SingleProcessMemoryDumpHandler"},
        {"classic product", false, true, "FileAgingOldDirectoriesPeriodic"},
        {"neither", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testserver::TestServer server;
        pathagenttest::scriptServerId(server);
        server.start();
        {
            StandalonePathAgent agent(server.url(), c.standalone);
            agent.options["loglevel"] = "debug";
            agent.getFlagRegistry().getBoolFlag("debugTimerNative", false)->exchange(true);
            agent.getFlagRegistry().getBoolFlag("debugSingleProcessMemoryDumpHandler", false)->exchange(true);
            // Set only around the initialisation: the choice is made there.
            agent::setOrdwinModeFlag(c.classicMode);
            const bool initialized = agent.initialize();
            agent::setOrdwinModeFlag(false);
            ASSERT_TRUE(initialized);
            // The events timer runs its shutdown tasks only after a pass of its
            // own: wait for the handler's first look before shutting down.
            if (c.standalone) {
                ASSERT_TRUE(testsupport::eventually(
                    [&] { return agent.logText().find("(SingleProcessMemoryDumpHandler, ") != std::string::npos; }));
            }
            agent.shutdown(false);
            const std::string log = agent.logText();
            for (const char* task : {"SingleProcessMemoryDumpHandler", "FileAgingOldDirectoriesPeriodic"}) {
                EXPECT_EQ(std::string(c.scheduled) == task,
                          log.find(std::string(": scheduling task ") + task) != std::string::npos)
                    << task;
            }
            EXPECT_EQ(c.standalone,
                      log.find("SingleProcessMemoryDumpHandler: shutdown, unlocking") != std::string::npos);
        }
        server.stop();
    }
}

}  // namespace
