#include <gtest/gtest.h>

#include <string>

#include "testsupport/ChildProcess.h"

namespace {

TEST(ClusterWorkerTest, workersSetUpOnceStartTheirThreadsAndFollowTheClustersRuntimeConfiguration) {
    const testsupport::ChildResult result = testsupport::runChild({testsupport::helperPath("ClusterWorkerHelper")}, {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // One correlation for two threads; the first poll made one metrics
    // command and applied revision 9 once, reported as a periodic update.
    EXPECT_NE(result.output.find("worker=WORKER sameCorrelation=1 initializedOnce=1 sender=1 metrics=1 updates=1/2; "
                                 "applied=1\n"),
              std::string::npos)
        << result.output;
    // Without host-name resolution the worker starts no sender and forwards nothing.
    EXPECT_NE(result.output.find("resolverFailed=1 queueingStopped=1 sender=0 queueDetached=1\n"), std::string::npos)
        << result.output;
}

}  // namespace
