// The integration bus agent's loader configuration: the bus has no option
// text, so the agent runs under a fixed name and start-up wait unless the
// environment says otherwise. Called on the bus's initialising thread.
#pragma once

#include <cstdint>

namespace agent {
class Configuration;
}

namespace technology {
namespace wsmb {

extern const char* const BUS_AGENT_NAME_OPTION;
extern const std::uint64_t BUS_WAIT_MICROSECONDS;

// Presets the name and the wait, then lets the environment override them and
// complete the rest.
void applyBusConfiguration(agent::Configuration& configuration);

}  // namespace wsmb
}  // namespace technology
