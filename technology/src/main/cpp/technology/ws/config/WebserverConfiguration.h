// The agent-wide webserver and UEM configuration. The Node agent builds a new
// one whenever its sources change and installs it as a shared pointer; from
// then on it is read-only and requests read it without locks, each keeping
// the one it started with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/configuration/UserAgentRule.h"
#include "technology/ws/config/UemSensorConfig.h"

namespace technology {
namespace ws {
namespace config {

struct WebserverConfiguration {
    static constexpr int32_t defaultApplicationIndex = 999;

    std::vector<std::string> clientIPDetectionHeaders;
    std::vector<std::string> hostDetectionHeaders;
    int32_t agentId = -1;
    bool enabled = true;
    int32_t clusterId = -1;
    int32_t tenantId = -1;
    std::vector<int32_t> serverIds;
    // Off in the classic-product mode, which uses the classic header names.
    bool vemorMode = true;
    UemSensorConfig uemSensorConfig;
    std::vector<agent::configuration::UserAgentRule> userAgentRules;
    int64_t runtimeConfigurationRevision = 0;

    const UemApplicationConfiguration& getDefaultUemApplication() const {
        return uemSensorConfig.defaultUemApplication;
    }
    int32_t getDefaultUemApplicationIndex() const { return defaultApplicationIndex; }
    const MobileApplicationConfiguration& getDefaultMobileApplication() const {
        return uemSensorConfig.defaultMobileApplication;
    }
    int32_t getDefaultMobileApplicationIndex() const { return defaultApplicationIndex; }
};

}  // namespace config
}  // namespace ws
}  // namespace technology
