// The heap metric group: averages the periodic heap figures that JavaScript
// hands over (heap total, heap used, resident set size) and the size and used
// size of every V8 heap space, and books them at every sampling step; each
// space gets its two series at the first step after it appears. Owned by the
// Node metrics processor; fed on the JavaScript thread, sampled on the
// processor's thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Node/MetricStats.h"
#include "Node/Metrics.h"
#include "util/ThreadAnnotations.h"

namespace Node {

class MemMetrics : public Metrics {
public:
    struct SpaceFigures {
        std::uint64_t size = 0;
        std::uint64_t used = 0;
    };
    // Keyed by interned space name (one address per distinct name).
    typedef std::map<const char*, SpaceFigures> HeapSpaces;

    MemMetrics() : Metrics("MemMetrics") {}

    // Figures of 0 are skipped; space figures count also when 0.
    // Requires: the names of spaces are interned and outlive this group.
    void addPeriodicValues(std::uint64_t heapTotal, std::uint64_t heapUsed, std::uint64_t rss,
                           const HeapSpaces& spaces);

    // The per-space series created so far (sampling thread).
    std::vector<Series> getSpaceSeries() const;

protected:
    [[nodiscard]] bool prepareTimeSeries() override;
    void measure(std::uint64_t time) override;

private:
    struct SpaceStats {
        MetricStats sizeStats;
        MetricStats usedStats;
    };
    struct SpaceSeries {
        Series committed;
        Series used;
    };

    MetricStats totalStats_ KESTROVA_GUARDED_BY(lock_);
    Series heapTotal_;
    MetricStats usedStats_ KESTROVA_GUARDED_BY(lock_);
    Series heapUsed_;
    MetricStats rssStats_ KESTROVA_GUARDED_BY(lock_);
    Series heapRss_;
    std::map<const char*, SpaceStats> spaces_ KESTROVA_GUARDED_BY(lock_);
    // Sampling thread only.
    std::map<const char*, SpaceSeries> spaceSeries_;
    std::vector<std::pair<const char*, SpaceStats>> spaceScratch_;
    Series poolUsed_;
    Series poolCommitted_;
};

}  // namespace Node
