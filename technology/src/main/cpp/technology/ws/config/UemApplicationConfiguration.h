// The real-user monitoring settings of one web application: identity, how and
// where the browser agent is injected and served, cookie and capture switches.
// Built by the configuration update on one thread, then read-only: requests
// read it without locks through the webserver configuration they started with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/configuration/UemSettings.h"
#include "agent/configuration/UemVolatileSettings.h"
#include "technology/ws/config/BrowserMatcher.h"
#include "uem/InjectionRules.h"
#include "uem/Percentage.h"
#include "util/IpRange.h"

namespace technology {
namespace ws {
namespace config {

struct UemApplicationConfiguration {
    static constexpr int32_t allVisits = agent::configuration::UemVolatileSettings::ALL_VISITS;

    int64_t jsAgentVersion = 0;
    std::vector<util::IpRange> ipRestrictions;
    // True: the listed ranges are excluded from injection; false: only they
    // are included.
    bool ipWhitelist = true;
    // True: the matched browsers are excluded; false: only they are included.
    bool browserBlockMode = true;
    std::vector<BrowserMatcher> browserMatchers;
    std::string agentLocation;
    std::string debugAgentLocation;
    std::string jsAgentFilename;
    std::string jsAgentFilenameDebug;
    std::string agentOptions;
    std::string domain;
    std::string etagSuffix;
    std::string name;
    // Form-decoded.
    std::string cookieAppId;
    bool respectDoNotTrack = false;
    bool injectionPercentageBlocksServerSide = false;
    bool alwaysInjectDespitePercentage = false;
    std::string featureHash;
    std::string initFeatureHash;
    // 0 external, 1 inline, 2 dual.
    int32_t injectionStrategy = 0;
    // "auto", or "none" for manual injection.
    std::string injectionMode = "auto";
    uem::InjectionRules injectionRules;
    bool captureServerSide = true;
    bool rumEnabled = false;
    bool healthCheckEnabled = false;
    std::string beaconPath;
    std::string applicationMEId;
    std::map<std::string, std::string> tagAttributes;
    bool secureStateCookie = false;
    bool sendEmptyJavaScriptAgent = false;
    bool suppressStateCookie = false;
    bool prependJsAgentCore = true;
    // The samplers draw for requests that only read the configuration, so
    // they stay mutable; their words are atomics.
    mutable uem::Percentage injectionPercentage{allVisits};
    mutable uem::Percentage adaptiveVisitPercentage{allVisits};
    // The size of the browser agent configuration the application's pages
    // get; 0 or less: none, and no page of the application is injected.
    int64_t jsAgentConfigurationSize = 0;
    int64_t uemBeaconMaxSize = agent::configuration::UemSettings::ApplicationConfig::DEFAULT_BEACON_MAX_SIZE;

    // Whether injection is refused for this client address: the first range
    // that holds it gives ipWhitelist, no range (or no address) its negation.
    bool isClientIpBlocked(const std::string& clientIp) const;
    // Where the browser agent sends its beacons: the beacon location when it
    // is absolute ("http://", "https://", "//"), else the beacon location (or
    // without one the agent path prefix) and the monitor signal name joined
    // by one "/".
    std::string getReportUrl(const std::string& agentPathPrefix, const std::string& monitorSignalName) const;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
