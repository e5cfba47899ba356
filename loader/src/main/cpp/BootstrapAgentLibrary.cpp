// Bootstrap: loading the technology agent library and handing the bootstrap
// state over to it.
#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "Bootstrap.h"
#include "agent/Configuration.h"
#include "util/AgentLog.h"
#include "util/AprErrorText.h"
#include "util/AprPool.h"
#include "util/Environment.h"
#include "util/ExceptionText.h"
#include "util/Path.h"
#include "util/TrustedFile.h"
#include "util/platform.h"

namespace {

using SetBootstrapped2 = void (*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*);
using SetBootstrapped = void (*)(std::int32_t, std::int32_t, std::int32_t, const char*);
using SetAgentCorePath = void (*)(const char*);
using SetWaitConsumed = void (*)(std::int64_t);

// Longer texts from apr_dso_error are cut to this size, terminator included, so at most 1023
// characters reach the log.
const std::size_t DSO_ERROR_LIMIT = 1024;

// The wait that an earlier stage handed over, else 0; the loader adds nothing.
std::int64_t handedOverWait() {
    return agent::BootstrapInfo::isWaitConsumedKnown()
               ? static_cast<std::int64_t>(agent::BootstrapInfo::getWaitConsumed())
               : 0;
}

}  // namespace

// Sets agentLibrary_ only after a successful load, so isAgentLoaded() and getSymbol() can rely on
// it. The file is checked before the dynamic loader sees it, because loading alone already runs
// the library's constructors in the host.
apr_status_t Bootstrap::loadLibrary(const std::string& path) {
    log_->logf(util::Log::LOG_INFO, "Loading agent from '%s'", path.c_str());
    agentLibrary_ = nullptr;
    // A file that another user could have replaced never runs in the host; a
    // missing file is left to the dynamic loader to report.
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        const std::string why = util::file::whyUntrusted(path);
        if (!why.empty()) {
            log_->logf(util::Log::LOG_WARNING, "Refusing to load agent from '%s': %s", path.c_str(), why.c_str());
            // A failing status like that of a failed load, so loadAgent goes on to the default
            // location.
            return APR_FROM_OS_ERROR(EACCES);
        }
    }
    // Made on the first attempt and used again by the next one, as when loadAgent falls back to
    // the default location. APR unloads a library when its pool is destroyed, so the pool must
    // outlive every use of the library.
    if (!libraryPool_) libraryPool_.reset(new util::AprPool());
    apr_dso_handle_t* handle = nullptr;
    const apr_status_t status = apr_dso_load(&handle, path.c_str(), libraryPool_->get());
    if (status != APR_SUCCESS) {
        char text[DSO_ERROR_LIMIT] = "";
        // APR can hand out a handle even for a failed load, to carry the error text. It stays
        // local here and is not stored in agentLibrary_.
        if (handle != nullptr) apr_dso_error(handle, text, sizeof text);
        log_->logf(util::Log::LOG_INFO, "Unable to load agent from %s, apr_dso_load failed: %s", path.c_str(), text);
        return status;
    }
    agentLibrary_ = handle;
    return APR_SUCCESS;
}

apr_status_t Bootstrap::getSymbol(void** address, const char* name) {
    *address = nullptr;
    if (agentLibrary_ == nullptr) return APR_ESYMNOTFOUND;
    if (debug_) log_->logf(util::Log::LOG_DEBUG, "Getting symbol '%s'", name);
    apr_dso_handle_sym_t symbol = nullptr;
    apr_status_t status = apr_dso_sym(&symbol, agentLibrary_, name);
    // A symbol can exist with a null address. It counts as missing, so callers need to check only
    // the status before they call through the address.
    if (status == APR_SUCCESS && symbol == nullptr) status = APR_ESYMNOTFOUND;
    if (status == APR_SUCCESS) *address = symbol;
    return status;
}

// After a failed loadLibrary no handle is kept, so this returns the status text alone; the dynamic
// loader's own message is then found in the log line that loadLibrary wrote.
std::string Bootstrap::getLoadError(apr_status_t status) const {
    std::string text = status != APR_SUCCESS ? util::aprErrorText(status) : std::string();
    if (agentLibrary_ != nullptr) {
        char library[DSO_ERROR_LIMIT] = "";
        apr_dso_error(agentLibrary_, library, sizeof library);
        text += " - ";
        text += library;
    }
    return text;
}

apr_status_t Bootstrap::unloadAgent() {
    if (agentLibrary_ == nullptr) return APR_SUCCESS;
    if (agentType_ == agent::AGENT_TYPE_JAVA) {
        if (debug_) log_->log(util::Log::LOG_DEBUG, "Not unloading the agent");
        // The handle stays set, so isAgentLoaded() still answers true after this success.
        return APR_SUCCESS;
    }
    if (debug_) log_->log(util::Log::LOG_DEBUG, "Unloading the agent");
    const apr_status_t status = apr_dso_unload(agentLibrary_);
    // A failed unload keeps the handle, so the library still counts as loaded and the call can be
    // repeated.
    if (status == APR_SUCCESS) agentLibrary_ = nullptr;
    return status;
}

