/*
 * Writes the agent's start-up information block to the log and keeps the agent library loaded in
 * the process. logAgentInfo gathers values from the agent, its configuration and the platform, and
 * leaves the general part to logAgentBanner, so both return early when info lines are off. Text
 * that may carry credentials, such as environment entries, process group items and the tenant,
 * passes through masking before it reaches the log. A failure while reading the command line, the
 * environment or the library digest is caught and becomes placeholder or error text, so the
 * remaining lines still follow.
 */
#include "agent/AgentInformation.h"

#include <apr_version.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "agent/Agent.h"
#include "agent/BootstrapInfo.h"
#include "agent/Configuration.h"
#include "agent/ProcessCommandLine.h"
#include "agent/SecretMasking.h"
#include "agent/impl/AgentImpl.h"
#include "agent/platform/Platform.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessInput.h"
#include "util/AgentLog.h"
#include "util/AgentVersion.h"
#include "util/AprPool.h"
#include "util/Environment.h"
#include "util/File.h"
#include "util/FlagRegistry.h"
#include "util/MD5.h"
#include "util/StringPredicates.h"
#include "util/TextFormat.h"
#include "util/platform.h"

namespace agent {

namespace {

// Shared by all aligned lines so that the values start in one column; the longest label here,
// "Process group instance ID", has 25 characters.
const std::size_t LABEL_WIDTH = 30;
// getAgentLibraryPath cuts a longer path to the buffer, and both the digest and dlopen would then
// work on the cut path.
const std::size_t LIBRARY_PATH_SIZE = 4096;
// Compared as prefixes of whole "NAME=value" entries. Neither name is a prefix of the other, so an
// entry matches at most one of them.
const char* const TENANT_TOKEN_NAMES[] = {"QV_TENANTTOKEN", "VEMOR_TENANTTOKEN"};
// The value goes through "%s", so a percent sign inside it is printed and not read as a format.
void logLine(util::AgentLog* log, const char* label, const std::string& value) {
    log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, label, "%s", value.c_str());
}

std::string commandLineText() {
    bool truncated = false;
    try {
        const std::string line = readShownProcessCommandLine(&truncated);
        return line.empty() ? std::string("unknown") : line;
    } catch (const std::exception&) {
        return "unknown";
    }
}

// Stops at PGI_MAX_ITEMS even if count is larger, which keeps the index within the item array. The
// key name is released with std::free on each round; a null name or value is logged as empty text.
void logItems(util::AgentLog* log, const char* label, const processgroupid::ProcessGroupIdItem* items,
              std::uint64_t count) {
    for (std::uint64_t i = 0; i < count && i < processgroupid::PGI_MAX_ITEMS; ++i) {
        std::unique_ptr<char, void (*)(void*)> name(
            processgroupid::processgroupid_getItemKeyName(items[i].key, items[i].instance), &std::free);
        log->logAligned(
            util::Log::LOG_INFO, LABEL_WIDTH, label, "%s: \"%s\"", name ? name.get() : "",
            items[i].value != nullptr ? escapedControlCharacters(maskSecretText(items[i].value)).c_str() : "");
    }
}

const char* injectionModeName(std::uint32_t mode) {
    switch (mode) {
        case 0:
            return "UNKNOWN";
        case 1:
            return "auto injected";
        case 2:
            return "manually injected";
        default:
            return "INVALID";
    }
}

}  // namespace

// Builds one ", " separated line from "NAME=value" entries. Tenant tokens lose their value and
// move to the end: QV_TENANTTOKEN=abc, PATH=/bin, QV_X=1 without allVariables gives QV_X=1 first,
// then QV_TENANTTOKEN with the hidden marker, and PATH is left out.
std::string describeEnvironment(const std::vector<std::string>& entries, bool allVariables) {
    std::vector<std::string> shown;
    std::vector<std::string> hiddenTokens;
    for (const std::string& entry : entries) {
        bool token = false;
        for (const char* name : TENANT_TOKEN_NAMES) {
            if (!util::startsWith(entry.c_str(), name)) continue;
            token = true;
            const std::string hidden = std::string(name) + "=" + HIDDEN_SECRET;
            // Looks at the last hidden token only, so a run of entries for the same name yields a
            // single one.
            if (hiddenTokens.empty() || hiddenTokens.back() != hidden) hiddenTokens.push_back(hidden);
        }
        if (!token) shown.push_back(entry);
    }
    shown.insert(shown.end(), hiddenTokens.begin(), hiddenTokens.end());
    std::string text;
    for (const std::string& entry : shown) {
        // Applies to the hidden tokens too: VEMOR_TENANTTOKEN appears only when allVariables is
        // set.
        if (!allVariables && !util::startsWith(entry.c_str(), "QV_")) continue;
        if (!text.empty()) text += ", ";
        // A proxy's or server's URL: its user information hidden even where no scheme stands.
        const std::size_t equals = entry.find('=');
        const bool url = equals != std::string::npos && Configuration::isUrlVariable(entry.substr(0, equals));
        // Masking comes before escaping, so the mask sees the text as it stood in the environment.
        // For a URL variable the name and "=" are kept and only the value goes through the user
        // information mask.
        text += escapedControlCharacters(maskSecretText(
            url ? entry.substr(0, equals + 1) + Configuration::maskUrlUserInfo(entry.substr(equals + 1)) : entry));
    }
    return text;
}

// The check comes first so that nothing is collected for a log that would drop it. The two rules
// are as long as the banner text between them.
void logAgentBanner(util::AgentLog* log, const char* agentText, const std::string& name, apr_pool_t*, bool ordwinMode) {
    if (log == nullptr || !log->isEnabled(util::Log::LOG_INFO)) return;
    const std::string banner = std::string(agentText) + name + " - Kestrova application monitoring";
    const std::string rule(banner.size(), '-');
    log->log(util::Log::LOG_INFO, rule.c_str());
    log->log(util::Log::LOG_INFO, banner.c_str());
    log->log(util::Log::LOG_INFO, rule.c_str());
    if (ordwinMode) log->logAligned(util::Log::LOG_WARNING, LABEL_WIDTH, "Mode", "%s", "Ordwin");
    // Revision 0 counts as not known and is shown as "<unknown>".
    const std::string revision =
        util::version::getSourceRevision() != 0 ? util::version::getSourceRevisionText() : std::string("<unknown>");
    if (ordwinMode) {
        log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "Version", "%s, svn rev. %s",
                        util::version::getFullVersion().c_str(), revision.c_str());
    } else {
        log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "Version", "%s, build date %s, svn rev. %s",
                        util::version::getFullVersion().c_str(), util::version::getBuildDate().c_str(),
                        revision.c_str());
    }
    log->logf(util::Log::LOG_INFO, "Command line is %s", commandLineText().c_str());
    log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "Build platform", "%s %s %d-bit", platform::getOsName(),
                    platform::getArchitecture(), platform::getBitness());
    char system[256], release[256], machine[256];
    util::platform::getSystemName(system, sizeof(system));
    util::platform::getKernelRelease(release, sizeof(release));
    util::platform::getMachine(machine, sizeof(machine));
    log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "Platform", "%s %s %s", system, release, machine);
    logLine(log, "System startup time", util::platform::getSystemStartupTime());
    logLine(log, "Local timezone", util::platform::getTimeZoneOffset());
    logLine(log, "User name", util::platform::getUserName());
    logLine(log, "Bootstrap version",
            BootstrapInfo::isBootstrapVersionKnown() ? BootstrapInfo::getBootstrapVersionString() : "not bootstrapped");
    logLine(log, "Log level console", util::logLevelName(log->getConsoleLevel()));
    logLine(log, "Log level file", util::logLevelName(log->getFileLevel()));
    const std::string file = log->getCurrentFilePath();
    // A path can exist while the file level is LOG_NONE; nothing is written to it then, so it is
    // shown as disabled.
    logLine(log, "Log file", file.empty() || log->getFileLevel() == util::Log::LOG_NONE ? "disabled" : file);
    logLine(log, "APR version", apr_version_string());
    logLine(log, "cURL version", curl_version_info(CURLVERSION_NOW)->version);
    logLine(log, "OpenSSL version", OpenSSL_version(OPENSSL_VERSION));
    logLine(log, "zlib version", zlibVersion());
}

// Needs setUp to have run, since the agent ID is still 0 before it. Besides logging, it fills
// libraryDigest_, which getLibraryDigest hands out.
void Agent::logAgentInfo() {
    util::AgentLog* log = getLog();
    if (log == nullptr || !log->isEnabled(util::Log::LOG_INFO)) return;
    logAgentBanner(log, "Agent for ", getImpl().getIdentity().getName(), getPool(), isOrdwinMode());
    logLine(log, "Installer version", getInstallerVersion().toString());
    std::string environment;
    // If reading the environment throws, the error's message takes the place of the list.
    try {
        environment = describeEnvironment(util::environment::get_strings(),
                                          getFlagRegistry().getBoolFlag("debugLogEnvironmentNative", false)->get());
    } catch (const std::exception& error) {
        environment = getExceptionMessage(error);
    }
    logLine(log, "Environment", environment);

    char path[LIBRARY_PATH_SIZE] = {};
    std::string library = "unknown";
    // The result is 0 even when no path was found, so the empty buffer is the sign to keep
    // "unknown".
    if (getAgentLibraryPath(path, sizeof(path)) == 0 && path[0] != '\0') {
        library = path;
        try {
            // The sub-pool takes the allocations made for hashing and releases them at the end of
            // the block, not with the agent's long-lived pool.
            util::AprSubPool scratch(getPool());
            md5_digest_t digest;
            util::File::md5(path, scratch.get(), digest);
            std::memcpy(libraryDigest_, digest, sizeof(libraryDigest_));
            library += " (md5: " + util::hexDump(digest, digest + sizeof(digest), 0, 0, false, 0) + ")";
        } catch (const std::exception&) {
            // The path is already in the text, so a file that cannot be hashed still shows where
            // it lies.
            library += " (md5: unknown)";
        }
    }
    logLine(log, "Agent library", library);
    Configuration& configuration = getConfiguration();
    logLine(log, "Storage path", configuration.getStorageDirectory(getPool()).toStdString());
    // A separator lost before the token makes it part of the tenant's text.
    logLine(log, "Tenant UUID", maskSecretText(getTenantUUID()));
    log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "Tenant ID", "0x%08x", getTenantId());
    log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "Agent ID", "0x%08x", static_cast<unsigned>(getAgentId()));
    const processgroupid::ProcessGroupIdResult& ids = getProcessGroupIdData();
    // Zero-padded to 16 hex digits: 0x1a2b is printed as 0x0000000000001a2b.
    log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "Process group ID", "0x%016" PRIx64, ids.groupId);
    logItems(log, "    PGID item", ids.groupIdItems, ids.groupIdItemCount);
    log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "OSI ID", "0x%016" PRIx64, ids.hostId);
    log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "Node ID", "0x%016" PRIx64, ids.nodeId);
    logItems(log, "    Node ID item", ids.nodeIdItems, ids.nodeIdItemCount);
    log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "Process group instance ID", "0x%016" PRIx64,
                    ids.groupInstanceId);
    const char* container = processgroupid::processgroupid_getOwnContainerId();
    // A null must not reach std::string, whose constructor does not accept it; outside a container
    // the line stays empty.
    logLine(log, "Container ID", container != nullptr ? container : "");
    const std::string hostIdValue = util::environment::getPrefixedValue("HOST_ID");
    if (!hostIdValue.empty()) {
        log->logAligned(util::Log::LOG_INFO, LABEL_WIDTH, "Agent host envvar", "%s=%s",
                        util::environment::getPrefixedName("HOST_ID").c_str(), hostIdValue.c_str());
    }
    logLine(log, "Agent host", getHostName());
    logLine(log, "Injection mode", injectionModeName(getInjectionMode()));
    logLine(log, "Standalone", isStandalone() ? "yes" : "no");
    logLine(log, "Log file aging", log->isAgingFiles() ? "enabled" : "disabled");
    configuration.dump();
}

// Raises the loader's reference count for the library, so that a dlclose by another holder does
// not unmap code that is still in use.
void Agent::pinAgentLibrary() {
    util::AgentLog* log = getLog();
    char path[LIBRARY_PATH_SIZE] = {};
    if (getAgentLibraryPath(path, sizeof(path)) != 0 || path[0] == '\0') {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "pinning agent library failed, because could not get agent path");
        return;
    }
    KESTROVA_LOGF(log, util::Log::LOG_FINE, "pinning agent library for '%s'", path);
    // The handle is never closed: the library stays loaded for the process's life.
    if (dlopen(path, RTLD_NOW) == nullptr) {
        // Read once into a variable, because dlerror clears the error and a second call would
        // return null.
        const char* error = dlerror();
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "pinning agent library failed: '%s'", error != nullptr ? error : "");
    }
}

}  // namespace agent
