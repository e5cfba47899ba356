// The real-user monitoring part of the webserver configuration: the default
// and configured web and mobile applications, how applications are detected,
// the browser agent's names and URIs, and the global UEM switches. Built on
// one thread, then read-only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/configuration/UEMDebugSettings.h"
#include "technology/ws/config/MobileApplicationConfiguration.h"
#include "technology/ws/config/StringPatternEx.h"
#include "technology/ws/config/UemApplicationConfiguration.h"
#include "util/UrlPattern.h"

namespace technology {
namespace ws {
namespace config {

using ApplicationPattern = StringPatternEx;

struct UemSensorConfig {
    UemSensorConfig();

    UemApplicationConfiguration defaultUemApplication;
    MobileApplicationConfiguration defaultMobileApplication;
    bool uemSensorEnabled = false;
    agent::configuration::UEMDebugSettings uemDebugSettings;
    // Automatic application detection by host name.
    bool createPerHostname = false;
    std::vector<UemApplicationConfiguration> uemApplications;
    std::vector<MobileApplicationConfiguration> mobileApplications;
    std::vector<ApplicationPattern> applicationDetectionRules;
    bool sendJavaScriptAgentCompressed = false;
    std::string monitorSignalName;
    std::vector<std::string> monitorSignalNames;
    // File names of the browser agent; see getJsAgentFileName.
    std::string jsAgentUrl;
    std::string jsAgentDebugUrl;
    std::string toplevelDomainRules;
    bool useNewVemorCookies = false;
    bool vemorModeForUem = false;
    std::vector<std::string> injectionPreventingHeaders;
    std::vector<std::string> injectionPreventingRequestURISuffixes;
    int64_t uemConfigurationRevision = 0;
    std::string jsAgentBootstrapUri;
    std::string jsAgentDebugBootstrapUri;
    std::vector<std::string> captureBeaconRequestHeaders;
    std::vector<std::string> captureBeaconCookies;
    std::vector<ApplicationPattern> mobileAppNamingRules;
    int32_t sessionStateVersion = 0;
    std::string configurationDirectory;
    bool sessionStateContainsServerId = false;
    bool detectApplicationsDespiteInactiveSensor = false;

    // Indexes the application lists by id once they are complete, so that a
    // request finds its application without scanning them.
    void indexApplications();
    // The position of the first application with the id; npos when none.
    std::size_t findUemApplication(const std::string& applicationId) const;
    std::size_t findMobileApplication(const std::string& applicationId) const;

private:
    std::unordered_map<std::string, std::size_t> uemApplicationPositions_;
    std::unordered_map<std::string, std::size_t> mobileApplicationPositions_;
    bool applicationsIndexed_ = false;
};

// The configured browser agent file name, "vemoragentjs" when empty.
std::string getJsAgentFileName(const UemSensorConfig& config);
// The configured debug file name, "vemoragentjsdbg" when empty.
std::string getDebugJsAgentFileName(const UemSensorConfig& config);

}  // namespace config
}  // namespace ws
}  // namespace technology
