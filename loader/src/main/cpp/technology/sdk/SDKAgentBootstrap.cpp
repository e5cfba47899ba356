/*
 * Keeps one SDK agent loaded between the first successful initialisation and the matching last
 * shutdown, and forwards calls to the functions found in it. The exports at the end take sdkLock,
 * turn exceptions into a status and work on the shared state in sdk. A first initialisation runs
 * through loadAndInitializeSDKLibrary() into loadAndInitialize(), which loads the agent, resolves
 * its functions and calls its own initialisation; if that fails, initialize() tears everything
 * down again. Later initialisations just raise a counter, which shutdown() lowers, and library
 * requests are refused while it is 0.
 */
#include "technology/sdk/SDKAgentBootstrap.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Bootstrap.h"
#include "agent/communication/LogUnexpectedException.h"
#include "technology/TechnologyEntry.h"
#include "technology/sdk/SDKConfiguration.h"
#include "util/AgentLog.h"
#include "util/LockGuard.h"
#include "util/SpinLock.h"

using namespace technology::sdk;

namespace {

using Initialize = std::int32_t (*)(std::uint64_t, char**, char*, std::size_t);
using GetLibrary = std::int32_t (*)(std::uint32_t, std::uint32_t, void*, char*, std::size_t);
using Shutdown = std::int32_t (*)();

const char* const SDK_AGENT_NAME = "dozadizadud";

// Serialises the three exports; the agent's functions run under it as well.
util::SpinLock sdkLock;

// What the loader holds while the agent is loaded; all empty otherwise.
struct SdkState {
    std::unique_ptr<Bootstrap> bootstrap;
    // Successful initialisations not yet matched by a shutdown. It stays 0 during loading and
    // becomes 1 after the agent's own initialisation has returned 0, so a count above 0 means the
    // function pointers below are set.
    std::int64_t initializations = 0;
    Initialize initialize = nullptr;
    GetLibrary getLibrary = nullptr;
    Shutdown shutdown = nullptr;
};
SdkState sdk KESTROVA_GUARDED_BY(sdkLock);

// Null while there is no Bootstrap, for example when creating it threw, so the exception handlers
// can call this at any stage.
util::Log* sdkLog() KESTROVA_REQUIRES(sdkLock) { return sdk.bootstrap ? sdk.bootstrap->getLog() : nullptr; }

bool isDebug() KESTROVA_REQUIRES(sdkLock) { return sdk.bootstrap && sdk.bootstrap->isDebug(); }

void clearText(char* buffer, std::size_t size) {
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
}

void writeText(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

void writeText(char* buffer, std::size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0) return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    // Guarantees a terminator even if formatting fails. With a size of 8, at most 7 characters of
    // the message remain.
    buffer[size - 1] = '\0';
}

// Also cleans up after a failed initialisation, so it copes with a missing Bootstrap and with an
// agent that never got loaded.
void unloadSDKLibrary() KESTROVA_REQUIRES(sdkLock) {
    try {
        if (sdk.bootstrap) {
            util::AgentLog* log = sdk.bootstrap->getLog();
            if (isDebug()) log->logf(util::Log::LOG_DEBUG, "%s: Unloading agent...", "unloadSDKLibrary");
            if (sdk.bootstrap->isAgentLoaded()) (void)sdk.bootstrap->unloadAgent();
            if (isDebug()) log->logf(util::Log::LOG_DEBUG, "%s: Agent unloaded.", "unloadSDKLibrary");
        }
    } catch (...) {
        agent::communication::logUnexpectedException(sdkLog(), "unloadSDKLibrary");
    }
    // Placed after the handler so that the state is reset even if unloading threw. It drops the
    // Bootstrap, the pointers into the library and the count together; the next initialisation
    // starts from nothing. Log pointers taken from the Bootstrap must not be used after this.
    sdk = SdkState();
}

// The agent's function, or null after the failure lines.
void* getSDKLibrarySymbol(const char* name, char* buffer, std::size_t size) KESTROVA_REQUIRES(sdkLock) {
    // The caller must have created the Bootstrap already.
    Bootstrap& bootstrap = *sdk.bootstrap;
    void* address = nullptr;
    const apr_status_t status = bootstrap.getSymbol(&address, name);
    // A lookup can succeed and still give a null address, which must count as missing because the
    // result is going to be called.
    if (status == APR_SUCCESS && address != nullptr) return address;
    const std::string error = bootstrap.getLoadError(status);
    if (bootstrap.getLog()->isEnabled(util::Log::LOG_SEVERE)) {
        bootstrap.getLog()->logf(util::Log::LOG_SEVERE, "%s: Could not get agent symbol %s: %s", "getSDKLibrarySymbol",
                                 name, error.c_str());
    }
    writeText(buffer, size, "Could not get agent symbol %s: %s", name, error.c_str());
    return nullptr;
}

// Each failure returns at once and leaves the partly filled state behind; initialize() is the one
// that unloads it. Failures found by the loader write their reason to buffer, while exceptions are
// left to loadAndInitializeSDKLibrary().
std::int32_t loadAndInitialize(std::uint64_t count, char** arguments, char* buffer, std::size_t size)
    KESTROVA_REQUIRES(sdkLock) {
    sdk = SdkState();
    sdk.bootstrap.reset(new Bootstrap());
    Bootstrap& bootstrap = *sdk.bootstrap;
    util::AgentLog* log = bootstrap.getLog();
    SDKConfiguration configuration(log, &bootstrap.getFlagRegistry());
    std::vector<std::string> argumentList;
    if (arguments != nullptr) {
        // A null entry becomes an empty string, since a std::string cannot be built from null.
        // With a null vector the loop is skipped, whatever count says.
        for (std::uint64_t i = 0; i < count; ++i)
            argumentList.emplace_back(arguments[i] != nullptr ? arguments[i] : "");
    }
    parseConfigurationArgs(configuration, argumentList, false);

    const apr_status_t status =
        bootstrap.loadAgent(agent::AGENT_TYPE_SDK, technology::MAIN_BINARIES_KEY, configuration, SDK_AGENT_NAME, "");
    if (status != APR_SUCCESS) {
        const std::string error = bootstrap.getLoadError(status);
        if (log->isEnabled(util::Log::LOG_SEVERE)) {
            log->logf(util::Log::LOG_SEVERE, "%s: Could not load agent: %s", "loadAndInitializeSDKLibrary",
                      error.c_str());
        }
        writeText(buffer, size, "Could not load agent: %s", error.c_str());
        // Running out of memory keeps its own status; every other load error is reported as a
        // failed load.
        return status == APR_ENOMEM ? SDK_STATUS_OUT_OF_MEMORY : SDK_STATUS_LOAD_FAILED;
    }
    void* initialize = getSDKLibrarySymbol("sdkagent_abi_initialize", buffer, size);
    if (initialize == nullptr) return SDK_STATUS_SYMBOL_MISSING;
    void* getLibrary = getSDKLibrarySymbol("sdkagent_abi_get_library", buffer, size);
    if (getLibrary == nullptr) return SDK_STATUS_SYMBOL_MISSING;
    void* shutdown = getSDKLibrarySymbol("sdkagent_abi_shutdown", buffer, size);
    if (shutdown == nullptr) return SDK_STATUS_SYMBOL_MISSING;
    // Stored once all three lookups have succeeded, so the state holds either the full set of
    // functions or none.
    sdk.initialize = reinterpret_cast<Initialize>(initialize);
    sdk.getLibrary = reinterpret_cast<GetLibrary>(getLibrary);
    sdk.shutdown = reinterpret_cast<Shutdown>(shutdown);

    if (isDebug()) log->logf(util::Log::LOG_DEBUG, "%s: Initializing agent...", "loadAndInitializeSDKLibrary");
    // The agent gets the caller's original vector, null entries included, not the list copied for
    // the loader's configuration. It also gets the error buffer and can write its own reason
    // there.
    const std::int32_t result = sdk.initialize(count, arguments, buffer, size);
    if (result != 0) {
        log->logf(util::Log::LOG_SEVERE, "%s: Agent initialization failed (see agent log for details).",
                  "loadAndInitializeSDKLibrary");
        return result;
    }
    if (isDebug())
        log->logf(util::Log::LOG_DEBUG, "%s: Agent initialized successfully.", "loadAndInitializeSDKLibrary");
    return 0;
}

// Turns exceptions into status codes here rather than in the export, so that initialize() sees a
// failure and unloads. An exception passing through initialize() would skip that step and leave a
// half-loaded agent in sdk.
std::int32_t loadAndInitializeSDKLibrary(std::uint64_t count, char** arguments, char* buffer, std::size_t size)
    KESTROVA_REQUIRES(sdkLock) {
    try {
        return loadAndInitialize(count, arguments, buffer, size);
    } catch (const std::bad_alloc&) {
        agent::communication::logUnexpectedException(sdkLog(), "loadAndInitializeSDKLibrary");
        return SDK_STATUS_OUT_OF_MEMORY;
    } catch (...) {
        agent::communication::logUnexpectedException(sdkLog(), "loadAndInitializeSDKLibrary");
        return SDK_STATUS_UNEXPECTED_EXCEPTION;
    }
}

// Two initialisations bring the count to 2; the first shutdown lowers it to 1 and returns 0, the
// second reaches 0 and unloads. The arguments of a nested call are ignored, because the agent
// already runs with those of the first.
std::int32_t initialize(std::uint64_t count, char** arguments, char* buffer, std::size_t size)
    KESTROVA_REQUIRES(sdkLock) {
    if (sdk.initializations == 0) {
        const std::int32_t status = loadAndInitializeSDKLibrary(count, arguments, buffer, size);
        if (status != 0) {
            // Needed for every failure, including one reported by the agent itself, so that a
            // later call can try again from an empty state.
            unloadSDKLibrary();
            return status;
        }
        sdk.initializations = 1;
        return 0;
    }
    if (isDebug() && sdk.bootstrap->getLog()->isEnabled(util::Log::LOG_DEBUG)) {
        sdk.bootstrap->getLog()->logf(util::Log::LOG_DEBUG,
                                      "%s: Nested call -> using library that has already been loaded.",
                                      "sdkagent_abi_initialize");
    }
    ++sdk.initializations;
    return 0;
}

void logCall(const char* name) KESTROVA_REQUIRES(sdkLock) {
    if (isDebug()) sdk.bootstrap->getLog()->logf(util::Log::LOG_DEBUG, "%s", name);
}

std::int32_t shutdown() KESTROVA_REQUIRES(sdkLock) {
    logCall("sdkagent_abi_shutdown");
    // Checked before the decrement, so surplus shutdowns cannot push the count below 0 or call a
    // null function pointer. A failed initialisation leaves the count at 0 too.
    if (sdk.initializations == 0) return SDK_STATUS_NOT_INITIALIZED;
    if (--sdk.initializations > 0) return 0;
    // The agent's function must run before the unload, as its code lies in the library being
    // removed. Its status is kept and returned even though the unload follows.
    const std::int32_t status = sdk.shutdown();
    unloadSDKLibrary();
    return status;
}

}  // namespace