apr_status_t Bootstrap::handOverBootstrapped() {
    const agent::BootstrapInfo::Version version = getBootstrapVersion();
    void* address = nullptr;
    apr_status_t status = getSymbol(&address, "setBootstrapped2");
    if (status == APR_SUCCESS) {
        if (debug_) log_->log(util::Log::LOG_DEBUG, "Setting bootstrapped");
        // Nothing checks this cast: the alias must match the signature in the library exactly. The
        // time stamp belongs to the local version, so its pointer dies with this function.
        reinterpret_cast<SetBootstrapped2>(address)(version.major, version.minor, version.revision, version.build,
                                                    version.timeStamp.c_str());
        return status;
    }
    if (debug_) log_->log(util::Log::LOG_DEBUG, "setBootstrapped2 not found - trying setBootstrapped");
    status = getSymbol(&address, "setBootstrapped");
    if (status == APR_SUCCESS) {
        if (debug_) log_->log(util::Log::LOG_DEBUG, "Setting bootstrapped");
        reinterpret_cast<SetBootstrapped>(address)(version.major, version.minor, version.revision,
                                                   version.timeStamp.c_str());
        return status;
    }
    log_->log(util::Log::LOG_WARNING, "setBootstrapped not found");
    return status;
}

apr_status_t Bootstrap::handOverAgentCorePath(const std::string& path) {
    void* address = nullptr;
    const apr_status_t status = getSymbol(&address, "setAgentCorePath");
    if (status != APR_SUCCESS) {
        log_->log(util::Log::LOG_WARNING, "setAgentCorePath not found");
        return status;
    }
    if (debug_) log_->log(util::Log::LOG_DEBUG, "Setting agentCorePath");
    // The text belongs to the caller, in loadAgent a local string, so the pointer must not be used
    // after the hand-over unless the library copies the text.
    reinterpret_cast<SetAgentCorePath>(address)(path.c_str());
    return status;
}

apr_status_t Bootstrap::handOverWaitConsumed(std::int64_t waitConsumed) {
    void* address = nullptr;
    const apr_status_t status = getSymbol(&address, "setWaitConsumed");
    if (status != APR_SUCCESS) {
        log_->log(util::Log::LOG_WARNING, "setWaitConsumed not found");
        return status;
    }
    if (debug_) {
        // Whole seconds, for the log only: 2500000 microseconds show as 2s, while the library gets
        // the full value.
        log_->logf(util::Log::LOG_DEBUG, "Setting waitConsumed(%lds)", static_cast<long>(waitConsumed / 1000000));
    }
    reinterpret_cast<SetWaitConsumed>(address)(waitConsumed);
    return status;
}

apr_status_t Bootstrap::loadFromDefaultLocation(const std::string& agentName, std::string& loaded) {
    std::string base = util::environment::getPrefixedValue("ORIGINAL_AGENTPATH");
    if (base.empty()) {
        const apr_status_t status = getLoaderPath(base);
        if (status != APR_SUCCESS) {
            log_->log(util::Log::LOG_SEVERE, "Failed to retrieve default agent path.");
            return status;
        }
    }
    // A relative value from the environment is taken from the working directory.
    base = util::Path::join(base, util::Path::getCurrentWorkingDirectory());
    // For a base of "/opt/agent/loader.so" and the agent name "php" this gives
    // "/opt/agent/libphp.so".
    const std::string path = util::Path::join("lib" + agentName + ".so", util::Path::getParent(base, 1));
    const apr_status_t status = loadLibrary(path);
    if (status != APR_SUCCESS) {
        log_->log(util::Log::LOG_SEVERE, "Failed to load agent from default location.");
        return status;
    }
    // Filled only on success, because loadAgent reads an empty text as nothing loaded.
    loaded = path;
    return APR_SUCCESS;
}

// The local text loaded steers the fallback: it stays empty through every failure in the try
// block, and that sends control to the default location. A resolved path that fails to load does
// not lead to a look into binaries.json, which is consulted only when no path was resolved.
apr_status_t Bootstrap::loadAgent(agent::AgentType agentType, const std::string& binariesKey,
                                  agent::Configuration& configuration, const std::string& agentName,
                                  const char* technologyVersion) {
    // Kept for unloadAgent, which must recognise a Java agent later.
    agentType_ = agentType;
    // This value stands if getAgentPath throws before it can return its own wait.
    std::int64_t wait = handedOverWait();
    std::string loaded;
    try {
        const AgentPath resolved = getAgentPath(agentType, configuration, technologyVersion);
        wait = resolved.second;
        std::string path = resolved.first;
        if (path.empty()) {
            try {
                path = configuration
                           .getBinariesJsonAgentPath(agentType, binariesKey, util::platform::getPlatformName(),
                                                     pool_->get())
                           .toStdString();
            } catch (const std::exception& error) {
                // The path is still empty here, so the load below is skipped and the default
                // location follows.
                log_->logf(util::Log::LOG_INFO,
                           "Could not retrieve agent binary location from binaries.json. Using default location. "
                           "(message: %s)",
                           util::getExceptionText(error).c_str());
            }
        }
        if (!path.empty()) {
            if (loadLibrary(path) == APR_SUCCESS) {
                loaded = path;
            } else {
                log_->logf(util::Log::LOG_INFO, "Could not load agent from '%s'. Using default location.",
                           path.c_str());
            }
        }
    } catch (const std::exception&) {
        // whatever went wrong above, the default location is still tried
    }
    // This last attempt lies outside the try block, so its failing status, or an exception from
    // it, reaches the caller.
    if (loaded.empty()) {
        const apr_status_t status = loadFromDefaultLocation(agentName, loaded);
        if (status != APR_SUCCESS) return status;
    }
    // Reached only with a library loaded, so the hand-overs below have a handle to search.
    agentLibraryPath_ = loaded;
    // The hand-overs are extras of newer agent libraries: each logs a missing
    // entry point, and the library loaded works without it.
    static_cast<void>(handOverBootstrapped());
    static_cast<void>(handOverAgentCorePath(loaded));
    static_cast<void>(handOverWaitConsumed(wait));
    return APR_SUCCESS;
}
