/*
 * Runs two helper programs as child processes and judges them by exit code and printed text, so
 * the forks under test happen outside the process that runs the tests. The expectations depend on
 * the helpers' exact wording.
 */
#include <gtest/gtest.h>

#include <string>

#include "testsupport/ChildProcess.h"

namespace {

TEST(AgentForkTest, theForkHandlersAreInstalledOnceAndAChildShutsItsAgentsDown) {
    const testsupport::ChildResult result = testsupport::runChild({testsupport::helperPath("AgentForkHelper")}, {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Each agent saw each hook once: the handlers were installed once.
    EXPECT_NE(result.output.find("parent first=onForkPrepare,onForkParent\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("parent second=onForkPrepare,onForkParent\n"), std::string::npos);
    // The child first gets its own fork hook and then a shutdown flagged as a forked child's, with
    // the module stopped between the two closing hooks. Both agents must show this same order.
    const std::string childHooks =
        "onForkPrepare,onForkChild,shutdown(forkedChild),onShutdownStarted,module shutdown,onModulesShutDown\n";
    EXPECT_NE(result.output.find("child first=" + childHooks), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("child second=" + childHooks), std::string::npos);
    // Neither agent had been initialised.
    EXPECT_NE(result.output.find("was forked"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("New child pid("), std::string::npos);
}

TEST(AgentForkTest, workersShareTheAgentStateAndTheClusterTimeBase) {
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("SharedStateForkHelper")}, {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The whole output is compared, so even one extra printed line fails here.
    EXPECT_EQ(result.output, "state=2 available=1 tick=1234 millis=1700000000000\n");
}

}  // namespace