std::int32_t sdkagent_abi_initialize(std::uint64_t argumentCount, char** arguments, char* errorText,
                                     std::size_t errorTextSize) {
    clearText(errorText, errorTextSize);
    // Declared outside the try block so that the lock is still held in the handler, where sdkLog()
    // reads the shared state.
    util::LockGuard guard(sdkLock);
    try {
        return initialize(argumentCount, arguments, errorText, errorTextSize);
    } catch (...) {
        agent::communication::logUnexpectedException(sdkLog(), "sdkagent_abi_initialize");
    }
    return SDK_STATUS_UNEXPECTED_EXCEPTION;
}

std::int32_t sdkagent_abi_get_library(std::uint32_t first, std::uint32_t second, void* library, char* errorText,
                                      std::size_t errorTextSize) {
    clearText(errorText, errorTextSize);
    util::LockGuard guard(sdkLock);
    try {
        logCall("sdkagent_abi_get_library");
        // With a count of 0 getLibrary is null, so this test has to come before the call.
        if (sdk.initializations == 0) return SDK_STATUS_NOT_INITIALIZED;
        return sdk.getLibrary(first, second, library, errorText, errorTextSize);
    } catch (...) {
        agent::communication::logUnexpectedException(sdkLog(), "sdkagent_abi_get_library");
    }
    return SDK_STATUS_UNEXPECTED_EXCEPTION;
}

// There is no error buffer here, so the status is all the caller learns about a failure.
std::int32_t sdkagent_abi_shutdown() {
    util::LockGuard guard(sdkLock);
    try {
        return shutdown();
    } catch (...) {
        agent::communication::logUnexpectedException(sdkLog(), "sdkagent_abi_shutdown");
    }
    return SDK_STATUS_UNEXPECTED_EXCEPTION;
}
