// The modules the path agent adds to the agent core's: the performance
// metrics last, the OS information only in a standalone agent (these test
// processes are not), and a worker's CPU time reaching the process metrics.
#include <gtest/gtest.h>

#include "PathAgentTestSupport.h"
#include "agent/module/OsiInfoModule.h"
#include "agent/module/PerformanceMetrics.h"

namespace {

TEST(PathAgentModulesTest, performanceMetricsComeLastAndNoOsInformationOutsideStandalone) {
    pathagenttest::TestPathAgent agent("http://127.0.0.1:9");
    ASSERT_FALSE(agent.isStandalone());
    EXPECT_EQ(agent.getOsiInfoModule(), nullptr);
    const std::vector<agent::module::Module*> modules = agent.getModules();
    // The test's probe module comes after the agent's own.
    ASSERT_GE(modules.size(), 2u);
    EXPECT_EQ(modules[modules.size() - 2], &agent.getPerformanceMetrics());
    EXPECT_EQ(modules[modules.size() - 2]->getName(), "agent::module::PerformanceMetrics");
    for (agent::module::Module* module : modules) {
        EXPECT_EQ(dynamic_cast<agent::module::OsiInfoModule*>(module), nullptr);
    }
    // Before initialize there is no process provider: nothing happens.
    agent.setProcessEntry(4711, 1000);
}

}  // namespace
