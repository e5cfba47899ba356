/*
 * Folds one node's call into running totals. The first non-negative duration sets sum, minimum and
 * maximum together, so a sum of -1 means none is known; a call without a duration is still
 * counted.
 */
#include "correlation/aggregation/AggregationStatistics.h"

#include "correlation/Node.h"

namespace correlation {

void AggregationStatistics::add(const Node& node) {
    const int64_t duration = node.getNetElapsedTime();
    if (duration >= 0) {
        if (durationSum == -1) {
            durationSum = durationMin = durationMax = duration;
        } else {
            durationSum += duration;
            if (duration < durationMin) durationMin = duration;
            if (duration > durationMax) durationMax = duration;
        }
    }
    valid = true;
    if ((node.getCallMarks() & Node::CALL_EXCEPTION) != 0) ++exceptionCount;
    ++execCount;
}

}  // namespace correlation
