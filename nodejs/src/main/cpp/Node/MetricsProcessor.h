// The agent module that owns the Node.js runtime metrics: the garbage-
// collection, heap and event-loop groups. It creates a metrics dispatcher of
// its own, has the groups register their series with it and, at every
// sampling step, makes each group book its statistics. The Node agent creates
// and owns it; initialize runs on the agent's initialising thread, the
// sampling on the dispatcher's timer thread; the monitors feed the groups
// from the JavaScript and thread-pool threads under each group's lock.
#pragma once

#include <cstdint>

#include "Node/GcMetrics.h"
#include "Node/MemMetrics.h"
#include "Node/NodeAgent.h"
#include "Node/UvMetrics.h"
#include "agent/metrics/MetricsModule.h"

namespace Node {

class MetricsProcessor : public agent::metrics::MetricsModule<NodeAgent> {
public:
    MetricsProcessor() = default;

    agent::metrics::IMetricsDispatcher* createMetricsDispatcher() override;
    const char* getDebugFlagName() const override { return "debugNodeMetricsLogNative"; }
    // Names the settings "NodeMetricsDispatcher".
    [[nodiscard]] bool configure(agent::metrics::MetricsDispatcherSettings& settings) override;
    // Prepares the three groups with the process-group instance id.
    bool isSamplingEnabled() override;
    // One sampling step: the groups book in the order GC, heap, event loop;
    // a failure skips the groups after the failing one in this step.
    void update(std::uint64_t now, std::uint64_t elapsed) override;

    // "debugNodeMetricsLogNative" is on now.
    bool isDebugEnabled() const { return debugFlag_ && debugFlag_->get(); }
    // The Node agent's log; null before initialize.
    virtual util::Log* getLog() const;
    // Set once the dispatcher was created.
    bool isInitialized() const { return dispatcher_ != nullptr; }

    GcMetrics& gcMetrics() { return gcMetrics_; }
    MemMetrics& memMetrics() { return memMetrics_; }
    UvMetrics& uvMetrics() { return uvMetrics_; }

private:
    // Destroyed after the groups, which hold its series.
    GcMetrics gcMetrics_;
    MemMetrics memMetrics_;
    UvMetrics uvMetrics_;
};

}  // namespace Node
