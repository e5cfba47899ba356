// The technology loader's working object for one request of a host: its APR
// pool, the bootstrap log and a runtime flag registry, the answer to which
// technology agent library the process should run (from the persisted or the
// default path file), and the loaded agent library with its hand-over. Created
// per request, or kept by a technology's entry points for the process; one
// thread at a time (the host's entry calls) uses it.
#pragma once

#include <apr_dso.h>
#include <apr_errno.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/AgentType.h"
#include "agent/BootstrapInfo.h"
#include "util/FlagRegistry.h"

namespace agent {
class Configuration;
}
namespace util {
class AgentLog;
class AprPool;
}  // namespace util

class Bootstrap {
public:
    // The loader's own version and its text form.
    static const agent::BootstrapInfo::Version LOADER_VERSION;
    static const char* const LOADER_VERSION_TEXT;
    // Path files are short; anything longer is not one.
    static const std::size_t PATH_FILE_LIMIT = 65536;

    // (agent library path, empty when none is usable; wait consumed in microseconds)
    using AgentPath = std::pair<std::string, std::int64_t>;

    // Throws std::bad_alloc when APR cannot create the pool.
    Bootstrap();
    virtual ~Bootstrap();
    Bootstrap(const Bootstrap&) = delete;
    Bootstrap& operator=(const Bootstrap&) = delete;

    util::AgentLog* getLog() const { return log_.get(); }
    util::FlagRegistry& getFlagRegistry() { return flagRegistry_; }

    // Opens the bootstrap log, logs the loader's identity, lets the standalone
    // step and the process-group library classify the process, and reads the
    // persisted, then the default path file. Blocks on the network only for a
    // standalone process.
    AgentPath getAgentPath(agent::AgentType agentType, agent::Configuration& configuration,
                           const char* technologyVersion);
    // 0, or the status of the failed opening of the log file.
    [[nodiscard]] int initLog(agent::Configuration& configuration);
    // Sets result to the first trusted, readable candidate that the path file
    // names, or leaves it empty; kind ("persisted", "default") is for log lines,
    // bases the storage directory, then the home.
    void checkAgentBinary(std::string& result, const std::string& pathFile, const char* kind,
                          const std::vector<std::string>& bases);
    // A handed-over version (its build reads 0) or the loader's own.
    agent::BootstrapInfo::Version getBootstrapVersion() const;

    // Loads the technology agent library "lib<agentName>.so": from the resolved
    // path, else from the one "binaries.json" names under binariesKey, else
    // beside the loader (or beside $QV_ORIGINAL_AGENTPATH); only trusted files
    // are loaded. Then hands the bootstrap version, the path and the wait over
    // to it. 0, or the status of the failed default location.
    [[nodiscard]] apr_status_t loadAgent(agent::AgentType agentType, const std::string& binariesKey,
                                         agent::Configuration& configuration, const std::string& agentName,
                                         const char* technologyVersion);
    // Loads the library when it is a trusted file; 0 or the failing status.
    [[nodiscard]] apr_status_t loadLibrary(const std::string& path);
    // APR_ESYMNOTFOUND without a loaded library.
    [[nodiscard]] apr_status_t getSymbol(void** address, const char* name);
    // The APR text of the status, and " - " with the library's own error text
    // while a library is loaded.
    std::string getLoadError(apr_status_t status) const;
    // Unloads the agent library, except a Java agent's (it never leaves the
    // JVM); 0 when nothing is loaded.
    [[nodiscard]] apr_status_t unloadAgent();
    // Each looks its hand-over function up in the loaded library and calls it;
    // the status of the look-up.
    [[nodiscard]] apr_status_t handOverBootstrapped();
    [[nodiscard]] apr_status_t handOverAgentCorePath(const std::string& path);
    [[nodiscard]] apr_status_t handOverWaitConsumed(std::int64_t waitConsumed);

    std::string getAgentLibraryPath() const { return agentLibraryPath_; }
    bool isAgentLoaded() const { return agentLibrary_ != nullptr; }
    // The "debugBootstrapNative" flag as getAgentPath took it.
    bool isDebug() const { return debug_; }

    // The candidates that a path file's text names, one per absolute base: the
    // trimmed text when it starts at the root, else joined to the base;
    // normalised, and none for a blank text. Every candidate is absolute.
    static std::vector<std::string> agentBinaryCandidates(const std::string& pathFileText,
                                                          const std::vector<std::string>& bases);
    // The bootstrap log's path: "_bootstrap" added to a configured log file's
    // base name, else "<log directory>/<type>/vemoragent_<agent name>_bootstrap.log".
    static std::string bootstrapLogPath(const std::string& configuredLogFile, const std::string& logDirectory,
                                        const char* typeName, const std::string& agentName);

    // The absolute path of the loader library itself; 0 or a failing status.
    [[nodiscard]] static apr_status_t getLoaderPath(std::string& path);

private:
    std::string describeLoaderLibrary();
    [[nodiscard]] apr_status_t loadFromDefaultLocation(const std::string& agentName, std::string& loaded);

    std::unique_ptr<util::AprPool> pool_;
    std::unique_ptr<util::AgentLog> log_;
    agent::AgentType agentType_;
    bool debug_;
    util::FlagRegistry flagRegistry_;
    // The agent library lives in a pool of its own: the library stays loaded
    // when this object goes, so the pool is then left behind.
    std::unique_ptr<util::AprPool> libraryPool_;
    apr_dso_handle_t* agentLibrary_;
    std::string agentLibraryPath_;
};
