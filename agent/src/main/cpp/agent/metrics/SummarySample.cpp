/*
 * Formats a sample as text; an invalid one gives a fixed marker instead of its numbers.
 */
#include "agent/metrics/SummarySample.h"

#include <boost/format.hpp>

namespace agent {
namespace metrics {

std::string SummarySample::toString() const {
    if (!valid) return "( <invalid-sample> )";
    return (boost::format("( %1%, %2%, %3%, %4% )") % time % value % min % max).str();
}

}  // namespace metrics
}  // namespace agent
