// A cluster worker's generic-metrics command (id 5): the samples its metrics
// provider added in one collection, in the order added, for the companion to
// book. Filled on the worker's sub-path sender thread by its periodic task,
// then owned by the command queue, which sends it on the same thread.
#pragma once

#include <apr.h>

#include <cstddef>
#include <vector>

#include "agent/multiprocess/WorkerEventBase.h"
#include "agent/multiprocess/genericmetrics/IMetricsCollector.h"
#include "agent/multiprocess/genericmetrics/SampleEntry.h"

namespace agent {
namespace multiprocess {
namespace genericmetrics {

class Event : public WorkerEventBase, public IMetricsCollector {
public:
    Event() = default;

    // The sample count, then per sample its strategy, key and sample.
    // Requires: sender is not null ("sender != 0").
    [[nodiscard]] bool send(IWorkerEventSender* sender) override;
    void addSample(MetricsSamplingStrategy strategy, const metrics::TimeSeriesObjectKey& key,
                   const MetricsSampleType& sample) override;
    void addSample(MetricsSamplingStrategy strategy, metrics::TimeSeriesObjectKey&& key,
                   const MetricsSampleType& sample) override;

    bool isEmpty() const { return samples_.empty(); }
    const std::vector<SampleEntry>& getSamples() const { return samples_; }

private:
    std::vector<SampleEntry> samples_;
};

// Replaces entries with the samples of a command body of length bytes; each
// sample comes out valid, with min and max widened to include its value.
// Throws MalformedCommandException when a count or length runs past the
// body or bytes follow the last sample (entries then hold what was read
// before).
void deserializeSamples(const apr_byte_t* body, std::size_t length, std::vector<SampleEntry>& entries);

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent
