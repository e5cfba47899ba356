// What the agent knows of one sub-agent (a monitored entity that speaks to
// the server through this agent): the fields its Identification is built
// from. A plain value kept in the sub-agent registry's table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace agent {
namespace module {

struct SubAgentInfo {
    struct Version {
        std::uint32_t major = 0;
        std::uint32_t minor = 0;
        std::uint32_t revision = 0;
        // Sent only when above 0.
        std::int32_t build = 0;
        std::string timestamp;
    };

    // The code page of every text below.
    std::uint16_t codePage = 0;
    std::string name;
    std::string hostName;
    std::int32_t pid = 0;
    // An agent::AgentType number.
    std::int32_t agentType = 0;
    std::map<std::string, std::string> agentProperties;
    Version version;
    std::optional<Version> bootstrapVersion;
    std::optional<Version> installerVersion;
    std::string operatingSystem;
    std::string architecture;
    // 32 or 64.
    std::uint8_t abiBits = 0;
    std::int64_t startupTime = 0;
    // 1 to 7 as in protocols.global.OS_TYPE.
    std::int32_t osType = 0;
    // 1 to 8 as in protocols.global.OS_ARCHITECTURE.
    std::int32_t osArchitecture = 0;
    std::optional<std::string> technologyVersion;
    // 0: unknown, not sent.
    std::int64_t osiId = 0;
    std::int64_t processGroupId = 0;
    std::int64_t nodeId = 0;
    std::int64_t processGroupInstanceId = 0;
    // Empty: not sent.
    std::string hostGroup;
    bool isStandalone = false;
};

}  // namespace module
}  // namespace agent
