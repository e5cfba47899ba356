#include "agent/metrics/TimeSeriesObjectKey.h"

#include <boost/format.hpp>

#include "agent/TimeseriesId.h"

namespace agent {
namespace metrics {

int TimeSeriesObjectKey::compare(const TimeSeriesObjectKey& first, const TimeSeriesObjectKey& second) {
    if (!first.name_.empty() || !second.name_.empty()) {
        if (first.name_.empty()) return -1;
        if (second.name_.empty()) return 1;
        if (int result = first.name_.compare(second.name_)) return result < 0 ? -1 : 1;
    } else if (first.metricId_ != second.metricId_) {
        return first.metricId_ < second.metricId_ ? -1 : 1;
    }
    if (first.entityId_ != second.entityId_) return first.entityId_ < second.entityId_ ? -1 : 1;
    return first.dimensions_.compare(second.dimensions_);
}

std::string TimeSeriesObjectKey::toString() const {
    std::string text;
    if (!name_.empty()) {
        text = "{ " + name_ + ", ";
    } else {
        text = (boost::format("{ %1%(%2%), ") % TimeseriesId::toString(metricId_) % metricId_).str();
    }
    return text + (boost::format("%1%, %2% }") % entityId_ % dimensions_.toString()).str();
}

}  // namespace metrics
}  // namespace agent
