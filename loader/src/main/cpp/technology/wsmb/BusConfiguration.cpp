#include "technology/wsmb/BusConfiguration.h"

#include "agent/Configuration.h"

namespace technology {
namespace wsmb {

const char* const BUS_AGENT_NAME_OPTION = "WebSphere_MB";
const std::uint64_t BUS_WAIT_MICROSECONDS = 5000000;

void applyBusConfiguration(agent::Configuration& configuration) {
    configuration.setAgentName(BUS_AGENT_NAME_OPTION);
    configuration.setWait(BUS_WAIT_MICROSECONDS);
    (void)configuration.setFromArguments(0, nullptr, true);
}

}  // namespace wsmb
}  // namespace technology
