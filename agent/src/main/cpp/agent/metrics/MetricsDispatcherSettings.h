// How a metrics dispatcher runs: its timer, message form, rhythm and name. A
// plain value the owning module fills (makeMetricsDispatcherSettings, then its
// own adjustments) and the dispatcher copies.
#pragma once

#include <cstdint>
#include <string>

#include "agent/metrics/MetricsDispatcherBehavior.h"

namespace agent {

class Agent;

namespace metrics {

struct MetricsDispatcherSettings {
    // On the center's managed-events timer instead of its events timer.
    bool managed = false;
    // The agent message forms (series by metric id), else the plugin forms (by name).
    bool agentMessages = true;
    MetricsDispatcherBehavior behavior = SEND_TIME_SERIES;
    // Timer periods between two ticks; below 1 counts as 1.
    std::uint16_t interval = 1;
    // Samplings per send period; below 1 counts as 1.
    std::uint16_t samplesPerMessage = 6;
    // Code page of the series names in the plugin forms.
    std::uint16_t codePage = 367;
    // Not owned: a literal or a text that outlives the dispatcher.
    const char* name = "unnamed MetricsDispatcher";

    // "{ name, managed, agentMessages, behavior, interval, samplesPerMessage, codePage }".
    std::string toString() const;
};

// The agent's defaults: measurements to the server in the classic-product
// mode, to the host agent when its local channel is in use, else time series
// (six samplings per message; measurements one).
void makeMetricsDispatcherSettings(MetricsDispatcherSettings& settings, Agent& agent, const char* name);

}  // namespace metrics
}  // namespace agent
