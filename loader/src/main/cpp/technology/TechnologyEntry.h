// What the technology entry points share: loading a technology's agent library
// and resolving the forwarded entry with the entry's own error lines, the debug
// line of a repeated call, and the "Caught exception" line of an entry that
// stops an exception. Stateless; called on the host's entry threads.
#pragma once

#include <exception>
#include <memory>

#include "Bootstrap.h"
#include "agent/AgentType.h"

namespace agent {
class Configuration;
}

namespace technology {

// The key of the agents' "binaries.json" entries.
extern const char* const MAIN_BINARIES_KEY;

// Loads the agent library "lib<agentName>.so" and resolves entryName in it. A
// failure logs "<entryName>: <error>" at severe and gives null.
void* loadAgentEntry(Bootstrap& bootstrap, agent::AgentType agentType, agent::Configuration& configuration,
                     const char* agentName, const char* binariesKey, const char* entryName);
// The address of symbolName in the loaded agent library, else null after the
// line "<entryName>: <error>" at severe.
void* resolveAgentEntry(Bootstrap& bootstrap, const char* symbolName, const char* entryName);
// The debug line of a call that finds its technology started already.
void logDebugCall(Bootstrap& bootstrap, const char* entryName);
// "Caught exception at <source>:<line> - <text>" at severe in the bootstrap
// log, or on standard error while there is no bootstrap. Never throws.
void logCaughtException(Bootstrap* bootstrap, const char* file, int line, const char* text) noexcept;
void logCaughtException(Bootstrap* bootstrap, const char* file, int line, const std::exception& error) noexcept;
// The source path from "src/main/cpp/" on, as the lines name sources.
const char* sourcePath(const char* file);

// Runs body; an exception it lets through ends in the "Caught exception" line
// naming the entry's source and line, in the log of the bootstrap that
// currentBootstrap() gives after the throw.
template <class CurrentBootstrap, class Body>
void runCatching(const char* file, int line, CurrentBootstrap currentBootstrap, Body body) noexcept {
    try {
        body();
    } catch (const std::exception& error) {
        logCaughtException(currentBootstrap(), file, line, error);
    } catch (...) {
        logCaughtException(currentBootstrap(), file, line, "unknown exception");
    }
}

// An unload entry: without a bootstrap nothing; else its debug line, the
// agent's entry of the same name called through forward(address) when it
// resolves, then, whatever happened, the agent unloaded and the bootstrap ended.
template <class Forward>
void endTechnology(std::unique_ptr<Bootstrap>& bootstrap, const char* entryName, const char* file, int line,
                   Forward forward) noexcept {
    if (!bootstrap) return;
    runCatching(
        file, line, [&bootstrap] { return bootstrap.get(); },
        [&] {
            logDebugCall(*bootstrap, entryName);
            if (void* entry = resolveAgentEntry(*bootstrap, entryName, entryName)) forward(entry);
        });
    try {
        (void)bootstrap->unloadAgent();
    } catch (...) {
        // only its debug line can fail
    }
    bootstrap.reset();
}

}  // namespace technology
