// The settings of one task registered with the periodic message center: where
// it runs, how often and where its messages go. A plain value the registering
// subsystem fills; copied by the center.
#pragma once

#include <cstdint>

namespace agent {
namespace communication {

struct PeriodicTaskSettings {
    // Events: send to the host agent instead of the server.
    bool toHostAgent = false;
    // Events and shutdown tasks: the managed event timer instead of the event
    // timer (requests ignore it).
    bool needsManagedThread = false;
    // Requests: first in every pass, sent with priority HIGH.
    bool highPriority = false;
    // Task name in timers and log lines; null: the message type's full name.
    const char* name = nullptr;
    // The task runs every periods x the center's period.
    std::uint16_t periods = 1;
    // Events: the first run comes in the timer's first pass.
    bool runImmediately = false;
    // Events to the server: to all servers instead of any one.
    bool toAllServers = false;
    // Events: also run while the agent is inactive or disabled.
    bool runWhenInactive = false;
};

}  // namespace communication
}  // namespace agent
