/*
 * Finds the agent binary that a process should load and reports how long was already waited.
 * getAgentPath drives the work: it records the agent type, opens the bootstrap log, has the
 * standalone group id calculated, and then reads up to two path files, the one in the process
 * group's runtime directory before the default one. Each file's text becomes one candidate per
 * base directory, and the first candidate that is readable and passes the trust check is returned.
 * The type has to be set before the log opens, because the default log path contains its name, and
 * the destructor later uses it to decide whether the pool outlives this object.
 */
#include "Bootstrap.h"

#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "StandaloneAgentGroupId.h"
#include "agent/Configuration.h"
#include "agent/SlimAgent.h"
#include "util/AgentLog.h"
#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/ExceptionText.h"
#include "util/File.h"
#include "util/KeepUntilExit.h"
#include "util/MD5.h"
#include "util/Path.h"
#include "util/TextFormat.h"
#include "util/TrustedFile.h"
#include "util/platform.h"

namespace {

const char* const DEBUG_BOOTSTRAP_FLAG = "debugBootstrapNative";
const char* const DEBUG_LOG_AGING_FLAG = "debugLogAgingNative";

// Cuts whitespace from both ends, such as the newline that ends a path file: " a\n" gives "a". In
// a text of whitespace alone the first loop moves begin up to end, so the result is empty.
std::string trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Anchors the search for the file that holds the loader's code.
void loaderAnchor() {}

}  // namespace

// Must agree with LOADER_VERSION_TEXT below, which leaves out the fourth number, 0. Change both
// together.
const agent::BootstrapInfo::Version Bootstrap::LOADER_VERSION = {1, 153, 228, 0, "20180924-162843"};
const char* const Bootstrap::LOADER_VERSION_TEXT = "1.153.228.20180924-162843";

Bootstrap::Bootstrap()
    : pool_(new util::AprPool()),
      log_(new util::AgentLog()),
      agentType_(agent::AGENT_TYPE_UNKNOWN),
      debug_(false),
      agentLibrary_(nullptr) {
    log_->setDefaultOrigin(util::AgentLog::ORIGIN_NATIVE);
}

Bootstrap::~Bootstrap() {
    // This message has to come before log_ is reset. The type is still unknown if getAgentPath
    // never ran, and the pool is then destroyed with the object.
    if (debug_) {
        log_->log(util::Log::LOG_DEBUG, agentType_ == agent::AGENT_TYPE_JAVA
                                            ? "Skipping pool destruction / termination of APR to not cause "
                                              "unloading of the agent"
                                            : "Destroying pool and terminating APR");
    }
    log_.reset();
    // A Java agent keeps using what was allocated here after the entry returns.
    if (agentType_ == agent::AGENT_TYPE_JAVA) util::keepUntilExit(std::move(pool_));
    // Only unloadAgent unloads the agent library; destroying its pool would.
    if (agentLibrary_ != nullptr) util::keepUntilExit(std::move(libraryPool_));
}

// A version known to BootstrapInfo takes precedence over the one built in here.
agent::BootstrapInfo::Version Bootstrap::getBootstrapVersion() const {
    if (agent::BootstrapInfo::isBootstrapVersionKnown()) return agent::BootstrapInfo::getBootstrapVersion();
    return LOADER_VERSION;
}

// With a configured file the name gains a suffix: "/var/log/a.log" becomes
// "/var/log/a_bootstrap.log". The pieces are joined without separators, so split must leave the
// slash in the directory and the dot in the extension. Otherwise directory "/logs", type "java"
// and agent "web" give "/logs/java/vemoragent_web_bootstrap.log".
std::string Bootstrap::bootstrapLogPath(const std::string& configuredLogFile, const std::string& logDirectory,
                                        const char* typeName, const std::string& agentName) {
    if (!configuredLogFile.empty()) {
        std::string directory, name, extension;
        util::Path::split(configuredLogFile, directory, name, extension);
        return directory + name + "_bootstrap" + extension;
    }
    return logDirectory + "/" + typeName + "/vemoragent_" + agentName + "_bootstrap.log";
}

