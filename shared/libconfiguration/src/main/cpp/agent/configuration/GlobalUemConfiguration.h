// The UEM settings that hold for all applications, read from the member
// "globalUemConfiguration" of the server's UEM configuration. A plain value:
// filled once per reading on the configuration thread, then copied by its users.
#pragma once

#include <string>
#include <vector>

#include "agent/configuration/SessionStateFormat.h"
#include "agent/configuration/UserAgentRule.h"

class JSONValue;

namespace agent {
namespace configuration {

struct GlobalUemConfiguration {
    std::vector<std::string> hostDetectionHeaders;
    std::vector<std::string> clientIpDetectionHeaders;
    std::vector<std::string> captureRequestHeaders;
    std::vector<std::string> captureResponseHeaders;
    bool captureAllRequestHeaders = false;
    bool captureAllResponseHeaders = false;
    std::string jsAgentUrl;
    std::string jsAgentDebugUrl;
    std::string jsAgentBootstrapUri;
    std::string jsAgentDebugBootstrapUri;
    std::string beaconUrl;
    std::vector<std::string> beaconUrls;
    bool useNewCookies = false;
    std::vector<std::string> injectionPreventingHeaders;
    std::vector<std::string> injectionPreventingRequestUriSuffixes;
    bool sendJsAgentCompressed = true;
    std::vector<UserAgentRule> userAgentRules;
    std::vector<std::string> captureBeaconRequestHeaders;
    std::vector<std::string> captureBeaconCookies;
    SessionStateFormat::Enum sessionStateFormat = SessionStateFormat::VERSION_1;
    bool sessionStateContainsServerId = true;
    bool detectApplicationsDespiteInactiveSensor = true;
};

// Resets target, then fills it from the member "globalUemConfiguration" of
// uemConfiguration (the top level of the UEM configuration text); a missing
// or non-object member leaves the defaults.
void readGlobalUemConfiguration(GlobalUemConfiguration& target, const JSONValue* uemConfiguration);

}  // namespace configuration
}  // namespace agent
