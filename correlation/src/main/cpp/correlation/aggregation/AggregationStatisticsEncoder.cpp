/*
 * Turns the collected counts and durations of a node into nested messages within its node message,
 * and mirrors the aggregation blocks as text when a path log is given. encodeNode picks the blocks
 * and their thresholds, the block encoders drop what is invalid or too small, and writeCounts
 * fills in the fields. Fields are put in descending number because the message is built from its
 * end.
 */
#include "correlation/aggregation/AggregationStatisticsEncoder.h"

#include "correlation/Correlation.h"
#include "correlation/attachments/AttachmentMessageEncoder.h"
#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

void AggregationStatisticsEncoder::writeCounts(AttachmentMessageEncoder& message, const char* name, int32_t execCount,
                                               int32_t exceptionCount, int64_t durationSum, int64_t durationMin,
                                               int64_t durationMax, std::string* pathLog, bool rounded) {
    if (pathLog != nullptr) {
        *pathLog += std::string(name) + "[execCount(" + std::to_string(execCount) + "),excptCount(" +
                    std::to_string(exceptionCount) + "),";
    }
    // Back to front: the wire reads 1, 2, 3, 4, 5.
    const int64_t sum = AggregationStatistics::roundToMicros(durationSum);
    // Half a unit rounds up: 1499 becomes 1 and 1500 becomes 2, while -1 passes through unchanged.
    const int64_t min = AggregationStatistics::roundToMicros(durationMin);
    const int64_t max = AggregationStatistics::roundToMicros(durationMax);
    if (!rounded) {
        // Each duration on its own: an unknown one is left out.
        if (durationMax != -1) message.putInt64(5, durationMax);
        if (durationMin != -1) message.putInt64(4, durationMin);
        if (durationSum != -1) message.putInt64(3, durationSum);
    } else if (durationSum != -1) {
        // The sum alone decides for all three fields, since AggregationStatistics::add sets the
        // durations together or not at all.
        message.putInt64(5, max);
        message.putInt64(4, min);
        message.putInt64(3, sum);
    }
    // Unrounded callers get this text even when durations are unknown, and such values then show
    // as -1.
    if (durationSum != -1 || !rounded) {
        if (pathLog != nullptr) {
            *pathLog += "durationSum(" + std::to_string(sum) + "),Min(" + std::to_string(min) + "),Max(" +
                        std::to_string(max) + ")";
        }
    }
    message.putInt32(2, exceptionCount);
    message.putInt32(1, execCount);
    if (pathLog != nullptr) *pathLog += "]";
}

void AggregationStatisticsEncoder::encodeAggregationStatistics(const AggregationStatistics& block,
                                                               NodeMessageEncoder& context, int32_t kind,
                                                               int32_t minCount) {
    if (!block.valid) return;
    const char* name;
    int32_t field;
    if (kind == PREPARE) {
        name = "SQLPrepareAggregation";
        field = PREPARE_FIELD;
    } else if (kind == EXECUTION) {
        // Outside classic mode, a count up to the threshold writes nothing: with minCount 1 a
        // single execution is left out and two are written. Classic mode writes even the single
        // one. PREPARE does not look at minCount.
        const bool classic = context.correlation != nullptr && context.correlation->isClassicLinkMode();
        if (!classic && block.execCount <= minCount) return;
        name = "Aggregation";
        field = AGGREGATION_FIELD;
    } else {
        return;
    }
    AttachmentMessageEncoder message(*context.nodeMessage, field);
    writeCounts(message, name, block.execCount, block.exceptionCount, block.durationSum, block.durationMin,
                block.durationMax, context.pathLog);
    message.finish();
}

void AggregationStatisticsEncoder::encodeResultSetStatistics(const ResultSetStatistics& block,
                                                             NodeMessageEncoder& context) {
    if (!block.valid) return;
    AttachmentMessageEncoder message(*context.nodeMessage, RESULT_SET_FIELD);
    // An unknown time is left out, whereas the row count is written even when it is 0.
    if (block.time != -1) message.putInt64(3, AggregationStatistics::roundToMicros(block.time));
    message.putInt32(1, block.rowCount);
    message.finish();
}

void AggregationStatisticsEncoder::encodeNode(const NodeAggregationStatistics& statistics, bool methodLike,
                                              NodeMessageEncoder& context) {
    if (!methodLike) {
        encodeAggregationStatistics(statistics.execution, context, EXECUTION, 1);
        return;
    }
    encodeAggregationStatistics(statistics.prepare, context, PREPARE, 0);
    encodeResultSetStatistics(statistics.resultSet, context);
    // Once prepare calls were counted, one execution is enough to be written, as the threshold
    // falls to 0. Without them it is 1, so a single execution adds no block.
    encodeAggregationStatistics(statistics.execution, context, EXECUTION, statistics.prepare.execCount <= 0 ? 1 : 0);
}

}  // namespace correlation
