/*
 * Turns an aggregation number into readable text; a number outside the enum keeps its value in the
 * text, so 7 ends in "Enum(7)" instead of failing.
 */
#include "agent/metrics/AggregationType.h"

namespace agent {
namespace metrics {

std::string aggregationTypeName(std::int32_t aggregation) {
    switch (aggregation) {
        case AVERAGE:
            return "AVERAGE";
        case MAX:
            return "MAX";
        case MIN:
            return "MIN";
        case SUM:
            return "SUM";
        default:
            return "agent::metrics::AggregationType::Enum(" + std::to_string(aggregation) + ")";
    }
}

}  // namespace metrics
}  // namespace agent
