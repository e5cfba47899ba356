// The Node agent context without node: its counters and cells, and
// configurations installed by an agent thread while request threads take
// copies (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Node/UemNodeAgentContext.h"
#include "agent/Agent.h"
#include "agent/AgentSettings.h"
#include "agent/AgentType.h"
#include "technology/ws/config/WebserverConfiguration.h"

namespace {

using technology::ws::config::WebserverConfiguration;

// Installs configurations in a context and checks what survives the change, first on one thread,
// then with three readers running against one writer. The helper ties two fields together:
// revision 7 gets 7 % 4 = 3 applications, revision 8 gets none. A reader can therefore tell from a
// configuration alone whether its parts belong together, without knowing which revision is
// current.
std::shared_ptr<const WebserverConfiguration> configurationWithRevision(std::int64_t revision) {
    auto configuration = std::make_shared<WebserverConfiguration>();
    configuration->uemSensorConfig.uemConfigurationRevision.get() = revision;
    for (std::int64_t i = 0; i < revision % 4; ++i) {
        configuration->uemSensorConfig.uemApplications.get().push_back(
            std::make_unique<technology::ws::config::UemApplicationConfiguration>());
    }
    return configuration;
}

TEST(UemNodeAgentContextTest, CellsByIndexAndANewConfigurationResetsOnlyTheVisitCounters) {
    agent::Agent agent("TestAgent", agent::AGENT_TYPE_NODEJS, agent::AgentSettings());
    Node::UemNodeAgentContext context(agent);
    // Indexes past the end wrap round instead of failing: 999 still has a cell of its own, while
    // 1000 shares the cell of 0.
    EXPECT_NE(context.getVisitCounter(999), context.getVisitCounter(1000));
    EXPECT_EQ(context.getVisitCounter(1000), context.getVisitCounter(0));
    EXPECT_EQ(context.getCounter64Cell(5000), context.getCounter64Cell(0));
    context.getVisitCounter(999)->store(7);
    context.getVisitCounter(0)->store(3);
    context.getCounter64Cell(12)->store(42);
    context.getJsAgentCounters()[5].fetch_add(1);
    // A context has a configuration from the start, so callers may read it before the first one is
    // installed.
    ASSERT_NE(context.getWebserverConfiguration(), nullptr);
    context.setWebserverConfiguration(configurationWithRevision(9));
    EXPECT_EQ(context.getVisitCounter(999)->load(), 0);
    EXPECT_EQ(context.getVisitCounter(0)->load(), 0);
    EXPECT_EQ(context.getCounter64Cell(12)->load(), 42);
    EXPECT_EQ(context.getJsAgentCounters()[5].load(), 1);
    EXPECT_EQ(context.getWebserverConfiguration()->uemSensorConfig.uemConfigurationRevision.get(), 9);
    // Starts at 0 so that the 6 checked below must have been written by the lookup.
    std::int32_t reason = 0;
    EXPECT_TRUE(context.getInjectionStatusTable().getFailureReason("OK_IPRANGE", reason));
    EXPECT_EQ(reason, 6);
}

TEST(UemNodeAgentContextTest, RequestsKeepTheirCopyWhileAnAgentThreadInstallsConfigurations) {
    agent::Agent agent("TestAgent", agent::AGENT_TYPE_NODEJS, agent::AgentSettings());
    Node::UemNodeAgentContext context(agent);
    // Installed before the readers start, so their check never meets a configuration that the
    // helper did not build.
    context.setWebserverConfiguration(configurationWithRevision(1));
    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    std::vector<std::thread> requests;
    for (int t = 0; t < 3; ++t) {
        requests.emplace_back([&context, &done, &inconsistent] {
            while (!done.load()) {
                // Fetched once per round and then only read through this variable; fetching again
                // inside the inner loop could return a newer configuration and would no longer
                // test the copy.
                const auto taken = context.getWebserverConfiguration();
                const auto& uem = taken->uemSensorConfig;
                // A copy stays whole however often the current one is replaced.
                for (int i = 0; i < 20; ++i) {
                    // Mixing the revision of one configuration with the applications of another
                    // would show here, for example revision 7 with no applications.
                    if (uem.uemApplications.get().size() !=
                        static_cast<std::size_t>(uem.uemConfigurationRevision.get() % 4)) {
                        inconsistent.fetch_add(1);
                    }
                }
                // Counts while the writer's installs reset the same cells, so the two run against
                // each other. The final value is open and is not checked.
                context.getVisitCounter(1)->fetch_add(1);
            }
        });
    }
    for (std::int64_t revision = 2; revision < 3000; ++revision) {
        context.setWebserverConfiguration(configurationWithRevision(revision));
    }
    // Must come before the joins, since the readers loop until they see it. The joins in turn must
    // come before the locals captured by reference go out of scope, and they make the count below
    // final.
    done.store(true);
    for (std::thread& thread : requests) thread.join();
    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_EQ(context.getWebserverConfiguration()->uemSensorConfig.uemConfigurationRevision.get(), 2999);
}

}  // namespace
