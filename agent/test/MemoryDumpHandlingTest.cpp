// What an initialised agent starts for memory dumps: the handler as a
// periodic event with its shutdown task, or in classic-product mode only the
// aging of old dump directories, or nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "SupportAlertTestSupport.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/supportalert/MemoryDumpHandling.h"
#include "testserver/TestServer.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace {

// Starts an agent in one mode per table row and checks what startMemoryDumpHandling sets going for
// it. The agent logs at its finest level into a file in its storage directory, and the text of
// that file, together with whether a handler object came back, is the evidence. The mode flag has
// to be set just around the call, and the log is read again only after the shutdown and the
// handler's release, when the closing lines are in it.
struct DumpCase {
    const char* name;
    bool standalone;
    bool classicMode;
    bool handler;
    const char* scheduled;  // the task on the events timer, or ""
};

TEST(MemoryDumpHandlingTest, theAgentsModeDecidesWhatRuns) {
    const DumpCase cases[] = {
        {"standalone", true, false, true, "SingleProcessMemoryDumpHandler"},
        {"classic-product mode", true, true, false, "FileAgingOldDirectoriesPeriodic"},
        {"neither", false, false, false, ""},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        testserver::TestServer server;
        server.start();
        testsupport::ScratchDirectory storage("kestrova-dump-handling");
        {
            // This scope ends the agent's life before the server it talks to is stopped.
            supportalerttest::StandaloneAgent agent(server.url(), c.standalone);
            agent.options["storage"] = storage.path();
            agent.options["periodictaskintervalms"] = "20";
            util::AgentLog* log = agent.getLog();
            static_cast<void>(log->initFile(storage.at("agent.log"), 8 << 20, false));
            log->setFileLevel(util::Log::LOG_FINEST);
            log->setConsoleLevel(util::Log::LOG_NONE);
            log->flushBuffered();
            // Both debug flags are switched on before initialize(), so that the lines searched for
            // below can be logged from the start.
            agent.getFlagRegistry().getBoolFlag("debugTimerNative", false)->exchange(true);
            agent.getFlagRegistry().getBoolFlag("debugSingleProcessMemoryDumpHandler", false)->exchange(true);
            ASSERT_TRUE(agent.initialize());
            agent::setOrdwinModeFlag(c.classicMode);  // only while the choice is made
            std::unique_ptr<agent::supportalert::SingleProcessMemoryDumpHandler> handler =
                agent::supportalert::startMemoryDumpHandling(agent);
            agent::setOrdwinModeFlag(false);
            EXPECT_EQ(c.handler, handler != nullptr);
            if (c.handler) {
                // Six intervals of 20 ms: a pass comes, whether this process gets the host's lock or not.
                bool passed = false;
                // Up to 1000 looks with a 10 ms pause give a slow machine about ten seconds; the
                // loop ends at the first look that finds either line.
                for (int i = 0; i < 1000 && !passed; ++i) {
                    const std::string text = testsupport::readFile(log->getCurrentFilePath());
                    passed = text.find("SingleProcessMemoryDumpHandler: lock acquired") != std::string::npos ||
                             text.find("SingleProcessMemoryDumpHandler: not holding process lock") != std::string::npos;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                EXPECT_TRUE(passed);
            }
            agent.shutdown(false);
            // The handler outlives the agent's shutdown, because the shutdown task checked below
            // belongs to it.
            handler.reset();
            const std::string text = testsupport::readFile(log->getCurrentFilePath());
            // Both names are looked up in each row, so the wrong task being scheduled fails as
            // well as the right one missing. The empty string of the last row equals neither name,
            // so there both must be absent.
            for (const char* task : {"SingleProcessMemoryDumpHandler", "FileAgingOldDirectoriesPeriodic"}) {
                const bool expected = std::string(c.scheduled) == task;
                EXPECT_EQ(expected, text.find(std::string(": scheduling task ") + task) != std::string::npos)
                    << task << "\n"
                    << text;
            }
            EXPECT_EQ(c.handler, text.find(": shutdown task SingleProcessMemoryDumpHandler") != std::string::npos);
            EXPECT_EQ(c.handler, text.find("SingleProcessMemoryDumpHandler: shutdown, unlocking") != std::string::npos);
        }
        server.stop();
    }
}

}  // namespace
