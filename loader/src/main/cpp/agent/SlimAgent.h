// The technology loader's minimal agent: the identity, log and flags that the
// process-group library and the standalone configuration request need, behind
// the agent's communication interface. Built on the stack for one resolution;
// the log, flags, configuration and version text it points to outlive it.
// Only one may exist at a time: it installs the process-group library's log
// callbacks for the whole process. Its getters are safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/AgentType.h"
#include "agent/communication/ICommunication.h"
#include "processgroupid/OwnedResult.h"
#include "processgroupid/ProcessGroupIdTypes.h"

namespace util {
class FlagRegistry;
class LocalClockProvider;
}  // namespace util

namespace agent {

class Configuration;

class SlimAgent : public communication::ICommunication {
public:
    // Requires: configuration not null; technologyVersion not null ("" when none).
    SlimAgent(AgentType agentType, util::Log* log, const Configuration* configuration, util::FlagRegistry& flagRegistry,
              const char* technologyVersion);
    ~SlimAgent() override;
    SlimAgent(const SlimAgent&) = delete;
    SlimAgent& operator=(const SlimAgent&) = delete;

    util::Log* getLog() override { return log_; }
    util::FlagRegistry& getFlagRegistry() override { return flagRegistry_; }
    // Throws util::NotImplementedException: the loader keeps no timer.
    util::ITimeProvider* getTimeProvider() override;
    std::int32_t getAgentId() const override { return agentId_; }
    std::int32_t getTenantId() const { return tenantId_; }
    std::string getTenantUUID() const override { return tenantUUID_; }
    std::string getTenant() const override { return tenantToken_; }
    util::IClockProvider* getClusterTimeProvider() override;
    std::uint16_t getCodePage() const override { return 367; }
    std::string getHostName() const override { return hostName_; }
    // The loader's own version, never a handed-over one.
    util::Version getAgentVersion() const override;
    // Throws util::NotImplementedException: the loader knows no cluster.
    std::int32_t getClusterID() const;

    AgentType getAgentType() const { return agentType_; }
    const char* getTechnologyVersion() const { return technologyVersion_; }
    const processgroupid::ProcessGroupIdResult& getProcessGroup() const { return processGroup_.get(); }
    std::int64_t getStartTimeMillis() const { return startTimeMillis_; }

    // The agent id: the start time's low 32 bits, the bit-reversed pid and the
    // hash (h = h * 31 + byte) of the host name and the pid-namespace link.
    static std::int32_t computeAgentId(std::int64_t startTimeMillis, std::int32_t pid, const std::string& hostName,
                                       const std::string& pidNamespace);
    // 0 for an empty text, else the MD5 digest's four big-endian words XORed.
    static std::int32_t computeTenantId(const std::string& tenantUUID);
    // Bytes of 0x80 and above become '?'.
    static std::string replaceNonAscii(const std::string& text);
    // The log level of a process-group library level: {0: 8, 1: 6, 2: 5, 3: 4, 4: 7}, above 4: 6.
    static int mapProcessGroupLevel(int level);

private:
    static bool isProcessGroupLogEnabled(int level, void* context);
    static void writeProcessGroupLog(int level, const char* text, void* context);
    bool wantsProcessGroupLevel(int level) const;

    AgentType agentType_;
    util::Log* log_;
    util::FlagRegistry& flagRegistry_;
    const Configuration* configuration_;
    const char* technologyVersion_;
    processgroupid::OwnedResult processGroup_;
    std::int32_t pid_;
    std::string hostName_;
    std::int64_t startTimeMillis_;
    std::int32_t agentId_;
    std::string tenantUUID_;
    std::int32_t tenantId_;
    std::string tenantToken_;
    std::unique_ptr<util::LocalClockProvider> clusterTimeProvider_;
};

}  // namespace agent
