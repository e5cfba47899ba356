// The counts and durations of the calls a database node stands for: its
// executions or its prepare calls. Part of a node's aggregation statistics;
// filled and written on the thread that processes the node's sub-path.
#pragma once

#include <cstdint>

namespace correlation {

class Node;

struct AggregationStatistics {
    // At least one call was added.
    bool valid = false;
    int32_t execCount = 0;
    int32_t exceptionCount = 0;
    // Nanoseconds; -1: none.
    int64_t durationSum = -1;
    int64_t durationMin = -1;
    int64_t durationMax = -1;

    // Counts the node's call; its net elapsed time joins the durations when
    // it is not negative.
    void add(const Node& node);
    // A duration in microseconds rounded half up; -1 stays -1.
    static int64_t roundToMicros(int64_t nanoseconds) { return nanoseconds == -1 ? -1 : (nanoseconds + 500) / 1000; }
};

// The result-set reading of a database node.
struct ResultSetStatistics {
    bool valid = false;
    int32_t rowCount = 0;
    int32_t fetchSize = 0;
    // Nanoseconds; -1: none.
    int64_t time = -1;
};

// The three blocks a node carries once it took part in database aggregation.
struct NodeAggregationStatistics {
    AggregationStatistics execution;
    AggregationStatistics prepare;
    ResultSetStatistics resultSet;
};

}  // namespace correlation
