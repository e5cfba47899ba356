// The parsed UEM configuration: per monitored web application the settings
// that decide whether and how the browser agent is injected, beside the
// service detection rules, the global UEM settings and the browser-agent
// debug switches. A plain value: the configuration store parses it under the
// lock of its holder and hands out copies, which the web request layer copies
// into its own configuration.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/configuration/GlobalUemConfiguration.h"
#include "agent/configuration/ServiceDetectionConfiguration.h"
#include "agent/configuration/UEMDebugSettings.h"
#include "agent/configuration/UemVolatileSettings.h"
#include "technology/ws/config/BrowserMatcher.h"
#include "uem/InjectionRules.h"
#include "util/IpRange.h"

class JSONValue;

namespace agent {
namespace configuration {

struct UemSettings {
    // The settings of one web application. A default-constructed record is
    // the inactive default application; a settings object read into it
    // gives every missing member the value noted beside the field.
    struct ApplicationConfig {
        static constexpr std::int64_t DEFAULT_BEACON_MAX_SIZE = 153600;

        std::string applicationId;
        // Missing in a settings object: true.
        bool enabled = false;
        // 0 unknown, 1 off or manual, 2 automatic.
        std::int32_t injectionMode = 0;
        // Missing or empty in a settings object: "IC".
        std::string initFeatureHash;
        std::string featureHash;
        uem::InjectionRules injectionRules;
        std::string agentOptions;
        std::string agentLocation;
        std::string debugAgentLocation;
        std::string domain;
        // True: clients in a listed range do not get the browser agent;
        // false: only they get it.
        bool ipBlockMode = true;
        std::vector<util::IpRange> ipRestrictions;
        bool ignoreDoNotTrack = false;
        bool browserWhitelist = false;
        std::vector<technology::ws::config::BrowserMatcher> browserMatchers;
        std::int32_t injectionPercentage = UemVolatileSettings::ALL_VISITS;
        bool injectionPercentageBlocksServerSide = false;
        bool alwaysInjectDespitePercentage = false;
        bool healthCheckEnabled = false;
        std::string beaconPath;
        bool captureServerSide = true;
        // 0 external, 1 inline, 2 dual.
        std::int32_t injectionStrategy = 0;
        std::string cookieAppId;
        std::string applicationMEId;
        std::map<std::string, std::string> tagAttributes;
        bool secureStateCookie = false;
        bool suppressStateCookie = false;
        std::int64_t jsAgentVersion = 0;
        std::string etagSuffix;
        std::string jsAgentFilename;
        std::string jsAgentFilenameDebug;
        bool prependJsAgentCore = true;
        std::int64_t uemBeaconMaxSize = DEFAULT_BEACON_MAX_SIZE;
    };

    // Replaces the whole record. A text that does not parse to a JSON object
    // leaves the reset record with revision 0; a missing "revision" gives -1.
    void parse(const std::string& jsonText);

    ApplicationConfig defaultRumConfiguration;
    // In the server's order; an id may occur more than once.
    std::vector<ApplicationConfig> applicationConfigurations;
    ServiceDetectionConfiguration serviceDetectionConfiguration;
    GlobalUemConfiguration globalUemConfiguration;
    UEMDebugSettings uemDebugSettings;
    std::int64_t revision = 0;
};

// Resets the default RUM configuration and the application list of target,
// then fills them from "defaultRUMConfiguration" and "applicationConfigurations"
// of uemConfiguration. Entries that are not objects are skipped.
void readRumConfigurations(UemSettings& target, const JSONValue* uemConfiguration);
// Reads every member of a settings object but the two ids; a null or
// non-object settings leaves target unchanged.
void readApplicationConfig(UemSettings::ApplicationConfig& target, const JSONValue* settings);

// The readers of the lists and the map of a settings object. Each takes the
// member's value (null when absent); a value of another kind gives an empty
// result, and entries that lack what they need are dropped.
uem::InjectionRules readInjectionRules(const JSONValue* rules);
std::vector<util::IpRange> readIpRestrictions(const JSONValue* restrictions);
std::vector<technology::ws::config::BrowserMatcher> readBrowserMatchers(const JSONValue* matchers);
std::map<std::string, std::string> readTagAttributes(const JSONValue* attributes);

}  // namespace configuration
}  // namespace agent
