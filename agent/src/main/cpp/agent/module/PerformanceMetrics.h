// The module that samples the monitored process and, in a standalone agent,
// the host into time series of its own metrics dispatcher, and sends the
// host's OsiInformation with every host sample. The path agent creates and
// owns it (its last module). initialize runs on the agent's initialising
// thread; sampling on the dispatcher's timer thread; setProcessEntry from
// any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/metrics/ManagedMetricsDispatcher.h"
#include "agent/module/Module.h"
#include "osmetrics/ProcessMetrics.h"
#include "osmetrics/SystemMetrics.h"
#include "util/FlagRegistry.h"
#include "util/osapi/DebugLogger.h"

namespace osmetrics {
class ProcessMetricsProvider;
class SystemMetricsProvider;
}  // namespace osmetrics

namespace agent {
namespace module {

class PerformanceMetrics : public Module {
public:
    // Half a percent: a CPU breakdown whose parts sum further from 100 is dropped.
    static constexpr float CPU_TOLERANCE = 0.5f;

    PerformanceMetrics();
    ~PerformanceMetrics() override;

    // attach, then the dispatcher from the agent's settings, both providers
    // (again on a second call) and the sampling. What startSampling throws
    // leaves it.
    void initialize(Agent& agent) override;
    // Keeps the agent, its OS and process-group instance ids and the debug
    // flag "debugPerformanceMetricsNative"; nothing starts.
    void attach(Agent& agent);

    // A worker's CPU time for the process provider; nothing before initialize.
    void setProcessEntry(std::int32_t processId, std::uint64_t cpuTimeNanos);

    // One sampling at `now` (dispatcher milliseconds). Requires: attach ran.
    void sample(std::uint64_t now);

    metrics::ManagedMetricsDispatcher& getDispatcher() { return dispatcher_; }

protected:
    // The readings and the OsiInformation send of one sampling; tests put
    // their own in.
    virtual osmetrics::ProcessMetrics measureProcess();
    virtual osmetrics::SystemMetrics measureHost();
    virtual void sendOsiInformation(const osmetrics::SystemMetrics& host);

private:
    void sampleProcess(std::uint64_t now);
    void sampleHost(std::uint64_t now);
    void addGauge(TimeseriesId::Enum metricId, std::uint64_t entityId, std::uint64_t now, double value);
    void addRate(TimeseriesId::Enum metricId, std::uint64_t entityId, std::uint64_t now, double value);
    bool isFlagSet(const char* name) const;

    metrics::ManagedMetricsDispatcher dispatcher_;
    std::unique_ptr<osmetrics::ProcessMetricsProvider> processMetrics_;
    std::unique_ptr<osmetrics::SystemMetricsProvider> systemMetrics_;
    Agent* agent_;
    std::uint64_t osiId_;
    std::uint64_t processGroupInstanceId_;
    util::osapi::DebugLogger debugLogger_;
};

}  // namespace module
}  // namespace agent
