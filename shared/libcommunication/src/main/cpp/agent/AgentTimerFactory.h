// The timer factory of an agent object; adds nothing to the interface. Owned
// by whoever the agent hands it to.
#pragma once

#include "agent/TimerFactory.h"

namespace agent {

class AgentTimerFactory : public TimerFactory {};

}  // namespace agent
