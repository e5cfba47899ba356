// The process-local cluster runtime info container: its state before the
// first update and when built from a configuration's ids, and the selections
// that do not depend on the random generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/DefaultClusterRuntimeInfoContainer.h"

namespace {

using agent::DefaultClusterRuntimeInfoContainer;

// Without ids, 0 stands for "no server" in every selection, and 666 is the cluster id until one is
// set.
TEST(DefaultClusterRuntimeInfoContainerTest, ANewContainerHasTheUnknownClusterAndSelectsNothing) {
    DefaultClusterRuntimeInfoContainer container;
    EXPECT_EQ(container.getClusterId(), 666);
    // Starts with an entry so that the check below shows getServerIds replacing the vector's
    // content, not appending to it.
    std::vector<std::int32_t> ids{1};
    container.getServerIds(ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(container.findNearestServerId(5), 0);
    EXPECT_FALSE(container.containsServerId(0));
    EXPECT_EQ(container.getServerIdByIndexCode(-2), 0);
    EXPECT_EQ(container.getRandomServerId(), 0);
    EXPECT_EQ(container.selectServerId(0), 0);
    EXPECT_EQ(container.selectServerId(-3), 0);
    EXPECT_EQ(container.selectServerIdWithFallbacks(0, 7, -2, -3), 0);
}

// A negative index code counts from the second entry: -2 is entry 1, the 8, and -4 is entry 3,
// which wraps over three ids to entry 0, the 7. Codes 0 and -1 select nothing.
TEST(DefaultClusterRuntimeInfoContainerTest, SelectionsOverTheIdsOfAConfiguration) {
    DefaultClusterRuntimeInfoContainer container({7, 8, 9}, 42);
    EXPECT_EQ(container.getClusterId(), 42);
    struct Case {
        const char* what;
        // Deferred calls, run in the loop below; they hold container by reference, which is fine
        // as both live until the test ends.
        std::function<std::int32_t()> select;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"index code -2 is entry 1", [&] { return container.getServerIdByIndexCode(-2); }, 8},
        {"index code -4 wraps to entry 0", [&] { return container.getServerIdByIndexCode(-4); }, 7},
        {"index code -1 is none", [&] { return container.getServerIdByIndexCode(-1); }, 0},
        {"index code 0 is none", [&] { return container.getServerIdByIndexCode(0); }, 0},
        {"explicit id wins", [&] { return container.selectServerIdWithFallbacks(5, 9, -2, -2); }, 5},
        {"explicit id even when unknown and no list",
         [] {
             // With no ids at all the explicit 5 still comes back, so it is not looked up in the
             // list.
             DefaultClusterRuntimeInfoContainer empty;
             return empty.selectServerIdWithFallbacks(5, 0, 0, 0);
         },
         5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.select(), c.expected) << c.what;
}

// The id is signed, so -1 must read back as 4294967295 when viewed as unsigned. The empty id list
// again has to clear the vector.
TEST(DefaultClusterRuntimeInfoContainerTest, ANegativeClusterIdKeepsItsBitPattern) {
    DefaultClusterRuntimeInfoContainer container({}, -1);
    EXPECT_EQ(static_cast<std::uint32_t>(container.getClusterId()), 4294967295u);
    std::vector<std::int32_t> ids{1};
    container.getServerIds(ids);
    EXPECT_TRUE(ids.empty());
}

}  // namespace
