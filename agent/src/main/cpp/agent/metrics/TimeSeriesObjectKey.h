// What identifies a time series: a metric id or, for named (plug-in) metrics,
// a name; the monitored entity; and the dimensions that split one metric into
// several series. A plain value; copies own their name and dimensions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/metrics/Dimensions.h"

namespace agent {
namespace metrics {

class TimeSeriesObjectKey {
public:
    TimeSeriesObjectKey(std::int64_t metricId, std::uint64_t entityId) : metricId_(metricId), entityId_(entityId) {}
    TimeSeriesObjectKey(std::int64_t metricId, std::uint64_t entityId, const Dimensions& dimensions)
        : metricId_(metricId), entityId_(entityId), dimensions_(dimensions) {}

    // Makes this a named key: the metric id becomes 0.
    void setName(const std::string& name) {
        metricId_ = 0;
        name_ = name;
        hash_ = 0;
    }

    std::int64_t getMetricId() const { return metricId_; }
    std::uint64_t getEntityId() const { return entityId_; }
    const std::string& getName() const { return name_; }
    const Dimensions& getDimensions() const { return dimensions_; }

    // Numbered keys before named ones; named by name, numbered by id; then
    // the entity id, then the dimensions. Negative, 0 or positive.
    static int compare(const TimeSeriesObjectKey& first, const TimeSeriesObjectKey& second);
    bool operator<(const TimeSeriesObjectKey& other) const { return compare(*this, other) < 0; }
    bool operator==(const TimeSeriesObjectKey& other) const { return compare(*this, other) == 0; }
    // Equal keys hash alike. Computed once per key (the key is not changed
    // after setName), so a lookup by a kept key costs one comparison.
    std::uint64_t hash() const {
        if (hash_ == 0) hash_ = computeHash();
        return hash_;
    }

    struct Hash {
        std::size_t operator()(const TimeSeriesObjectKey& key) const { return static_cast<std::size_t>(key.hash()); }
    };

    // "{ name, entity, dimensions }" or "{ ID_NAME(id), entity, dimensions }".
    std::string toString() const;

private:
    std::uint64_t computeHash() const;

    std::int64_t metricId_;
    std::uint64_t entityId_;
    std::string name_;
    Dimensions dimensions_;
    mutable std::uint64_t hash_ = 0;  // 0: not computed yet
};

}  // namespace metrics
}  // namespace agent
