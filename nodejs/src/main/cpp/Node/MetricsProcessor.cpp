/*
 * Plugs the three metric groups into the sampling module: isSamplingEnabled binds them to this
 * processor, and update then drives them in turn.
 */
#include "Node/MetricsProcessor.h"

#include "Node/NodeAgent.h"
#include "agent/metrics/MetricsDispatcher.h"
#include "util/Log.h"

namespace Node {

agent::metrics::IMetricsDispatcher* MetricsProcessor::createMetricsDispatcher() {
    return new agent::metrics::MetricsDispatcher(getName());
}

bool MetricsProcessor::configure(agent::metrics::MetricsDispatcherSettings& settings) {
    settings.name = "NodeMetricsDispatcher";
    return true;
}

bool MetricsProcessor::isSamplingEnabled() {
    // The query doubles as the preparation step: the groups register their series here, so the
    // dispatcher must already exist, or addTimeSeries hands back empty references.
    gcMetrics_.initialize(*this, processGroupInstanceId_);
    memMetrics_.initialize(*this, processGroupInstanceId_);
    uvMetrics_.initialize(*this, processGroupInstanceId_);
    return true;
}

util::Log* MetricsProcessor::getLog() const { return agent_ != nullptr ? agent_->getLog() : nullptr; }

void MetricsProcessor::update(std::uint64_t now, std::uint64_t) {
    try {
        gcMetrics_.update(now);
        memMetrics_.update(now);
        uvMetrics_.update(now);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "Failed to measure metrics: %s", error.what());
    }
}

}  // namespace Node
