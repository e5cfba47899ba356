/*
 * Orders, hashes and prints series keys, treating a key with a non-empty name as named and every
 * other as numbered. compare and computeHash must agree: keys that compare equal need the same
 * hash, so a change to one has to be checked against the other.
 */
#include "agent/metrics/TimeSeriesObjectKey.h"

#include <boost/format.hpp>

#include "agent/TimeseriesId.h"
#include "util/HashBytes.h"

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

std::uint64_t TimeSeriesObjectKey::computeHash() const {
    // A named key passes id 0 here because setName clears it. compare ignores the ids of named
    // keys, so a leftover id would give equal keys different hashes.
    const std::uint64_t numbers[] = {static_cast<std::uint64_t>(metricId_), entityId_, dimensions_.size()};
    std::uint64_t hash = util::hashBytes(numbers, sizeof numbers, util::kHashBytesSeed);
    hash = util::hashBytes(name_.data(), name_.size(), hash);
    for (const Dimensions::Entry& entry : dimensions_) {
        hash = util::hashBytes(entry.first.data(), entry.first.size(), hash);
        hash = util::hashBytes(entry.second.value.data(), entry.second.value.size(), hash ^ entry.second.codePage);
    }
    // 0 in hash_ means not computed, so a real 0 becomes 1; otherwise hash() would compute it
    // again on each call.
    return hash != 0 ? hash : 1;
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