// Returns the status of opening the file, or 0 when file logging is off. Levels and console are
// set up even if the file fails, so the caller's warning can still reach the console.
int Bootstrap::initLog(agent::Configuration& configuration) {
    int status = 0;
    const int level = configuration.getFileLogLevel();
    if (level != util::Log::LOG_NONE) {
        std::string path = bootstrapLogPath(
            configuration.getLogFile().toStdString(), configuration.getLogDirectory(pool_->get()).toStdString(),
            agent::getAgentTypeName(agentType_), configuration.getAgentName().toStdString());
        log_->setAgingDiagnostics(flagRegistry_.getBoolFlag(DEBUG_LOG_AGING_FLAG, false)->get());
        status = log_->initFile(path, configuration.getLogFileSize(), true);
    }
    log_->setFileLevel(level);
    const int consoleLevel = configuration.getConsoleLogLevel();
    // A console level of -1 means none of its own: it then follows the file level.
    log_->setConsoleLevel(consoleLevel == -1 ? level : consoleLevel);
    // Anything but exactly "stdout", an empty setting included, selects stderr.
    log_->initConsole(configuration.getLogStream().toStdString() == "stdout" ? stdout : stderr);
    return status;
}

// Asks the dynamic linker which file contains loaderAnchor. That name can be relative, hence the
// join with the working directory. Failures come back as a status, and path is then left
// unchanged.
apr_status_t Bootstrap::getLoaderPath(std::string& path) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&loaderAnchor), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return APR_ENOENT;
    }
    try {
        path = util::Path::join(info.dli_fname, util::Path::getCurrentWorkingDirectory());
    } catch (const std::exception&) {
        return APR_EGENERAL;
    }
    return APR_SUCCESS;
}

std::string Bootstrap::describeLoaderLibrary() {
    std::string text = "unknown";
    try {
        std::string path;
        if (getLoaderPath(path) != APR_SUCCESS) return text;
        // The inner try keeps the path in the text when only the digest fails; the outer one falls
        // back to "unknown" alone.
        try {
            util::AprPool scratch(pool_->get());
            md5_digest_t digest;
            util::File::md5(path, scratch.get(), digest);
            text = path + " (md5: " + util::hexDump(digest, digest + sizeof digest, 0, 0, false, ' ') + ")";
        } catch (const std::exception&) {
            text = path + " (md5: unknown)";
        }
    } catch (const std::exception&) {
        text = "unknown";
    }
    return text;
}

// Gives one candidate per base, in the order of the bases: "lib/a.so" with "/s" and "/h" yields
// "/s/lib/a.so", then "/h/lib/a.so". An absolute path ignores the base and so appears once for
// each. Blank text yields none.
std::vector<std::string> Bootstrap::agentBinaryCandidates(const std::string& pathFileText,
                                                          const std::vector<std::string>& bases) {
    std::vector<std::string> candidates;
    const std::string path = trim(pathFileText);
    if (path.empty()) return candidates;
    for (const std::string& base : bases) {
        // Only a path from the root is absolute here: a drive letter ("C:")
        // names nothing on Linux and is a name below the base like any other.
        const std::string candidate = util::Path::normalize(path[0] == '/' ? path : base + "/" + path);
        // A relative candidate would depend on the working directory.
        if (!candidate.empty() && candidate[0] == '/') candidates.push_back(candidate);
    }
    return candidates;
}

