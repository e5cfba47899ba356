/*
 * Works out the values that identify an agent and keeps them. The constructor fixes name, type and
 * start time; complete then derives the agent id from start time, process id, host name and pid
 * namespace, and the tenant values from the configuration. Agent id and process id are atomics,
 * while the tenant fields and the installer version are plain members, so complete must have
 * finished before other threads read those.
 */
#include "agent/impl/AgentIdentity.h"

#include <apr_time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>

#include "agent/AgentType.h"
#include "agent/Configuration.h"
#include "processgroupid/LibcVendor.h"
#include "protocols/global.pb-c.h"
#include "util/AprPool.h"
#include "util/MD5.h"
#include "util/platform.h"

namespace agent {
namespace impl {

namespace {

const std::size_t PID_NAMESPACE_SIZE = 30;
const char INSTALLER_VERSION_FALLBACK[] = "-1.-1.-1.-1";

// Types that are not listed count as injected, so a new type that runs on its own has to be added
// here.
bool hasInjectionMode(std::int32_t agentType) {
    switch (agentType) {
        case AGENT_TYPE_OS:
        case AGENT_TYPE_Z:
        case AGENT_TYPE_NETWORK:
        case AGENT_TYPE_LOGANALYTICS:
        case AGENT_TYPE_PLUGIN:
        case AGENT_TYPE_UPDATER:
        case AGENT_TYPE_REMOTEPLUGIN:
            return false;
        default:
            return true;
    }
}

}  // namespace

// apr_time_now counts microseconds, hence the division to get milliseconds. A null name becomes an
// empty one.
AgentIdentity::AgentIdentity(const char* name, std::int32_t agentType)
    : name_(name != nullptr ? name : ""),
      agentType_(agentType),
      startTimeMillis_(apr_time_now() / 1000),
      installerVersion_(0, 0, 0, 0, std::string()) {}

void AgentIdentity::detectInjectionMode() {
    if (!hasInjectionMode(agentType_)) return;
    injectionMode_ = processgroupid::libc_isAgentProcLoaded()
                         ? PROTOCOLS__GLOBAL__INJECTION__MODE__INJECTION_MODE_AUTO_INJECTED
                         : PROTOCOLS__GLOBAL__INJECTION__MODE__INJECTION_MODE_MANUALLY_INJECTED;
}

// The tenant id is computed from the UUID after non-ASCII bytes are replaced, so both describe the
// same text. A failure to get the installer version is caught last and leaves the other values in
// place.
void AgentIdentity::complete(Configuration& configuration, const std::string& hostName, apr_pool_t* pool) {
    const std::int32_t processId = static_cast<std::int32_t>(getpid());
    agentId_.store(computeAgentId(startTimeMillis_, processId, hostName, readPidNamespace()));
    tenantUUID_ = replaceNonAscii(configuration.getTenant().toStdString());
    tenantId_ = computeTenantId(tenantUUID_);
    const std::string token = configuration.getTenantToken().toStdString();
    // Holds the tenant token when one is configured, else the UUID.
    tenant_ = token.empty() ? tenantUUID_ : token;
    processId_.store(processId);
    try {
        util::AprSubPool scratch(pool);
        installerVersion_ = configuration.getInstallerVersion(static_cast<AgentType>(agentType_), "main",
                                                              util::platform::getPlatformName(), scratch.get());
    } catch (const std::exception&) {
        installerVersion_ = util::Version(INSTALLER_VERSION_FALLBACK);
    }
}

std::uint32_t computeAgentId(std::int64_t startTimeMillis, std::int32_t processId, const std::string& hostName,
                             const std::string& pidNamespace) {
    const std::uint32_t time = static_cast<std::uint32_t>(static_cast<std::uint64_t>(startTimeMillis));
    std::uint32_t pid = static_cast<std::uint32_t>(processId);
    // Reversal moves the fast-changing low bits of the process id to the top, away from those of
    // the time: process id 1 becomes 0x80000000.
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit) {
        reversed = (reversed << 1) | (pid & 1u);
        pid >>= 1;
    }
    std::uint32_t hash = 0;
    // One running hash covers both texts without a separator; "ab" alone gives 97 * 31 + 98 =
    // 3105. Overflow wraps, as the type is unsigned.
    for (const std::string* text : {&hostName, &pidNamespace}) {
        for (unsigned char byte : *text) hash = hash * 31 + byte;
    }
    return time ^ reversed ^ hash;
}

std::uint32_t computeTenantId(const std::string& tenantUUID) {
    if (tenantUUID.empty()) return 0;
    util::MD5 md5;
    // The length parameter is a signed 32-bit number, so a larger size is capped before the cast.
    md5.update(tenantUUID.data(), static_cast<std::int32_t>(std::min<std::size_t>(tenantUUID.size(), INT32_MAX)));
    md5_digest_t digest;
    md5.final(digest);
    std::uint32_t id = 0;
    for (int word = 0; word < 4; ++word) {
        id ^= (static_cast<std::uint32_t>(digest[word * 4]) << 24) |
              (static_cast<std::uint32_t>(digest[word * 4 + 1]) << 16) |
              (static_cast<std::uint32_t>(digest[word * 4 + 2]) << 8) |
              static_cast<std::uint32_t>(digest[word * 4 + 3]);
    }
    return id;
}

std::string replaceNonAscii(std::string text) {
    for (char& character : text) {
        if (static_cast<unsigned char>(character) >= 0x80) character = '?';
    }
    return text;
}

std::string readPidNamespace() {
    char buffer[PID_NAMESPACE_SIZE + 1];
    // readlink cuts silently and adds no terminating zero. The one spare byte reveals a target
    // that is too long: a result of 31 is rejected instead of being used cut off.
    const ssize_t length = readlink("/proc/self/ns/pid", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) > PID_NAMESPACE_SIZE) return std::string();
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace impl
}  // namespace agent
