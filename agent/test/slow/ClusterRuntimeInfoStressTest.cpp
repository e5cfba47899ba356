// The process-local cluster runtime info container under 8 reading and 2
// writing threads for 2 s: every reader sees one whole list, never a mix of
// two updates (and ThreadSanitizer sees no race).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "agent/DefaultClusterRuntimeInfoContainer.h"

namespace {

// Writers switch the container between two lists, each with its own cluster id, while readers
// query it. An answer that fits neither state raises a shared fault counter, which is judged once
// all threads have joined.
TEST(ClusterRuntimeInfoStressTest, ReadersSeeWholeListsWhileWritersUpdateAndPick) {
    const std::vector<std::int32_t> first{1, 2, 3};
    const std::vector<std::int32_t> second{4, 5, 6, 7};
    agent::DefaultClusterRuntimeInfoContainer container(first, 10);
    std::atomic<bool> stop{false};
    std::atomic<long> faults{0};
    std::atomic<long> reads{0};
    auto known = [](std::int32_t id) { return id >= 1 && id <= 7; };

    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            // The writers start on opposite lists: writer 0 with second and 20, writer 1 with
            // first and 10.
            bool flip = w == 0;
            while (!stop.load()) {
                container.update(flip ? second : first, flip ? 20 : 10);
                flip = !flip;
                if (!known(container.getRandomServerId()) || !known(container.selectServerId(0))) ++faults;
            }
        });
    }
    for (int r = 0; r < 8; ++r) {
        threads.emplace_back([&] {
            std::vector<std::int32_t> ids;
            while (!stop.load()) {
                container.getServerIds(ids);
                // Compares whole vectors, so a blend such as {1, 2, 6, 7} counts as a fault
                // although each id is known.
                if (ids != first && ids != second) ++faults;
                // An update may fall between two calls, so the cluster id is checked on its own
                // and not paired with the ids just read.
                const std::int32_t cluster = container.getClusterId();
                if (cluster != 10 && cluster != 20) ++faults;
                // Index code -2 must give the second entry: 2 of the first list or 5 of the
                // second.
                const std::int32_t second_entry = container.getServerIdByIndexCode(-2);
                if (second_entry != 2 && second_entry != 5) ++faults;
                if (!known(container.findNearestServerId(4))) ++faults;
                if (!known(container.selectServerIdWithFallbacks(0, 0, -3, 0))) ++faults;
                ++reads;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(faults.load(), 0);
    // Without a completed read, zero faults would prove nothing.
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
