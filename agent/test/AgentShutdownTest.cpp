/*
 * Checks that an agent shuts down once, tells the server so and then closes its log, and that a
 * forked child keeps off the network. The first test drives an agent in this process against a
 * test server, giving the log its file before initialize and fetching the records after shutdown.
 * The other two start helper programs, since exit hooks and forks need a process of their own, and
 * judge them by exit code and output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingAgent.h"
#include "testserver/TestServer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace {

using agenttest::RecordingAgent;
using testserver::TestServer;

int countOf(const std::vector<std::string>& items, const std::string& part) {
    int count = 0;
    for (const std::string& item : items) count += item.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// Trailing newlines are skipped first: for "a\nb\n" end is 2, the newline before it is at 1, and
// the text from 2 of length 1 is "b". Text of newlines alone gives an empty string.
std::string lastLine(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return std::string();
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST(AgentShutdownTest, theServerSeesTheShutdownMessageThenTheLogClosesAndASecondShutdownDoesNothing) {
    testsupport::ScratchDirectory directory("kestrova-shutdown");
    TestServer server;
    server.start();
    RecordingAgent agent(server.url());
    util::AgentLog* log = agent.getLog();
    ASSERT_EQ(0, log->initFile(directory.at("agent.log"), 1 << 20, false));
    log->setFileLevel(util::Log::LOG_FINEST);
    log->setConsoleLevel(util::Log::LOG_NONE);
    log->flushBuffered();
    ASSERT_TRUE(agent.initialize());
    // Asked for while the log is still open, because the file is read back after shutdown has
    // closed it.
    const std::string path = log->getCurrentFilePath();

    agent.shutdown(false);
    const std::vector<std::string> records = server.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(1, countOf(records, "\"contentType\":\"SHUTDOWN\""));
    EXPECT_NE(std::string::npos, records.back().find("\"contentType\":\"SHUTDOWN\"")) << records.back();
    // This record must be dropped: the file is read after it, yet its last line has to be the one
    // about the successful shutdown.
    log->log(util::Log::LOG_SEVERE, "after the shutdown");
    const std::string text = testsupport::readFile(path);
    EXPECT_NE(std::string::npos, lastLine(text).find("Shutdown successful processType(DEFAULT)")) << text;
    EXPECT_EQ(util::Log::LOG_NONE, log->getFileLevel());

    // The host's exit hook after its explicit shutdown.
    agent.shutdown(false);
    EXPECT_EQ(1, countOf(agent.hooks(), "onShutdownStarted"));
    EXPECT_EQ(1, countOf(server.records(), "\"contentType\":\"SHUTDOWN\""));
    EXPECT_EQ(text, testsupport::readFile(path));
    server.stop();
}

TEST(AgentShutdownTest, anExitHookAfterTheExplicitShutdownDoesNotShutDownTwice) {
    testsupport::ScratchDirectory storage("kestrova-exit");
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("AgentExitHelper"), storage.path()}, {});
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_EQ("shutdowns=1 shutdownMessages=1\n", result.output);
}

TEST(AgentShutdownTest, aChildForkedAfterInitializeMakesNoConnection) {
    testsupport::ScratchDirectory directory("kestrova-fork-connect");
    const std::string trace = directory.at("connect.trace");
    const std::string helper = testsupport::helperPath("AgentForkAfterInitializeHelper") + " " + directory.path();
    const std::regex ended("child=(\\d+) exit=0 timedOut=0 parentShutdownSeen=1");
    // Once untraced, where the sanitizer build's leak checker sees both
    // processes end; it cannot run under a tracer, so the traced run goes
    // without it.
    const testsupport::ChildResult untraced = testsupport::runShell(helper);
    ASSERT_EQ(0, untraced.exitCode) << untraced.output;
    EXPECT_TRUE(std::regex_search(untraced.output, ended)) << untraced.output;
    // The shell expansion keeps options that are already set and appends to them: a=1 becomes
    // a=1:detect_leaks=0, and with none set just detect_leaks=0 remains.
    const testsupport::ChildResult result = testsupport::runShell(
        "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -e trace=connect -o " + trace + " " +
        helper);
    ASSERT_EQ(0, result.exitCode) << result.output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.output, match, ended)) << result.output;
    // The pid has to come from the traced run, since the untraced one forked a different child.
    const std::string child = match[1];
    std::istringstream lines(testsupport::readFile(trace));
    std::string line;
    int parentConnects = 0;
    while (std::getline(lines, line)) {
        if (line.find("connect(") == std::string::npos) continue;
        // With -f and -o strace starts a line with the pid. A find result of 0 means the child
        // made the call, and the added space keeps pid 12 from matching 123.
        EXPECT_NE(0u, line.find(child + " ")) << "the child connected: " << line;
        if (line.find("127.0.0.1") != std::string::npos) ++parentConnects;
    }
    // Without this check an empty trace would let the loop pass with nothing examined.
    EXPECT_GT(parentConnects, 0) << "the trace sees the parent's connections";
}

}  // namespace
