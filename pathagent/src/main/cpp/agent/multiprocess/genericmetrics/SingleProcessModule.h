// Generic metrics of a process without workers: every sampling tick of the
// module's own metrics dispatcher asks the path agent's metrics provider for
// its samples and books each one at once. Created and owned by a standalone
// path agent; initialize runs on the agent's initialising thread, update and
// addSample on the dispatcher's sampling thread.
#pragma once

#include <cstdint>

#include "agent/PathAgent.h"
#include "agent/metrics/MetricsModule.h"
#include "agent/multiprocess/genericmetrics/IMetricsCollector.h"

namespace agent {
namespace multiprocess {
namespace genericmetrics {

class SingleProcessModule : public IMetricsCollector, public metrics::MetricsModule<PathAgent> {
public:
    SingleProcessModule(std::uint16_t samplesPerReport, std::uint16_t samplingInterval);

    // Books the sample into the series of the key, with a debug line in the
    // agent's log.
    void addSample(MetricsSamplingStrategy strategy, const metrics::TimeSeriesObjectKey& key,
                   const MetricsSampleType& sample) override;
    void addSample(MetricsSamplingStrategy strategy, metrics::TimeSeriesObjectKey&& key,
                   const MetricsSampleType& sample) override;

    metrics::IMetricsDispatcher* createMetricsDispatcher() override;
    // "debugEnableGenericMetricsProviderLoggingNative".
    const char* getDebugFlagName() const override;
    // The module's name, its samples per report and sampling interval.
    [[nodiscard]] bool configure(metrics::MetricsDispatcherSettings& settings) override;
    // Lets the agent's provider add its samples to this module.
    void update(std::uint64_t now, std::uint64_t elapsed) override;

private:
    const std::uint16_t samplesPerReport_;
    const std::uint16_t samplingInterval_;
};

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent
