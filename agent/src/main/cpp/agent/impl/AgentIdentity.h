// Who the agent is: the name, type and start time fixed by the agent's
// private state when it is built, the injection mode it detects at the end of
// that, and the agent id, tenant, process id and installer version that set-up
// completes on the host's thread before the agent's threads start. Owned by
// the agent's private state; the getters serve any thread.
#pragma once

#include <apr_pools.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/noncopyable.hpp>

#include "util/Version.h"

namespace agent {

class Configuration;

namespace impl {

// The agent id: the start time's low 32 bits, XOR the process id with its
// bits reversed, XOR the text hash (h * 31 + byte) of the host name followed
// by the pid namespace link's target.
std::uint32_t computeAgentId(std::int64_t startTimeMillis, std::int32_t processId, const std::string& hostName,
                             const std::string& pidNamespace);
// 0 for an empty text, else the four big-endian words of its MD5 digest XORed.
std::uint32_t computeTenantId(const std::string& tenantUUID);
// The text with every byte of 0x80 or above replaced by '?'.
std::string replaceNonAscii(std::string text);
// The target of /proc/self/ns/pid; empty when unreadable or longer than 30 bytes.
std::string readPidNamespace();

class AgentIdentity : private boost::noncopyable {
public:
    // The start time is now.
    AgentIdentity(const char* name, std::int32_t agentType);

    const std::string& getName() const { return name_; }
    std::int32_t getAgentType() const { return agentType_; }
    std::int64_t getStartTimeMillis() const { return startTimeMillis_; }
    // 0 unknown, 1 auto injected, 2 manually injected.
    std::uint32_t getInjectionMode() const { return injectionMode_; }
    // Agent types that are injected into a process learn how: auto injected
    // when the injection library is loaded, else manually injected.
    void detectInjectionMode();

    // The agent id, tenant (UUID, id, token), process id and installer
    // version, in that order, from the configuration; pool: a parent for the
    // installer version's scratch pool.
    void complete(Configuration& configuration, const std::string& hostName, apr_pool_t* pool);
    std::uint32_t getAgentId() const { return agentId_.load(); }
    std::int32_t getProcessId() const { return processId_.load(); }
    const std::string& getTenant() const { return tenant_; }
    std::uint32_t getTenantId() const { return tenantId_; }
    const std::string& getTenantUUID() const { return tenantUUID_; }
    const util::Version& getInstallerVersion() const { return installerVersion_; }

private:
    std::string name_;
    std::int32_t agentType_;
    std::int64_t startTimeMillis_;
    std::uint32_t injectionMode_ = 0;
    std::atomic<std::uint32_t> agentId_{0};
    std::atomic<std::int32_t> processId_{-1};
    std::string tenant_;
    std::uint32_t tenantId_ = 0;
    std::string tenantUUID_;
    util::Version installerVersion_;
};

}  // namespace impl
}  // namespace agent
