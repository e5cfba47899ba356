/*
 * Connects the path agent's metrics collection to a metrics dispatcher within one process.
 * configure passes the two constructor values to the dispatcher's settings; after that each update
 * asks the agent to collect, with this module as the collector, and the samples come back through
 * addSample into the dispatcher.
 */
#include "agent/multiprocess/genericmetrics/SingleProcessModule.h"

#include "agent/metrics/ManagedMetricsDispatcher.h"
#include "agent/metrics/MetricsDispatcherSettings.h"
#include "agent/multiprocess/genericmetrics/AddMetric.h"
#include "util/AgentLog.h"

namespace agent {
namespace multiprocess {
namespace genericmetrics {

namespace {
const char* const MODULE_NAME = "agent::multiprocess::genericmetrics::SingleProcessModule";
}

SingleProcessModule::SingleProcessModule(std::uint16_t samplesPerReport, std::uint16_t samplingInterval)
    : samplesPerReport_(samplesPerReport), samplingInterval_(samplingInterval) {}

void SingleProcessModule::addSample(MetricsSamplingStrategy strategy, const metrics::TimeSeriesObjectKey& key,
                                    const MetricsSampleType& sample) {
    // Without an agent or a dispatcher the sample is dropped silently; both are dereferenced
    // below.
    if (agent_ == nullptr || !dispatcher_) return;
    addMetric(agent_->getLog(), *dispatcher_, strategy, key, sample);
}

void SingleProcessModule::addSample(MetricsSamplingStrategy strategy, metrics::TimeSeriesObjectKey&& key,
                                    const MetricsSampleType& sample) {
    // The cast selects the const overload, so nothing is moved out of the caller's key.
    addSample(strategy, static_cast<const metrics::TimeSeriesObjectKey&>(key), sample);
}

metrics::IMetricsDispatcher* SingleProcessModule::createMetricsDispatcher() {
    return new metrics::ManagedMetricsDispatcher(MODULE_NAME);
}

const char* SingleProcessModule::getDebugFlagName() const { return "debugEnableGenericMetricsProviderLoggingNative"; }

bool SingleProcessModule::configure(metrics::MetricsDispatcherSettings& settings) {
    settings.name = MODULE_NAME;
    settings.samplesPerMessage = samplesPerReport_;
    settings.interval = samplingInterval_;
    return true;
}

void SingleProcessModule::update(std::uint64_t now, std::uint64_t) {
    // The agent gets the time multiplied by 1000: a now of 1500 arrives as 1500000.
    if (agent_ != nullptr) agent_->collectMetrics(now * 1000, *this);
}

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent
