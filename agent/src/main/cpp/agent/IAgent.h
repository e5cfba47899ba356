// The agent as modules, sensors and the communication layer see it: its
// identity, clocks and flags for the dispatcher, its agent state, whether it
// is active, and the cluster id. Implemented by agent::Agent; every operation
// may be called from any thread.
#pragma once

#include "agent/communication/IClusterIdProvider.h"
#include "agent/communication/IDispatcherHost.h"
#include "util/IActiveStateProvider.h"

namespace agent {

class IAgent : public communication::IDispatcherHost,
               public communication::IClusterIdProvider,
               public util::IActiveStateProvider {};

}  // namespace agent
