#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "PathAgentTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace {

// Running, and not a zombie.
bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = pathagenttest::readTextFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool endsWithin(pid_t pid, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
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
    // The master has ended; a worker forked after the companion still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
