/*
 * Picks one figure out of a sample aggregate and formats the aggregate as text.
 */
#include "agent/metrics/AggregatedValue.h"

#include <boost/format.hpp>

#include "agent/metrics/AggregationType.h"

namespace agent {
namespace metrics {

double AggregatedValue::get(std::int32_t aggregation) const {
    switch (aggregation) {
        case AVERAGE:
            // The guard keeps an empty aggregate from dividing by zero; samples 2 and 4 give 6 / 2
            // = 3.
            return count > 1 ? sum / count : sum;
        case MAX:
            return max;
        case MIN:
            return min;
        case SUM:
            return sum;
        default:
            return 0;
    }
}

std::string AggregatedValue::toString() const {
    return (boost::format("{ %1%, %2%, %3%, %4% }") % count % min % max % sum).str();
}

}  // namespace metrics
}  // namespace agent
