#include "agent/metrics/SummarySample.h"

#include <algorithm>

#include <boost/format.hpp>

namespace agent {
namespace metrics {

void SummarySample::assign(SummarySample& destination, const SummarySample& source) {
    if (!source.valid) {
        destination = SummarySample();
        return;
    }
    destination.time = source.time;
    destination.value = source.value;
    destination.min = std::min(source.min, source.value);
    destination.max = std::max(source.max, source.value);
    destination.valid = true;
}

std::string SummarySample::toString() const {
    if (!valid) return "( <invalid-sample> )";
    return (boost::format("( %1%, %2%, %3%, %4% )") % time % value % min % max).str();
}

}  // namespace metrics
}  // namespace agent
