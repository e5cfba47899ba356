#include <gtest/gtest.h>

#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/ForkHelpers.h"

namespace {

// Each process traces 1000 paths of its own methods with two sensor names
// each (and one method without sensors); the server gets every sub-path once,
// and the companion, the only process that talks to it, knows every method
// and every method's sensors in ascending order.
TEST(ClusterForwardingTest, aMasterAndThreeWorkersReachTheServerThroughTheCompanionAlone) {
#if defined(__SANITIZE_THREAD__)
    // The master runs its agent's threads before it forks the workers, whose
    // agents start threads of their own.
    GTEST_SKIP() << testsupport::threadsAfterForkSkipReason;
#endif
#if defined(__SANITIZE_ADDRESS__)
    // The helper's test server ends a connection thread as the companion is
    // killed, just before the lonely worker is forked.
    GTEST_SKIP() << testsupport::forkWhileThreadsEndSkipReason;
#endif
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("ClusterForwardingHelper")}, {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const char* line :
         {"worker1 traced=1000\n", "worker2 traced=1000\n", "worker3 traced=1000\n",
          "masterTraced=1000 workersDone=3 subPathRecords=4000 distinct=4000\n", "methodsAnswered=8 of 8\n",
          "sensorsAnswered=4000 emptyAsOneEmptyName=4\n", "afterCompanion ranOn=1 bounded=1\n", "lonelyDone=1\n"}) {
        EXPECT_NE(result.output.find(line), std::string::npos) << line << result.output;
    }
}

}  // namespace
