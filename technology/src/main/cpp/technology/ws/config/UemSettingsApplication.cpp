/*
 * Translates the server's parsed UEM settings into the attributes of a webserver configuration.
 * applyUemSettings copies the global switches first, then builds the default application and one
 * application per id found in the detection rules or the application configurations, using
 * createUemApplication for both. Ids lacking a configuration of their own borrow the default one.
 * The application index is built last, since it records list positions.
 */
#include "technology/ws/config/UemSettingsApplication.h"

#include <map>
#include <set>

#include "agent/configuration/UemSettings.h"
#include "agent/configuration/UemVolatileSettings.h"
#include "technology/ws/UrlEncoding.h"
#include "technology/ws/config/WebserverConfiguration.h"

namespace technology {
namespace ws {
namespace config {

namespace {

typedef agent::configuration::UemSettings::ApplicationConfig ApplicationConfig;

// The server's injection mode 1 is "off or manual".
const std::int32_t manualInjectionMode = 1;

// Used when the server gives an application no file name of its own. A global name "agent",
// feature hash "ab" and version 12 give "agent_ab_12.js", so a change of features or version also
// changes the name.
std::string defaultFileName(const std::string& globalName, const ApplicationConfig& app) {
    return globalName + "_" + app.featureHash + "_" + std::to_string(app.jsAgentVersion) + ".js";
}

// The name comes in separately from app because several ids may share the default configuration
// while keeping their own names. visitPercentage is also passed in, as it comes from the volatile
// settings and not from app.
UemApplicationConfiguration createUemApplication(const std::string& name, const ApplicationConfig& app,
                                                 const agent::configuration::UemSettings& settings,
                                                 std::int32_t visitPercentage) {
    const auto& global = settings.globalUemConfiguration;
    UemApplicationConfiguration application;
    application.name = name;
    application.agentOptions = app.agentOptions;
    application.domain = app.domain;
    // The server sends the opposite sense: ignoring the browser's wish there means not respecting
    // it here.
    application.respectDoNotTrack = !app.ignoreDoNotTrack;
    application.healthCheckEnabled = app.healthCheckEnabled;
    application.featureHash = app.featureHash;
    application.initFeatureHash = app.initFeatureHash;
    application.ipWhitelist = app.ipBlockMode;
    application.ipRestrictions = app.ipRestrictions;
    application.captureServerSide = app.captureServerSide;
    application.rumEnabled = app.enabled;
    application.beaconPath = app.beaconPath;
    application.injectionStrategy = app.injectionStrategy;
    application.applicationMEId = app.applicationMEId;
    application.secureStateCookie = app.secureStateCookie;
    application.suppressStateCookie = app.suppressStateCookie;
    application.prependJsAgentCore = app.prependJsAgentCore;
    application.jsAgentVersion = app.jsAgentVersion;
    application.agentLocation = app.agentLocation;
    application.debugAgentLocation = app.debugAgentLocation;
    // A name set for the application wins over the one derived from the global name; the debug
    // file follows the same rule with its own global name.
    application.jsAgentFilename =
        !app.jsAgentFilename.empty() ? app.jsAgentFilename : defaultFileName(global.jsAgentUrl, app);
    application.jsAgentFilenameDebug =
        !app.jsAgentFilenameDebug.empty() ? app.jsAgentFilenameDebug : defaultFileName(global.jsAgentDebugUrl, app);
    // Mode 1 turns injection off; every other number, 0 included, becomes "auto".
    application.injectionMode = app.injectionMode == manualInjectionMode ? "none" : "auto";
    application.injectionRules = app.injectionRules;
    // A global debug switch, so it has the same value in every application built from these
    // settings.
    application.sendEmptyJavaScriptAgent = settings.uemDebugSettings.isDebugSendEmptyJsAgent();
    application.cookieAppId = urlDecode(app.cookieAppId);
    // Inverted: when the matchers are a whitelist, they do not block.
    application.browserBlockMode = !app.browserWhitelist;
    application.browserMatchers = app.browserMatchers;
    application.injectionPercentage.setPercentage(app.injectionPercentage);
    application.injectionPercentageBlocksServerSide = app.injectionPercentageBlocksServerSide;
    application.alwaysInjectDespitePercentage = app.alwaysInjectDespitePercentage;
    application.tagAttributes = app.tagAttributes;
    application.etagSuffix = app.etagSuffix;
    application.uemBeaconMaxSize = app.uemBeaconMaxSize;
    // Built whole: the multiplier sampler follows the percentage too.
    application.adaptiveVisitPercentage = uem::Percentage(visitPercentage);
    // The browser agent configuration of a page names the agent's features;
    // an application without features gets no browser agent.
    application.jsAgentConfigurationSize = static_cast<std::int64_t>(app.featureHash.size());
    return application;
}

}  // namespace

// Reads settings during the call and clears the lists it refills, so a repeated call does not pile
// up names, rules or applications.
void applyUemSettings(WebserverConfiguration& config, const agent::configuration::UemSettings& settings,
                      const UemSettingsSources& sources) {
    const auto& global = settings.globalUemConfiguration;
    config.vemorMode = sources.vemorMode;
    config.clientIPDetectionHeaders = global.clientIpDetectionHeaders;
    config.hostDetectionHeaders = global.hostDetectionHeaders;
    config.userAgentRules = global.userAgentRules;
    // Follows the agent's state alone; the UEM switch below needs the sensor as well.
    config.enabled = sources.agentActive;

    UemSensorConfig& uem = config.uemSensorConfig;
    uem.uemSensorEnabled = sources.agentActive && sources.uemSensorPresent;
    uem.uemDebugSettings = settings.uemDebugSettings;
    uem.createPerHostname = settings.serviceDetectionConfiguration.createPerHostname;
    uem.sendJavaScriptAgentCompressed = global.sendJsAgentCompressed;
    uem.monitorSignalName = sources.vemorMode ? "corvaLineMonitor" : global.beaconUrl;
    // The configured name first, then the alternative names, always "corvaLineMonitor".
    uem.monitorSignalNames.clear();
    // Skips empty names and repeats while keeping the order of arrival. Outside vemorMode, a
    // beaconUrl "b" with beaconUrls "a" and "b" gives b, a, corvaLineMonitor.
    auto addName = [&uem](const std::string& name) {
        for (const std::string& known : uem.monitorSignalNames) {
            if (known == name) return;
        }
        if (!name.empty()) uem.monitorSignalNames.push_back(name);
    };
    addName(uem.monitorSignalName);
    for (const std::string& name : global.beaconUrls) addName(name);
    addName("corvaLineMonitor");
    uem.jsAgentUrl = global.jsAgentUrl;
    uem.jsAgentDebugUrl = global.jsAgentDebugUrl;
    uem.useNewVemorCookies = global.useNewCookies;
    uem.vemorModeForUem = sources.vemorMode;
    uem.injectionPreventingHeaders = global.injectionPreventingHeaders;
    uem.injectionPreventingRequestURISuffixes = global.injectionPreventingRequestUriSuffixes;
    uem.uemConfigurationRevision = settings.revision;
    uem.lastUpdateTime = settings.revision;
    uem.jsAgentBootstrapUri = global.jsAgentBootstrapUri;
    uem.jsAgentDebugBootstrapUri = global.jsAgentDebugBootstrapUri;
    uem.captureBeaconRequestHeaders = global.captureBeaconRequestHeaders;
    uem.captureBeaconCookies = global.captureBeaconCookies;
    uem.sessionStateVersion = static_cast<std::int32_t>(global.sessionStateFormat);
    uem.sessionStateContainsServerId = global.sessionStateContainsServerId;
    uem.detectApplicationsDespiteInactiveSensor = global.detectApplicationsDespiteInactiveSensor;

    const std::string defaultName = sources.vemorMode ? "" : "Default Application";
    // The default application is built with the full percentage; the volatile settings are not
    // asked for it.
    uem.defaultUemApplication =
        createUemApplication(defaultName, settings.defaultRumConfiguration, settings, uem::Percentage::ALL);
    // Replaces the id that createUemApplication decoded from the default configuration; in
    // vemorMode that decoded id stays.
    if (!sources.vemorMode) uem.defaultUemApplication.cookieAppId = "_default";

    // Every id named by a detection rule or an application configuration, in
    // byte order; an id without configuration takes the default settings.
    uem.applicationDetectionRules.clear();
    // A set, because an id may be named by several rules and by a configuration too, yet must give
    // one application.
    std::set<std::string> names;
    for (const auto& rule : settings.serviceDetectionConfiguration.detectionRules) {
        names.insert(rule.targetServicePattern);
        // Rules keep the server's order and their repeats, unlike the sorted names.
        uem.applicationDetectionRules.push_back(ApplicationPattern{rule.filter, rule.targetServicePattern});
    }
    // Points into settings, which must stay unchanged until the applications are built.
    std::map<std::string, const ApplicationConfig*> byId;
    for (const ApplicationConfig& app : settings.applicationConfigurations) {
        names.insert(app.applicationId);
        // With two configurations for one id, emplace keeps the first.
        byId.emplace(app.applicationId, &app);
    }
    uem.uemApplications.clear();
    for (const std::string& name : names) {
        const auto found = byId.find(name);
        // If the rules name a and b and the configurations b and c, the list becomes a with
        // default settings, then b and c with their own.
        const ApplicationConfig& app = found != byId.end() ? *found->second : settings.defaultRumConfiguration;
        // Looked up by applicationMEId, not by name, so an id on default settings gets the
        // percentage stored under the default configuration's applicationMEId.
        const std::int32_t visitPercentage = sources.volatileSettings
                                                 ? sources.volatileSettings->getAdaptiveVisitPercentage(app.applicationMEId)
                                                 : uem::Percentage::ALL;
        uem.uemApplications.push_back(createUemApplication(name, app, settings, visitPercentage));
    }
    // Must follow the last push_back, because the index stores positions in the finished list.
    uem.indexApplications();
}

}  // namespace config
}  // namespace ws
}  // namespace technology
