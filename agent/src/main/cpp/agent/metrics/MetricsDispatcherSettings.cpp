/*
 * Supplies the default metrics settings for an agent and the log text of settings and behaviors.
 * The defaults depend on each other: the agent's mode picks the behavior, and the behavior then
 * fixes the samplings per message.
 */
#include "agent/metrics/MetricsDispatcherSettings.h"

#include <boost/format.hpp>

#include "agent/Agent.h"

namespace agent {
namespace metrics {

std::string behaviorName(std::int32_t behavior) {
    switch (behavior) {
        case SEND_TIME_SERIES:
            return "MetricsDispatcherBehavior::SEND_TIME_SERIES";
        case SEND_MEASUREMENT_TO_SERVER:
            return "MetricsDispatcherBehavior::SEND_MEASUREMENT_TO_SERVER";
        case SEND_MEASUREMENT_TO_OSAGENT:
            return "MetricsDispatcherBehavior::SEND_MEASUREMENT_TO_OSAGENT";
        default:
            return "agent::metrics::MetricsDispatcherBehavior::Enum(" + std::to_string(behavior) + ")";
    }
}

std::string MetricsDispatcherSettings::toString() const {
    // A null name prints as empty text, since streaming a null character pointer is undefined.
    return (boost::format("{ %s, %s, %s, %s, %s, %s, %s }") % (name != nullptr ? name : "") %
            (managed ? "true" : "false") % (agentMessages ? "true" : "false") % behaviorName(behavior) % interval %
            samplesPerMessage % codePage)
        .str();
}

void makeMetricsDispatcherSettings(MetricsDispatcherSettings& settings, Agent& agent, const char* name) {
    settings.managed = false;
    settings.agentMessages = true;
    settings.interval = 1;
    settings.codePage = 367;
    settings.name = name;
    // The order matters: this mode wins even when the host agent's channel is enabled too.
    if (agent.isOrdwinMode()) {
        settings.behavior = SEND_MEASUREMENT_TO_SERVER;
    } else if (agent.isOsAgentCommunicationEnabled()) {
        settings.behavior = SEND_MEASUREMENT_TO_OSAGENT;
    } else {
        settings.behavior = SEND_TIME_SERIES;
    }
    // Derived once from the behavior above, so a module that changes the behavior afterwards must
    // adjust this count itself.
    settings.samplesPerMessage = settings.behavior == SEND_TIME_SERIES ? 6 : 1;
}

}  // namespace metrics
}  // namespace agent
