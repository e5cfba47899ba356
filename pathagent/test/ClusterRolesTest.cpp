#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>

#include "PathAgentTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Eventually.h"
#include "testsupport/ScratchDirectory.h"

namespace {

// Running, and not a zombie.
bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = pathagenttest::readTextFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The times the process's main thread went to sleep of its own accord: the
// companion's main thread does so only in its idle wait, once a poll round.
long voluntarySleeps(pid_t pid) {
    const std::string status =
        pathagenttest::readTextFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    const std::string key = "\nvoluntary_ctxt_switches:";
    const std::size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
}

bool endsWithin(pid_t pid, std::chrono::seconds timeout) {
    return testsupport::eventually([pid] { return !alive(pid); }, timeout);
}

TEST(ClusterRolesTest, creatorCompanionAndWorkersTakeTheirRolesAndTheCompanionOutlivesTheMasterUntilTheLastWorker) {
    testsupport::ScratchDirectory scratch("kestrova-cluster-roles");
    const std::string releaseFile = scratch.path() + "/release";
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("ClusterRolesHelper"), "roles", releaseFile}, {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string& output = result.output;
    EXPECT_NE(output.find("initialized=1 creator=MASTER idle=1\n"), std::string::npos) << output;
    // Its own session, /dev/null for its standard descriptors, none of the host's listening sockets.
    EXPECT_NE(output.find("companionSession=1 companionStdin=/dev/null listeningKept=0\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("socketListed=1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("worker=WORKER afterFork=MASTER grandchild=WORKER\n"), std::string::npos) << output;
    EXPECT_NE(output.find("resetLogged=1 companionLogged=1\n"), std::string::npos) << output;
    std::smatch pids;
    ASSERT_TRUE(std::regex_search(output, pids, std::regex("companion=(\\d+) lingering=(\\d+)"))) << output;
    const pid_t companion = std::stoi(pids[1]);
    const pid_t lingering = std::stoi(pids[2]);
    // The master has ended (the helper was reaped); a worker forked after the
    // companion still runs. Two more sleeps of the companion's main thread mean
    // it woke and looked at the parent pipe after the master's end, and stayed.
    const long sleepsAtMasterEnd = voluntarySleeps(companion);
    EXPECT_GE(sleepsAtMasterEnd, 0);
    EXPECT_TRUE(testsupport::eventually([&] { return voluntarySleeps(companion) >= sleepsAtMasterEnd + 2; }));
    EXPECT_TRUE(alive(lingering));
    EXPECT_TRUE(alive(companion));
    std::ofstream(releaseFile) << "go";
    EXPECT_TRUE(endsWithin(lingering, std::chrono::seconds(10)));
    EXPECT_TRUE(endsWithin(companion, std::chrono::seconds(20)));
    if (alive(companion)) ::kill(companion, SIGKILL);
}

TEST(ClusterRolesTest, waitingForADeadCompanionRaises) {
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("ClusterRolesHelper"), "dead"}, {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "idle=1 afterDeath=Companion died or not started.\n");
}

TEST(ClusterRolesTest, aRefusedForkRaises) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as the user nobody";
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("ClusterRolesHelper"), "nofork"}, {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "refused=Unable to fork\n");
}

}  // namespace
