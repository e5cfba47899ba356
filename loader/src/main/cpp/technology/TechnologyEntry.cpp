/*
 * Carries an entry point from loading the agent library to the address of the function it forwards
 * to, and turns failures into log lines. Loading and symbol lookup report through APR status
 * codes, whose text comes from the bootstrap, and the caller sees only a null address. Exceptions
 * take the other path, through the logCaughtException overloads, which let nothing escape into the
 * host.
 */
#include "technology/TechnologyEntry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Bootstrap.h"
#include "util/AgentLog.h"
#include "util/ExceptionText.h"

namespace technology {

const char* const MAIN_BINARIES_KEY = "main";

void* loadAgentEntry(Bootstrap& bootstrap, agent::AgentType agentType, agent::Configuration& configuration,
                     const char* agentName, const char* binariesKey, const char* entryName) {
    const apr_status_t status = bootstrap.loadAgent(agentType, binariesKey, configuration, agentName, "");
    if (status != APR_SUCCESS) {
        bootstrap.getLog()->logf(util::Log::LOG_SEVERE, "%s: %s", entryName, bootstrap.getLoadError(status).c_str());
        return nullptr;
    }
    // The forwarded function has the same name as the entry, so one name serves for both the
    // lookup and the error line.
    return resolveAgentEntry(bootstrap, entryName, entryName);
}

void* resolveAgentEntry(Bootstrap& bootstrap, const char* symbolName, const char* entryName) {
    void* address = nullptr;
    const apr_status_t status = bootstrap.getSymbol(&address, symbolName);
    if (status != APR_SUCCESS) {
        bootstrap.getLog()->logf(util::Log::LOG_SEVERE, "%s: %s", entryName, bootstrap.getLoadError(status).c_str());
        return nullptr;
    }
    return address;
}

void logDebugCall(Bootstrap& bootstrap, const char* entryName) {
    if (bootstrap.isDebug()) bootstrap.getLog()->log(util::Log::LOG_DEBUG, entryName);
}

void logCaughtException(Bootstrap* bootstrap, const char* file, int line, const char* text) noexcept {
    const char* source = sourcePath(file);
    try {
        if (bootstrap == nullptr) {
            // Without a bootstrap there is no log yet, so standard error is the only place left.
            std::fprintf(stderr, "Caught exception at %s:%i - %s\n", source, line, text);
        } else if (bootstrap->getLog()->isEnabled(util::Log::LOG_SEVERE)) {
            bootstrap->getLog()->logf(util::Log::LOG_SEVERE, "Caught exception at %s:%i - %s", source, line, text);
        }
    } catch (...) {
        // the log failed as well: the host goes on without the line
    }
}

void logCaughtException(Bootstrap* bootstrap, const char* file, int line, const std::exception& error) noexcept {
    try {
        logCaughtException(bootstrap, file, line, util::getExceptionText(error).c_str());
    } catch (...) {
        // Reached only when building the detailed text throws, since the called overload is
        // noexcept; the plain what() text is logged instead.
        logCaughtException(bootstrap, file, line, error.what());
    }
}

const char* sourcePath(const char* file) {
    static const char* const TREE = "src/main/cpp/";
    const char* found = nullptr;
    // Searches on from each match to keep the last one: "/src/main/cpp/x/src/main/cpp/a.cpp" gives
    // "src/main/cpp/a.cpp". The result points into file, so it is valid only as long as file is.
    for (const char* at = std::strstr(file, TREE); at != nullptr; at = std::strstr(at + 1, TREE)) found = at;
    return found != nullptr ? found : file;
}

}  // namespace technology
