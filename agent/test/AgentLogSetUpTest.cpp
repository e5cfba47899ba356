/*
 * Checks how the log settings of a configuration turn into file level, console level and file
 * path. Each agent gets a scratch storage directory and its options before setUp, which applies
 * them. A line is then logged and the path and levels are read back from the log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "RecordingAgent.h"
#include "agent/AgentType.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace {

using agenttest::RecordingAgent;

// The set-up takes the log's file, levels and console from the configuration.
TEST(AgentLogSetUpTest, levelsAndFileFollowTheConfiguration) {
    struct Case {
        const char* fileLevel;
        const char* consoleLevel;  // null: not configured (-1)
        int expectedFile;
        int expectedConsole;
        bool fileOpened;
    };
    // Without a console level the console follows the file level: "severe" alone gives severe for
    // both. Otherwise the two are independent, so a file level of "none" opens no file while the
    // console still shows warnings.
    const Case cases[] = {
        {"none", nullptr, util::Log::LOG_NONE, util::Log::LOG_NONE, false},
        {"none", "warning", util::Log::LOG_NONE, util::Log::LOG_WARNING, false},
        {"severe", nullptr, util::Log::LOG_SEVERE, util::Log::LOG_SEVERE, true},
        {"info", "severe", util::Log::LOG_INFO, util::Log::LOG_SEVERE, true},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.fileLevel);
        testsupport::ScratchDirectory storage("kestrova-log-setup");
        RecordingAgent agent;
        agent.options["storage"] = storage.path();
        agent.options["agentname"] = "N";
        agent.options["loglevel"] = entry.fileLevel;
        agent.options["logstream"] = "stdout";
        // The key is left out altogether for null, which is what makes the level count as not
        // configured.
        if (entry.consoleLevel != nullptr) agent.options["loglevelcon"] = entry.consoleLevel;
        agent.setUp();
        util::AgentLog* log = agent.getLog();
        EXPECT_EQ(log->getFileLevel(), entry.expectedFile);
        EXPECT_EQ(log->getConsoleLevel(), entry.expectedConsole);
        log->log(util::Log::LOG_SEVERE, "a line for the file");
        // The log inserts the process id and its rotation index.
        const std::string prefix = storage.path() + "/log/nodejs/vemoragent_N_" + std::to_string(getpid()) + ".";
        const std::string path = log->getCurrentFilePath();
        if (entry.fileOpened) {
            EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
            EXPECT_EQ(access(path.c_str(), F_OK), 0) << path;
        } else {
            EXPECT_EQ(path, "");
        }
    }
}

TEST(AgentLogSetUpTest, aConfiguredFileIsUsedUnchanged) {
    testsupport::ScratchDirectory storage("kestrova-log-setup");
    RecordingAgent agent;
    agent.options["storage"] = storage.path();
    agent.options["agentname"] = "N";
    agent.options["logfile"] = storage.at("mine.log");
    agent.setUp();
    agent.getLog()->log(util::Log::LOG_SEVERE, "a line for the file");
    const std::string path = agent.getLog()->getCurrentFilePath();
    // Directory and base name are kept, and the process id goes in before the extension: with id
    // 42, mine.log must start as "mine_42.". What follows is left open.
    const std::string prefix = storage.at("mine_" + std::to_string(getpid()) + ".");
    EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
    EXPECT_NE(agent.getTimeProvider(), nullptr);
}

}  // namespace
