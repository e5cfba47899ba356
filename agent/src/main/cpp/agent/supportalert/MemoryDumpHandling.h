// What the path agent starts for memory dumps at its initialisation: in a
// standalone agent outside classic-product mode the memory-dump handler (a
// periodic event, once a minute by default), in classic-product mode the
// hourly removal of old "full_memory_dump_" directories from the system
// temporary directory. Called on the agent's thread, once.
#pragma once

#include <memory>

#include "agent/supportalert/SingleProcessMemoryDumpHandler.h"

namespace agent {

class Agent;

namespace supportalert {

// The handler, which the caller keeps and deletes after the agent's own
// shutdown (it stops the periodic message center, whose events timer runs
// the handler's shutdown); none otherwise. Requires: the agent is
// initialised (its periodic message center exists). Throws what the set-up
// throws.
std::unique_ptr<SingleProcessMemoryDumpHandler> startMemoryDumpHandling(Agent& agent);

}  // namespace supportalert
}  // namespace agent
