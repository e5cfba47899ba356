// The technology loader's working object for one request of a host: its APR
// pool, the bootstrap log and a runtime flag registry, and the answer to which
// technology agent library the process should run (from the persisted or the
// default path file). Created per request on the requesting thread and used
// by that thread only.
#pragma once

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
    // names, or leaves it empty; kind ("persisted", "default") is for log lines.
    void checkAgentBinary(std::string& result, const std::string& pathFile, const char* kind,
                          const std::vector<std::string>& bases);
    // A handed-over version (its build reads 0) or the loader's own.
    agent::BootstrapInfo::Version getBootstrapVersion() const;

    // The candidates that a path file's text names, one per base: the trimmed
    // text when absolute, else joined to the base; none for a blank text.
    static std::vector<std::string> agentBinaryCandidates(const std::string& pathFileText,
                                                          const std::vector<std::string>& bases);
    // The bootstrap log's path: "_bootstrap" added to a configured log file's
    // base name, else "<log directory>/<type>/vemoragent_<agent name>_bootstrap.log".
    static std::string bootstrapLogPath(const std::string& configuredLogFile, const std::string& logDirectory,
                                        const char* typeName, const std::string& agentName);

private:
    std::string describeLoaderLibrary();

    std::unique_ptr<util::AprPool> pool_;
    std::unique_ptr<util::AgentLog> log_;
    agent::AgentType agentType_;
    bool debug_;
    util::FlagRegistry flagRegistry_;
};
