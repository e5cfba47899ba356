// The engine's counters as they lie in memory: the path statistics record
// (shared between the processes of a cluster when it lives in shared memory)
// and the pool-size record. Counters change only through the atomic helpers
// below; any thread of any process that maps the record may use them.
#pragma once

#include <cstdint>

namespace correlation {

struct PathStatistics {
    enum Word {
        STARTED = 0,
        SKIPPED,
        TIMED_OUT,
        DROPPED,
        TRUNCATED,
        TOO_LONG,
        FOREIGN,
        SKIPPED_AGENT_LIMIT,
        SKIPPED_NODE_POOL,
        SKIPPED_PATH_POOL,
        SKIPPED_ATTACHMENT_POOL,
        WARNING_PATH_HANDLE_NOT_VALID,
        WARNING_CANNOT_ADD_ATTACHMENT,
        WORD_COUNT
    };

    uint32_t words[WORD_COUNT];
    // Wall-clock microseconds; 0 while the period has not started.
    int64_t statisticsPeriodStart;
    int64_t warningPeriodStart;
};
static_assert(sizeof(PathStatistics) == 72, "the statistics record is 72 bytes");

struct PoolSizes {
    uint32_t nodes;
    uint32_t subPaths;
    uint32_t attachments;
};

// Adds one and returns the new value.
inline uint32_t incrementCounter(uint32_t& counter) { return __atomic_add_fetch(&counter, 1, __ATOMIC_SEQ_CST); }
inline uint32_t decrementCounter(uint32_t& counter) { return __atomic_sub_fetch(&counter, 1, __ATOMIC_SEQ_CST); }
inline uint32_t loadCounter(const uint32_t& counter) { return __atomic_load_n(&counter, __ATOMIC_RELAXED); }
// For a counter whose writers all hold one lock.
inline void storeCounter(uint32_t& counter, uint32_t value) { __atomic_store_n(&counter, value, __ATOMIC_RELAXED); }
inline uint32_t incrementWord(PathStatistics& statistics, PathStatistics::Word word) {
    return incrementCounter(statistics.words[word]);
}

}  // namespace correlation
