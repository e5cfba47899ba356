/*
 * Answers a loading stage's question for the agent library path and keeps the path, the bootstrap
 * version and the wait in process-wide variables. getCoreAgentPath creates a Bootstrap for the
 * call and lets resolve search with it; the first search that ends without an exception fixes path
 * and wait for the process. The setters write to agent::BootstrapInfo instead, so a version handed
 * over after the first resolution no longer changes the published record. Standard exceptions are
 * turned into a null path and a message, since callers come through a C interface.
 */
#include "LoaderExports.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "Bootstrap.h"
#include "agent/AgentType.h"
#include "agent/BootstrapInfo.h"
#include "agent/Configuration.h"
#include "util/AgentLog.h"
#include "util/ExceptionText.h"

namespace {

// Results of the first successful resolution; they live until the loader is
// unloaded (or the process exits).
std::once_flag resolutionOnce;
// getCoreAgentPath returns a pointer into this text, so it must not change once resolutionOnce has
// run.
std::string resolvedPath;
std::int64_t resolvedWait = 0;

std::once_flag versionOnce;
std::string versionTimeStamp;
agent::BootstrapVersion versionRecord;
std::atomic<const agent::BootstrapVersion*> publishedVersion{nullptr};

std::atomic<std::int64_t> waitConsumed{0};

const char* resolve(Bootstrap& bootstrap, const char* agentTypeName, const char* options,
                    const char* technologyVersion) {
    agent::AgentType type = agent::AGENT_TYPE_UNKNOWN;
    if (!agent::findAgentType(agentTypeName, type) || type == agent::AGENT_TYPE_UNKNOWN) {
        bootstrap.getLog()->logf(util::Log::LOG_SEVERE, "%s: unknown agent type '%s'", "getCoreAgentPath",
                                 agentTypeName != nullptr ? agentTypeName : "(null)");
        return nullptr;
    }
    agent::Configuration configuration(bootstrap.getLog(), type, &bootstrap.getFlagRegistry());
    (void)configuration.parseOptionString(options, 20);  // always true; problems are logged
    // Concurrent first callers wait here for a single search. An exception leaves the flag unset,
    // so the next call searches again, while an empty path counts as an answer and is kept. Later
    // calls get the same path, whatever known agent type they name.
    std::call_once(resolutionOnce, [&] {
        Bootstrap::AgentPath pair =
            bootstrap.getAgentPath(type, configuration, technologyVersion != nullptr ? technologyVersion : "");
        resolvedPath = pair.first;
        resolvedWait = pair.second;
    });
    std::call_once(versionOnce, [&] {
        agent::BootstrapInfo::Version version = bootstrap.getBootstrapVersion();
        // Filled before the record, which keeps a pointer into this text.
        versionTimeStamp = version.timeStamp;
        versionRecord = agent::BootstrapVersion{static_cast<std::uint32_t>(version.major),
                                                static_cast<std::uint32_t>(version.minor),
                                                static_cast<std::uint32_t>(version.revision),
                                                static_cast<std::uint32_t>(version.build), versionTimeStamp.c_str()};
        // Stored last, so getBootstrapVersion sees either null or a complete record.
        publishedVersion.store(&versionRecord);
    });
    waitConsumed.store(resolvedWait);
    return resolvedPath.empty() ? nullptr : resolvedPath.c_str();
}

void reportToStandardError(const char* file, int line, const char* text) {
    std::fprintf(stderr, "Caught exception at %s:%i - %s\n", file, line, text);
}

}  // namespace

const char* getCoreAgentPath(const char* agentType, const char* options, const char* technologyVersion) {
    try {
        // The constructor can throw before there is a log to write to, so the outer handlers
        // report to standard error.
        Bootstrap bootstrap;
        try {
            return resolve(bootstrap, agentType, options, technologyVersion);
        } catch (const std::exception& error) {
            bootstrap.getLog()->logf(util::Log::LOG_SEVERE, "Caught exception at %s:%i - %s", __FILE__, __LINE__,
                                     util::getExceptionText(error).c_str());
            return nullptr;
        }
    } catch (const std::exception& error) {
        try {
            // Building the text may throw as well, and the handlers beside this one would not
            // catch that, hence the inner try.
            reportToStandardError(__FILE__, __LINE__, util::getExceptionText(error).c_str());
        } catch (...) {
        }
        return nullptr;
    } catch (...) {
        reportToStandardError(__FILE__, __LINE__, "unknown exception");
        return nullptr;
    }
}

const agent::BootstrapVersion* getBootstrapVersion() { return publishedVersion.load(); }

std::int64_t getWaitConsumed() { return waitConsumed.load(); }

void setBootstrapped2(std::int32_t major, std::int32_t minor, std::int32_t revision, std::int32_t build,
                      const char* timeStamp) {
    try {
        agent::BootstrapInfo::setBootstrapVersion(major, minor, revision, build, timeStamp);
    } catch (...) {
        // only memory can run out here; the version stays as it was
    }
}

void setBootstrapped(std::int32_t major, std::int32_t minor, std::int32_t revision, const char* timeStamp) {
    // A call with 1, 2, 3 is stored as 1, 2, 3 with build 0.
    setBootstrapped2(major, minor, revision, 0, timeStamp);
}

void setWaitConsumed(std::int64_t wait) {
    try {
        agent::BootstrapInfo::setWaitConsumed(static_cast<std::uint64_t>(wait));
    } catch (...) {
        // std::mutex only fails when the system is broken
    }
}

void setAgentCorePath(const char* path) {
    try {
        agent::BootstrapInfo::setAgentCorePath(path);
    } catch (...) {
        // only memory can run out here; the path stays as it was
    }
}
