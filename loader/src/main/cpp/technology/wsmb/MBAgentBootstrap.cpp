// The integration bus's user exits: the bus loads the loader as its user-exit
// library and calls the two functions, which the loader passes on to the bus
// agent library. The bus calls them on its own threads, one at a time.
#include <memory>

#include "Bootstrap.h"
#include "agent/Configuration.h"
#include "technology/LibraryConstructors.h"
#include "technology/TechnologyEntry.h"
#include "technology/wsmb/BusConfiguration.h"
#include "util/AgentLog.h"

KESTROVA_ENTRY_EXPORT void bipInitializeUserExits();
KESTROVA_ENTRY_EXPORT void bipTerminateUserExits();

namespace {

using UserExit = void (*)();

const char* const BUS_AGENT_NAME = "zizozivodi";

// Created by the first initialisation, deleted by the termination.
std::unique_ptr<Bootstrap> busBootstrap;

void initializeUserExits() {
    static const char* const ENTRY = "bipInitializeUserExits";
    if (busBootstrap) {
        technology::logDebugCall(*busBootstrap, ENTRY);
        return;
    }
    busBootstrap.reset(new Bootstrap());
    Bootstrap& bootstrap = *busBootstrap;
    agent::Configuration configuration(bootstrap.getLog(), agent::AGENT_TYPE_WSMB, &bootstrap.getFlagRegistry());
    technology::wsmb::applyBusConfiguration(configuration);
    void* entry = technology::loadAgentEntry(bootstrap, agent::AGENT_TYPE_WSMB, configuration, BUS_AGENT_NAME,
                                             technology::MAIN_BINARIES_KEY, ENTRY);
    if (entry != nullptr) reinterpret_cast<UserExit>(entry)();
}

}  // namespace

void bipInitializeUserExits() {
    technology::runCatching(
        __FILE__, __LINE__, [] { return busBootstrap.get(); }, initializeUserExits);
}

void bipTerminateUserExits() {
    technology::endTechnology(busBootstrap, "bipTerminateUserExits", __FILE__, __LINE__,
                              [](void* entry) { reinterpret_cast<UserExit>(entry)(); });
}