// Leaves result empty unless a candidate passes, which is how the caller knows to try the next
// path file. The storage directory must be the first of the bases.
void Bootstrap::checkAgentBinary(std::string& result, const std::string& pathFile, const char* kind,
                                 const std::vector<std::string>& bases) {
    result.clear();
    // Only the storage, which the agent writes, has sticky shared folders.
    const std::string storage = bases.empty() ? std::string() : bases.front();
    std::string text;
    try {
        text = util::file::loadTrusted(pathFile, PATH_FILE_LIMIT);
        // A folder that others may write could have held another file.
        const std::string why = util::file::whyUntrustedWithin(pathFile, bases, storage);
        // Thrown into the handler below, so that a path file in an untrusted place is treated like
        // an unreadable one: its text is dropped and the reason logged.
        if (!why.empty()) throw util::AprException("File/Path='" + pathFile + "' : " + why, APR_FROM_OS_ERROR(EPERM));
    } catch (const std::exception& error) {
        if (log_->isEnabled(util::Log::LOG_INFO)) {
            log_->logf(util::Log::LOG_INFO, "Could not read %s agent binary path: %s", kind,
                       util::getExceptionText(error).c_str());
        }
        return;
    }
    // A rejected candidate does not end the search, since the same relative path may be usable
    // below the next base.
    for (const std::string& candidate : agentBinaryCandidates(text, bases)) {
        if (!util::File::isReadable(candidate, pool_->get())) {
            if (log_->isEnabled(util::Log::LOG_WARNING)) {
                log_->logf(util::Log::LOG_WARNING, "Cannot use %s agent binary path '%s' as it is not readable", kind,
                           candidate.c_str());
            }
            continue;
        }
        // A library that another user could have replaced, or put there, is never handed out.
        std::string why = util::file::whyUntrustedWithin(candidate, bases, storage);
        if (!why.empty()) {
            if (log_->isEnabled(util::Log::LOG_WARNING)) {
                log_->logf(util::Log::LOG_WARNING, "Cannot use %s agent binary path '%s': %s", kind, candidate.c_str(),
                           why.c_str());
            }
            continue;
        }
        result = candidate;
        return;
    }
}

Bootstrap::AgentPath Bootstrap::getAgentPath(agent::AgentType agentType, agent::Configuration& configuration,
                                             const char* technologyVersion) {
    // A null version counts as empty, since the text becomes part of the file names below.
    const std::string version = technologyVersion != nullptr ? technologyVersion : "";
    agentType_ = agentType;
    // A log that cannot be opened does not stop the search for the agent.
    if (initLog(configuration) != 0) {
        log_->log(util::Log::LOG_WARNING, "Failed to initialize log file.");
    }
    log_->logf(util::Log::LOG_INFO, "Corvaline Bootstrap Agent %s", LOADER_VERSION_TEXT);
    calculateStandaloneAgentGroupId(agentType, log_.get(), &configuration, flagRegistry_, version.c_str());
    log_->logf(util::Log::LOG_INFO, "Bootstrap Library: %s", describeLoaderLibrary().c_str());
    debug_ = flagRegistry_.getBoolFlag(DEBUG_BOOTSTRAP_FLAG, false)->get();

    std::string path;
    {
        agent::SlimAgent slimAgent(agentType, log_.get(), &configuration, flagRegistry_, version.c_str());
        const std::string runtimeDirectory =
            configuration.getRuntimeFilePath(slimAgent.getProcessGroup().groupId, false, pool_->get()).toStdString();
        // Failing to create the directory is only logged: both path files are still tried.
        try {
            configuration.createProcessGroupConfigurationDir(util::String(runtimeDirectory.c_str()), pool_->get());
        } catch (const std::exception& error) {
            log_->logf(util::Log::LOG_WARNING, "Could not create PG specific runtime configuration path: %s",
                       util::getExceptionText(error).c_str());
        }
        const std::string platform = util::platform::getPlatformName();
        // With version "11" the file is named "binary11_" plus the platform name, and without a
        // version "binary_" plus that name.
        const std::string persisted = runtimeDirectory + "/binary" + version + "_" + platform;
        const std::string defaults =
            configuration.getDefaultRuntimeDirectory(pool_->get()).toStdString() + "/binary" + version + "_" + platform;
        // Storage has to stay first: checkAgentBinary takes the front entry as the storage, and
        // relative paths are tried there before the home directory.
        const std::vector<std::string> bases = {configuration.getStorageDirectory(pool_->get()).toStdString(),
                                                configuration.getHomeDirectory(pool_->get()).toStdString()};
        checkAgentBinary(path, persisted, "persisted", bases);
        if (path.empty()) checkAgentBinary(path, defaults, "default", bases);
    }
    const std::int64_t wait = agent::BootstrapInfo::isWaitConsumedKnown()
                                  ? static_cast<std::int64_t>(agent::BootstrapInfo::getWaitConsumed())
                                  : 0;
    // The path is empty when neither file led to a usable binary, so callers must check it before
    // loading.
    return AgentPath(path, wait);
}
