/*
 * Chooses how an agent deals with memory dumps: isOrdwinMode() is tested first and starts just the
 * aging of old directories, a standalone agent otherwise gets a periodic-event handler, and the
 * remaining agents get null.
 */
#include "agent/supportalert/MemoryDumpHandling.h"

#include "agent/Agent.h"
#include "agent/supportalert/fileAging/OldDirectoriesAging.h"

namespace agent {
namespace supportalert {

std::unique_ptr<SingleProcessMemoryDumpHandler> startMemoryDumpHandling(Agent& agent) {
    if (agent.isOrdwinMode()) {
        fileAging::startOldDirectoriesAging(agent, fileAging::makeFullMemoryDumpAgingSettings(agent.getPool()));
        return nullptr;
    }
    if (!agent.isStandalone()) return nullptr;
    return std::make_unique<SingleProcessMemoryDumpHandler>(agent, SingleProcessMemoryDumpHandler::MODE_PERIODIC_EVENT);
}

}  // namespace supportalert
}  // namespace agent
