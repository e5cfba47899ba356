#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "AgentTestSupport.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/DefaultClusterTimeContainer.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/multiprocess/SharedClusterTimeContainer.h"
#include "util/IllegalStateException.h"

namespace {

using agent::ClusterTimeProvider;
using agenttest::ReceivedClusterTime;

class ClusterTimeTest : public ::testing::Test {
protected:
    ClusterTimeTest()
        : allocator_(1 << 20),
          provider_(
              &runtime_, [this] { ++available_; }, std::make_unique<agent::DefaultClusterTimeContainer>()) {}

    // A request at the current tick, answered after roundTripMicros with clusterMillis.
    void exchange(int64_t clusterMillis, uint64_t roundTripMicros) {
        agent::communication::MessageAllocator::freeUnpacked(&provider_.createClusterTimeRequest(allocator_)->base);
        runtime_.clock.ticks += roundTripMicros;
        ReceivedClusterTime response(allocator_, clusterMillis);
        provider_.handleClusterTimeResponse(response.context());
    }
    int64_t now() { return provider_.getTimeMillis(); }
    int64_t at(uint64_t tick) { return provider_.getTimeMillis(static_cast<int64_t>(tick)); }
    uint64_t tick() const { return runtime_.clock.ticks.load(); }

    agenttest::TestRuntime runtime_;
    agent::communication::MessageAllocator allocator_;
    int available_ = 0;
    ClusterTimeProvider provider_;
};

TEST_F(ClusterTimeTest, isNotAvailableBeforeTheFirstAnswer) {
    EXPECT_FALSE(provider_.hasClusterTime());
    try {
        now();
        FAIL() << "read before the first answer";
    } catch (const util::IllegalStateException& error) {
        EXPECT_EQ(error.getMessage(), "Cluster time is not available yet.");
    }
    EXPECT_EQ(runtime_.log.count("6:Cluster time is not available yet.\n  at "), 1u) << runtime_.log.joined();
    // The lock is free again.
    exchange(1700000000000, 2000);
    EXPECT_TRUE(provider_.hasClusterTime());
}

TEST_F(ClusterTimeTest, projectsFromTheMiddleOfTheRoundTrip) {
    const uint64_t requested = tick();
    exchange(1700000000000, 40000);  // 40 ms round trip: base at the 20 ms point
    EXPECT_EQ(available_, 1);
    EXPECT_EQ(at(requested + 20000), 1700000000000);
    EXPECT_EQ(at(requested + 1020000), 1700000001000);
    EXPECT_EQ(provider_.getTimeMicros(), provider_.getTimeMillis() * 1000);
    // A later answer does not announce availability again.
    exchange(1700000005000, 1000);
    EXPECT_EQ(available_, 1);
}

TEST_F(ClusterTimeTest, answersWithinTheConfidenceIntervalAreIgnored) {
    exchange(1700000000000, 0);
    runtime_.clock.ticks += 10000000;  // 10 s later the projection is ...010000
    // Round trip 21 ms: half of it rounded up is 11 ms; the projection at the
    // middle is 1700000010010.
    exchange(1700000010010 - 11, 21000);
    const int64_t kept = at(tick());
    EXPECT_EQ(kept, 1700000010021);
    // The projection at the next middle is 1700000010031; 12 ms off is stored.
    exchange(1700000010031 - 12, 21000);
    EXPECT_EQ(at(tick()), 1700000010031 - 12 + 10);
}

TEST_F(ClusterTimeTest, neverGoesBackwards) {
    exchange(1700000000000, 0);
    const uint64_t first = tick();
    EXPECT_EQ(at(first + 5000000), 1700000005000);
    // The server says the clock ran 3 s ahead.
    runtime_.clock.ticks = first + 5000000;
    exchange(1700000002000, 0);
    EXPECT_EQ(at(first + 5000000), 1700000005000);  // stands still
    EXPECT_EQ(at(first + 7000000), 1700000005000);
    EXPECT_EQ(at(first + 8500000), 1700000005500);  // the projection passed it
    // An earlier moment than the highest answered: the distance back from it.
    EXPECT_EQ(at(first + 8000000), 1700000005000);
}

TEST_F(ClusterTimeTest, theComparisonLineIsLoggedAtInfoOnlyWhenTheDifferenceMoves) {
    exchange(1700000000000, 0);
    EXPECT_EQ(runtime_.log.count("4:Local time is "), 1u);
    EXPECT_TRUE(runtime_.log.contains("Cluster time is 2023-11-14 22:13:20.000 UTC (")) << runtime_.log.joined();
    runtime_.clock.ticks += 100000000;
    exchange(1700000000000 + 100000 + 5000, 0);  // cluster minus local moved by about 105 s
    EXPECT_EQ(runtime_.log.count("4:Local time is "), 2u) << runtime_.log.joined();
    exchange(1700000000000 + 100000 + 5050, 0);  // and now by 50 ms
    EXPECT_EQ(runtime_.log.count("4:Local time is "), 2u);
}

TEST_F(ClusterTimeTest, debugLinesNameTheDirection) {
    runtime_.flags.setBoolFlag("debugClusterTimeNative", true, false, 0);
    exchange(1700000000000, 0);
    exchange(1700000000000 - 500, 0);
    EXPECT_TRUE(runtime_.log.contains("7:Cluster time going backwards: projected=1700000000000 cluster=1699999999500"))
        << runtime_.log.joined();
    exchange(1700000000000 + 500, 0);
    EXPECT_TRUE(runtime_.log.contains("7:Cluster time going forwards: projected=1699999999500 cluster=1700000000500"));
    exchange(1700000000000 + 500, 0);
    EXPECT_TRUE(runtime_.log.contains("7:Cluster time still within confidence interval: projected=1700000000500"));
}

TEST(ClusterTimeContainerTest, bothVariantsKeepTheBase) {
    std::unique_ptr<agent::IClusterTimeContainer> containers[] = {
        std::make_unique<agent::DefaultClusterTimeContainer>(),
        std::make_unique<agent::multiprocess::SharedClusterTimeContainer>()};
    for (auto& container : containers) {
        EXPECT_FALSE(container->isAvailable());
        container->set(42, 1700000000000);
        apr_int64_t tick = 0;
        apr_int64_t millis = 0;
        container->get(tick, millis);
        EXPECT_EQ(tick, 42);
        EXPECT_EQ(millis, 1700000000000);
        EXPECT_TRUE(container->isAvailable());
    }
}

}  // namespace
