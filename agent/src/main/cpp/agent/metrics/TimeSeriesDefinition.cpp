/*
 * Renders a definition as text, with the key's own braced text nested inside the outer braces.
 */
#include "agent/metrics/TimeSeriesDefinition.h"

#include <boost/format.hpp>

namespace agent {
namespace metrics {

std::string TimeSeriesDefinition::toString() const {
    return (boost::format("{ %1%, %2%, %3% }") % key.toString() % reportInterval % aggregationTypeName(aggregation))
        .str();
}

}  // namespace metrics
}  // namespace agent
