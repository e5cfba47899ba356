// Writes a node's aggregation statistics into its node message: executions
// as field 37, prepare calls as field 38 (both in the aggregation attachment's
// layout) and result-set reading as field 39, with the path log's text. Used
// by the node writer on the sending thread.
#pragma once

#include <cstdint>
#include <string>

#include "correlation/aggregation/AggregationStatistics.h"

namespace correlation {

class AttachmentMessageEncoder;
struct NodeMessageEncoder;

class AggregationStatisticsEncoder {
public:
    static constexpr int32_t EXECUTION = 0;
    static constexpr int32_t PREPARE = 1;
    static constexpr int32_t AGGREGATION_FIELD = 37;
    static constexpr int32_t PREPARE_FIELD = 38;
    static constexpr int32_t RESULT_SET_FIELD = 39;

    // kind EXECUTION is written only in classic-product mode or with more
    // than minCount executions; PREPARE whenever valid.
    static void encodeAggregationStatistics(const AggregationStatistics& block, NodeMessageEncoder& context,
                                            int32_t kind, int32_t minCount);
    static void encodeResultSetStatistics(const ResultSetStatistics& block, NodeMessageEncoder& context);
    // All three blocks in the node writer's order: a method or aggregation
    // node writes prepare, result set, execution; any other node only its
    // executions (more than one).
    static void encodeNode(const NodeAggregationStatistics& statistics, bool methodLike, NodeMessageEncoder& context);
    // Counts and durations as fields 1 to 5 of an open aggregation message,
    // with "<name>[execCount(..),excptCount(..),durationSum(..),Min(..),Max(..)]"
    // in pathLog when given. Durations are the stored thousandths, written
    // rounded to whole units, or as stored when rounded is false (the log
    // always shows them rounded).
    static void writeCounts(AttachmentMessageEncoder& message, const char* name, int32_t execCount,
                            int32_t exceptionCount, int64_t durationSum, int64_t durationMin, int64_t durationMax,
                            std::string* pathLog, bool rounded = true);
};

}  // namespace correlation
