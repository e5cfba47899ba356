/*
 * Builds the complete webserver configuration, either from the server's settings through
 * applyAgentConfiguration or from an encoded buffer through syncFromBuffer. Both ways end by
 * deriving what the encoding does not carry: the domain registry, the applied debug flags and the
 * correlation settings. On the server path the mode is set first, since application names and
 * correlation defaults depend on it; the attributes follow, then the applications, and last the
 * values parsed from the runtime configuration. Later steps read attributes set by earlier ones,
 * so their order matters.
 */
#include "technology/ws/config/WebserverConfiguration.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <set>

#include "agent/Configuration.h"
#include "agent/SensorProperties.h"
#include "agent/configuration/ConfigFromServer.h"
#include "agent/configuration/MobileRumSettings.h"
#include "agent/configuration/SubPathStorageLocation.h"
#include "agent/configuration/ToplevelDomainConfiguration.h"
#include "agent/configuration/UemSettings.h"
#include "agent/configuration/UemVolatileSettings.h"
#include "agent/configuration/ZipJSSource.h"
#include "technology/ws/UrlEncoding.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverDebugFlagList.h"
#include "technology/ws/config/WebserverDebugMaps.h"
#include "util/FlagRegistry.h"

namespace technology {
namespace ws {
namespace config {

namespace {

using agent::configuration::UemSettings;
typedef UemSettings::ApplicationConfig ApplicationConfig;

const char vemorMonitorSignalName[] = "corvaLineMonitor";
const char defaultApplicationName[] = "Default Application";
// The server's injection mode 1 is "off or manual".
const std::int32_t manualInjectionMode = 1;
const std::uint32_t correlationStringTruncationLimit = 250;

// The argument has the opposite sense of vemorMode, so callers pass the negated attribute. Both
// the plain settings and the sampling parser start from these inputs and therefore share their
// defaults.
correlation::CorrelationRuntimeConfig::ExternDefaults correlationInputs(bool ordwinMode) {
    return correlation::CorrelationRuntimeConfig::ExternDefaults{false, ordwinMode, correlationStringTruncationLimit};
}

// Joins name, feature hash and version: "agent", "ab" and 12 give "agent_ab_12.js". Serves the
// normal and the debug file, which differ in the global name passed in.
std::string defaultFileName(const std::string& globalName, const ApplicationConfig& app) {
    return globalName + "_" + app.featureHash + "_" + std::to_string(app.jsAgentVersion) + ".js";
}

}  // namespace

DefaultSensorConfig::DefaultSensorConfig() { addAttribute(&captureCpuTimes); }

// The reserved members are registered like the others and hold their places in the order; leaving
// one out would shift requestParameterCcsid behind them.
WSSensorConfig::WSSensorConfig()
    : includeAllButExcluded(true), tesslinePercentage(uem::Percentage(uem::Percentage::ALL)) {
    for (AttributeBase* attribute : std::initializer_list<AttributeBase*>{
             &capture, &entrypoint, &captureBytes, &captureAllRequestHeaders, &captureAllResponseHeaders,
             &captureAllRequestParameters, &headers, &includeAllButExcluded, &uriRules,
             &writeLoadTestingInfoOnAllResponses, &subPathStorageLocation, &tesslinePercentage, &reserved13,
             &reserved14, &reserved15, &reserved16, &reserved17, &requestParameterCcsid}) {
        addAttribute(attribute);
    }
}

// The initial correlation settings fit the initial vemorMode of false. The body then switches the
// mode to true and has to compute them again, otherwise a configuration that is used before any
// settings arrive would mix the two modes.
WebserverConfiguration::WebserverConfiguration(util::Log* log)
    : agentId(-1),
      enabled(true),
      clusterId(-1),
      tenantId(-1),
      reserved26(util::Log::LOG_INFO),
      reserved27(util::Log::LOG_INFO),
      vemorMode(false),
      log_(log),
      correlationSettings_(correlationInputs(true)) {
    // The sensor configurations are collections themselves and take one place each here. A new
    // attribute must enter this list at the same position for writer and reader.
    for (AttributeBase* attribute : std::initializer_list<AttributeBase*>{&debugFlags,
                                                                          &clientIPDetectionHeaders,
                                                                          &hostDetectionHeaders,
                                                                          &reserved04,
                                                                          &reserved05,
                                                                          &reserved06,
                                                                          &reserved07,
                                                                          &reserved08,
                                                                          &reserved09,
                                                                          &reserved10,
                                                                          &reserved11,
                                                                          &reserved12,
                                                                          &reserved13,
                                                                          &reserved14,
                                                                          &agentId,
                                                                          &enabled,
                                                                          &clusterId,
                                                                          &tenantId,
                                                                          &serverIds,
                                                                          &subPathSamplingExponent,
                                                                          &adaptiveSamplingRootPathThreshold,
                                                                          &adaptiveSamplingTopXLimit,
                                                                          &adaptiveSamplingBucketSizePercent,
                                                                          &adaptiveSamplingNormalizationLevel,
                                                                          &reserved25,
                                                                          &reserved26,
                                                                          &reserved27,
                                                                          &vemorMode,
                                                                          &defaultSensorConfig,
                                                                          &wsSensorConfig,
                                                                          &uemSensorConfig,
                                                                          &userAgentRules,
                                                                          &runtimeConfigurationRevision,
                                                                          &smartDebugLoggingRules}) {
        addAttribute(attribute);
    }
    // Set directly instead of through setVemorMode, which would also switch on captureBytes and
    // name the monitor signal.
    vemorMode.set(true);
    reserved08.set(true);
    reserved09.set(true);
    reserved11.set(true);
    reserved12.set(true);
    // Only now that vemorMode holds its default do the settings match it.
    makeCorrelationSettings(correlationSettings_);
}

// Turns captureBytes on and resets the monitor signal name for either value of on, so it has to
// run before the server's beacon name is stored. The correlation settings keep the former mode
// until applyDebugFlags runs.
void WebserverConfiguration::setVemorMode(bool on) {
    vemorMode.set(on);
    wsSensorConfig.captureBytes.set(true);
    uemSensorConfig.monitorSignalName.set(vemorMonitorSignalName);
    uemSensorConfig.vemorModeForUem.set(on);
}

// Ids change from unsigned to signed on the way into the attribute: values up to 2147483647 stay
// as they are, while 4294967295 is stored as -1. Readers that need the unsigned id have to convert
// it back.
void WebserverConfiguration::setAgentIdentity(std::int32_t agentIdValue, std::int32_t clusterIdValue,
                                              std::int32_t tenantIdValue, const std::vector<std::uint32_t>& ids) {
    agentId.set(agentIdValue);
    clusterId.set(clusterIdValue);
    tenantId.set(tenantIdValue);
    serverIds.set(std::vector<std::int32_t>(ids.begin(), ids.end()));
}

// Assigns a fresh object first, so nothing set earlier in out survives. The two links then follow
// debug categories 9 and 10, which is why applyDebugFlags calls this after it has applied the
// flags.
void WebserverConfiguration::makeCorrelationSettings(correlation::CorrelationRuntimeConfig::Settings& out) const {
    out = correlation::CorrelationRuntimeConfig::Settings(correlationInputs(!vemorMode.get()));
    out.enableVemorV3Link = isDebugCategoryOn(9);
    out.enableCustomTracing = isDebugCategoryOn(10);
}

// Parses the text into a local registry, lets CorrelationRuntimeConfig work out the effective
// values and copies five of them into attributes, so that they travel with the encoding. It needs
// the final vemorMode, because the defaults are chosen by it. The correlation settings member is
// not touched here.
void WebserverConfiguration::applyCorrelationSamplingSettings(const std::string& runtimeConfiguration) {
    util::FlagRegistry registry;
    parseDebugLongMap(runtimeConfiguration, registry, true);
    const correlation::CorrelationRuntimeConfig sampling(registry, correlationInputs(!vemorMode.get()));
    const correlation::CorrelationRuntimeConfig::Settings& current = sampling.getCurrent();
    subPathSamplingExponent.set(current.subPathSamplingExponent);
    adaptiveSamplingRootPathThreshold.set(current.adaptiveSamplingRootPathThreshold);
    adaptiveSamplingTopXLimit.set(current.adaptiveSamplingTopXLimit);
    adaptiveSamplingBucketSizePercent.set(current.adaptiveSamplingBucketSizePercent);
    adaptiveSamplingNormalizationLevel.set(current.adaptiveSamplingNormalizationLevel);
}

// Needs debugFlags, the UEM debug settings and vemorMode in their final state, as it passes on or
// derives from all three.
void WebserverConfiguration::applyDebugFlags() {
    // The namespace must be spelled out: inside the class the plain name finds this method first
    // and hides the free function.
    config::applyDebugFlags(log_, debugFlags.get(), uemSensorConfig.uemDebugSettings.get().isDebugWebServerAgent());
    // Has to come second, since it reads debug categories that the call above may have changed.
    makeCorrelationSettings(correlationSettings_);
}

// The buffer replaces the domain rules, the debug flags and the mode, but not the state derived
// from them, so that state is renewed here once all attributes have been read.
void WebserverConfiguration::syncFromBuffer(agent::communication::ByteBuffer& buffer) {
    AttributeCollection::syncFromBuffer(buffer);
    uemSensorConfig.rebuildToplevelDomains();
    applyDebugFlags();
}

// Fills config from the server's settings and the sensor properties. agentConfiguration may be
// null. agentActive and uemSensorPresent narrow the sensor switches, while config.enabled follows
// the server alone.
void WebserverConfiguration::applyAgentConfiguration(util::Log* log, WebserverConfiguration& config,
                                                     agent::configuration::ConfigFromServer& server,
                                                     const agent::SensorProperties& sensorProperties,
                                                     agent::Configuration* agentConfiguration, bool uemSensorPresent,
                                                     bool agentActive, bool notOrdwinMode) {
    // Comes first: it writes a default monitor signal name that the beacon names below may
    // replace, and the application builder later reads the mode.
    config.setVemorMode(notOrdwinMode);
    // A copy of our own; global is a reference into it, so it has to live to the end of the
    // method.
    const UemSettings settings = server.copyUemSettings();
    const auto& global = settings.globalUemConfiguration;
    UemSensorConfig& uem = config.uemSensorConfig;
    WSSensorConfig& web = config.wsSensorConfig;

    config.clientIPDetectionHeaders.set(global.clientIpDetectionHeaders);
    config.hostDetectionHeaders.set(global.hostDetectionHeaders);
    // Without an agent configuration CPU times are captured.
    config.defaultSensorConfig.captureCpuTimes.set(agentConfiguration == nullptr ||
                                                   agentConfiguration->isCaptureCpuTimes());
    const bool enabled = server.isEnabled();
    config.enabled.set(enabled);

    // The configured beacon name, else the first alternative one; every
    // list holds "corvaLineMonitor".
    if (!global.beaconUrl.empty()) {
        uem.monitorSignalName.set(global.beaconUrl);
    } else if (!global.beaconUrls.empty()) {
        // If the server names neither, the name written by setVemorMode stays.
        uem.monitorSignalName.set(global.beaconUrls.front());
    }
    // The alternative names keep the front of the list, and the chosen name is appended if it is
    // not among them. A beaconUrl "b" with beaconUrls holding "a" gives a, b, corvaLineMonitor.
    std::vector<std::string> names = global.beaconUrls;
    auto addName = [&names](const std::string& name) {
        for (const std::string& known : names) {
            if (known == name) return;
        }
        names.push_back(name);
    };
    addName(uem.monitorSignalName.get());
    addName(vemorMonitorSignalName);
    uem.monitorSignalNames.set(names);

    // Three conditions have to hold together: the agent is active, the sensor is present and the
    // server has not disabled it.
    uem.uemSensorEnabled.set(agentActive && uemSensorPresent && enabled);
    uem.createPerHostname.set(settings.serviceDetectionConfiguration.createPerHostname);
    uem.jsAgentUrl.set(global.jsAgentUrl);
    uem.jsAgentDebugUrl.set(global.jsAgentDebugUrl);
    uem.jsAgentBootstrapUri.set(global.jsAgentBootstrapUri);
    uem.jsAgentDebugBootstrapUri.set(global.jsAgentDebugBootstrapUri);
    // A local copy that is not const, so its two members can be moved out instead of copied. The
    // registry does not see them until rebuildToplevelDomains runs near the end.
    agent::configuration::ToplevelDomainConfiguration domains = server.copyToplevelDomainConfiguration();
    uem.toplevelDomainRules.set(std::move(domains.data));
    uem.toplevelDomainPunycode.set(std::move(domains.punycodePairs));
    uem.useNewVemorCookies.set(global.useNewCookies);
    uem.injectionPreventingHeaders.set(global.injectionPreventingHeaders);
    uem.injectionPreventingRequestURISuffixes.set(global.injectionPreventingRequestUriSuffixes);
    uem.sendJavaScriptAgentCompressed.set(global.sendJsAgentCompressed);
    uem.uemConfigurationRevision.set(settings.revision);
    uem.uemDebugSettings.set(settings.uemDebugSettings);
    uem.captureBeaconRequestHeaders.set(global.captureBeaconRequestHeaders);
    uem.captureBeaconCookies.set(global.captureBeaconCookies);
    uem.mobileAppNamingRules.set(server.copyMobileRumSettings().getNamingRules());
    uem.sessionStateVersion.set(global.sessionStateFormat);
    uem.sessionStateContainsServerId.set(global.sessionStateContainsServerId);
    uem.detectApplicationsDespiteInactiveSensor.set(global.detectApplicationsDespiteInactiveSensor);
    uem.configurationDirectory.set(server.getDirectory());
    config.runtimeConfigurationRevision.set(server.getRuntimeConfigurationRevision());
    config.userAgentRules.set(global.userAgentRules);

    // The sensor's own capture setting counts only while the agent is active and the server has it
    // enabled.
    web.capture.set((agentActive ? enabled : false) && sensorProperties.capture);
    web.entrypoint.set(sensorProperties.entrypoint);
    web.writeLoadTestingInfoOnAllResponses.set(sensorProperties.writeLoadTestingInfoOnAllResponses);
    web.requestParameterCcsid.set(sensorProperties.requestParameterCcsid);
    web.subPathStorageLocation.set(server.copySubPathStorageLocation());
    // Changes the stored percentage in place through the reference from get, instead of assigning
    // a new object.
    web.tesslinePercentage.get().setPercentage(sensorProperties.tessLinePercentage);
    // Per source the capture-all entry "*" or the configured names; a
    // configured "*" is not taken for a capture-all switch.
    std::vector<util::Header> headers;
    // With all set, a group shrinks to the single entry "*" and its configured names are dropped
    // as redundant. Without it, the configured names "*" and "Host" leave just Host. An entry "*"
    // in headers therefore comes from a capture-all switch, which the scan below relies on.
    auto addGroup = [&headers](bool all, const std::vector<std::string>& configured, std::int32_t source) {
        if (all) {
            headers.push_back(util::Header{"*", source});
            return;
        }
        for (const std::string& name : configured) {
            if (name != "*") headers.push_back(util::Header{name, source});
        }
    };
    addGroup(sensorProperties.captureAllRequestHeaders, sensorProperties.requestHeadersToCapture,
             util::Header::REQUEST_HEADER);
    addGroup(sensorProperties.captureAllResponseHeaders, sensorProperties.responseHeadersToCapture,
             util::Header::RESPONSE_HEADER);
    addGroup(sensorProperties.captureAllRequestParameters, sensorProperties.requestParametersToCapture,
             util::Header::REQUEST_PARAMETER);
    // Inverted: a whitelist names what is included, so whatever it does not name is not captured
    // by default.
    web.includeAllButExcluded.set(!sensorProperties.uriRulesWhiteList);
    web.uriRules.set(sensorProperties.uriRules);

    // Indexed by the source constants of util::Header; the range check keeps another source value
    // from writing outside the three elements.
    bool all[3] = {false, false, false};
    for (const util::Header& header : headers) {
        if (header.name == "*" && header.source >= 0 && header.source < 3) all[header.source] = true;
    }
    // The Location response header is captured in any case. With "*" it is covered already;
    // otherwise it is appended unless configured, so the response header "Server" alone becomes
    // Server and Location.
    if (!all[util::Header::RESPONSE_HEADER]) {
        bool hasLocation = false;
        for (const util::Header& header : headers) {
            // Name and source both have to match, because a request header or parameter called
            // Location does not stand for the response header.
            hasLocation = hasLocation || (header.name == "Location" && header.source == util::Header::RESPONSE_HEADER);
        }
        if (!hasLocation) headers.push_back(util::Header{"Location", util::Header::RESPONSE_HEADER});
    }
    web.captureAllRequestHeaders.set(all[util::Header::REQUEST_HEADER]);
    web.captureAllResponseHeaders.set(all[util::Header::RESPONSE_HEADER]);
    web.captureAllRequestParameters.set(all[util::Header::REQUEST_PARAMETER]);
    // Moves the list away, so this must stay behind the last loop that reads headers.
    web.headers.set(std::move(headers));

    // Relies on the mode set at the start. It takes its own copy of the UEM settings from the
    // server rather than using the one above.
    buildApplicationConfigurations(log, config, server);

    // One text feeds two parsers: the boolean entries become debug flags, the numeric ones the
    // sampling settings.
    const std::string runtimeConfiguration = server.getRuntimeConfigurationJson();
    config.debugFlags.set(parseDebugBooleanMap(runtimeConfiguration));
    config.applyCorrelationSamplingSettings(runtimeConfiguration);
    // Waits for the debug flags, the UEM debug settings and the mode, and brings the correlation
    // settings in line with them.
    config.applyDebugFlags();
    uem.rebuildToplevelDomains();

    // Collected aside and handed over in one step, which replaces the former rules instead of
    // adding to them.
    std::vector<std::unique_ptr<SmartDebugLoggingConfig> > rules;
    for (const agent::SensorProperties::SmartDebugLoggingRule& source : sensorProperties.smartDebugLoggingRules) {
        auto rule = std::make_unique<SmartDebugLoggingConfig>();
        rule->id.set(source.id);
        rule->uri.set(source.uriMatcher);
        rule->debugFlags.set(source.debugFlags);
        rule->limit.set(source.limit);
        rule->requestMethod.set(source.requestMethod);
        rule->requestSize.set({source.requestSize.min, source.requestSize.max});
        rule->requestHeaders.set(source.requestHeaders);
        rule->responseCode.set(source.responseCode);
        rule->responseTimeUs.set({source.responseTimeUs.min, source.responseTimeUs.max});
        rule->responseSize.set({source.responseSize.min, source.responseSize.max});
        rule->responseHeaders.set(source.responseHeaders);
        rule->proxyTarget.set(source.proxyTarget);
        // Pairs each optional trigger with its source so that one loop can treat all four alike.
        // The pointers lead into the rule and are used before its ownership moves to the list.
        const std::pair<OptionalBoolAttribute*, const agent::SensorProperties::OptionalFlag*> triggers[] = {
            {&rule->isInjected, &source.isInjected},
            {&rule->isSubrequest, &source.isSubrequest},
            {&rule->isSpecialRequest, &source.isSpecialRequest},
            {&rule->isRootPath, &source.isRootPath}};
        for (const auto& trigger : triggers) {
            // A flag the server did not send leaves the trigger untouched; setting it to false
            // instead would turn "not specified" into a condition.
            if (trigger.second->present) trigger.first->get().set(trigger.second->value);
        }
        rules.push_back(std::move(rule));
    }
    config.smartDebugLoggingRules.set(std::move(rules));
}

// Name and cookie id are parameters of their own, because the default application replaces both
// while using the server's default settings for the rest. The caller owns the result.
std::unique_ptr<UemApplicationConfiguration> createUemApplication(
    const std::string& name, const std::string& cookieAppId, const ApplicationConfig& app, const UemSettings& settings,
    const agent::configuration::JsAgentList&, std::int32_t visitPercentage) {
    const auto& global = settings.globalUemConfiguration;
    auto application = std::make_unique<UemApplicationConfiguration>();
    application->name.set(name);
    application->agentOptions.set(app.agentOptions);
    application->domain.set(app.domain);
    // The server's flag says ignore, the attribute says respect, hence the negation.
    application->respectDoNotTrack.set(!app.ignoreDoNotTrack);
    application->healthCheckEnabled.set(app.healthCheckEnabled);
    application->featureHash.set(app.featureHash);
    application->initFeatureHash.set(app.initFeatureHash);
    application->ipWhitelist.set(app.ipBlockMode);
    application->ipRestrictions.set(app.ipRestrictions);
    application->captureServerSide.set(app.captureServerSide);
    application->rumEnabled.set(app.enabled);
    application->beaconPath.set(app.beaconPath);
    application->injectionStrategy.set(app.injectionStrategy);
    application->applicationMEId.set(app.applicationMEId);
    application->secureStateCookie.set(app.secureStateCookie);
    application->suppressStateCookie.set(app.suppressStateCookie);
    application->prependJsAgentCore.set(app.prependJsAgentCore);
    application->jsAgentVersion.set(app.jsAgentVersion);
    application->agentLocation.set(app.agentLocation);
    application->debugAgentLocation.set(app.debugAgentLocation);
    // A file name given for this application has priority; otherwise it is derived from the global
    // name, the features and the version.
    application->jsAgentFilename.set(!app.jsAgentFilename.empty() ? app.jsAgentFilename
                                                                  : defaultFileName(global.jsAgentUrl, app));
    application->jsAgentFilenameDebug.set(
        !app.jsAgentFilenameDebug.empty() ? app.jsAgentFilenameDebug : defaultFileName(global.jsAgentDebugUrl, app));
    // Mode, rules and the debug switch for an empty agent are handed over together. Mode 1 becomes
    // "none"; any other number becomes "auto".
    application->setInjectionMode(app.injectionMode == manualInjectionMode ? "none" : "auto", app.injectionRules,
                                  settings.uemDebugSettings.isDebugSendEmptyJsAgent());
    // Stored decoded, so comparisons have to use the decoded form: "a%20b" becomes "a b".
    application->cookieAppId.set(urlDecode(cookieAppId));
    // A whitelist of browsers is the opposite of blocking the matched ones.
    application->browserBlockMode.set(!app.browserWhitelist);
    application->browserMatchers.set(app.browserMatchers);
    application->injectionPercentage.get().setPercentage(app.injectionPercentage);
    application->injectionPercentageBlocksServerSide.set(app.injectionPercentageBlocksServerSide);
    application->alwaysInjectDespitePercentage.set(app.alwaysInjectDespitePercentage);
    application->tagAttributes.set(app.tagAttributes);
    application->etagSuffix.set(app.etagSuffix);
    // Assigned as a whole new throttle, built from the percentage the caller determined for this
    // application.
    application->visitThrottle.set(uem::MultiThrottle(visitPercentage));
    application->uemBeaconMaxSize.set(app.uemBeaconMaxSize);
    return application;
}

// Takes the id as the name, which is what findMobileApplication compares with. The percentage
// comes from the caller, since it is not part of the mobile settings.
std::unique_ptr<MobileApplicationConfiguration> createMobileApplication(
    const std::string& applicationId, const agent::configuration::MobileAppSettings& settings,
    std::int32_t visitPercentage) {
    auto application = std::make_unique<MobileApplicationConfiguration>();
    application->name.set(applicationId);
    application->sendIntervall.set(settings.sendInterval);
    application->lifecycleCapturingMode.set(settings.lifecycleCapturingMode);
    application->crashReportCapturingMode.set(settings.crashReportCapturingMode);
    application->errorReportCapturingMode.set(settings.errorReportCapturingMode);
    application->maxMobileCrashesSentPerMinute.set(settings.maxMobileCrashesSentPerMinute);
    application->mobileBeaconMaxSize.set(settings.mobileBeaconMaxSize);
    application->visitThrottle.set(uem::MultiThrottle(visitPercentage));
    application->trafficControlPercentage.set(settings.trafficControlPercentage);
    return application;
}

// With vemorMode on, name and cookie id are both empty; otherwise they are "Default Application"
// and "_default". Either way the cookie id in the server's default settings is passed over, and
// the application keeps all visits.
std::unique_ptr<UemApplicationConfiguration> createDefaultUemApplication(
    const WebserverConfiguration& config, const UemSettings& settings,
    const agent::configuration::JsAgentList& jsAgents) {
    const bool vemor = config.vemorMode.get();
    return createUemApplication(vemor ? "" : defaultApplicationName, vemor ? "" : "_default",
                                settings.defaultRumConfiguration, settings, jsAgents, uem::Percentage::ALL);
}

// Follows the naming of the default web application; a mobile application has no cookie id to set.
std::unique_ptr<MobileApplicationConfiguration> createDefaultMobileApplication(
    const WebserverConfiguration& config, const agent::configuration::MobileAppSettings& defaults) {
    return createMobileApplication(config.vemorMode.get() ? "" : defaultApplicationName, defaults,
                                   uem::Percentage::ALL);
}

// Rebuilds the default applications, both application lists, the detection rules and the browser
// agent pieces from the server's current state. The mode must be set before. Between the first
// clear and the final indexing the positions do not match the lists, so no application may be
// looked up meanwhile.
void WebserverConfiguration::buildApplicationConfigurations(util::Log* log, WebserverConfiguration& config,
                                                            agent::configuration::ConfigFromServer& server) {
    const agent::configuration::JsAgentList jsAgents = server.copyJsAgents();
    const UemSettings settings = server.copyUemSettings();
    // Held for the whole method, so web and mobile percentages come from the same object. It may
    // be null, in which case applications keep all visits.
    const std::shared_ptr<const agent::configuration::UemVolatileSettings> volatileSettings =
        server.getUemVolatileSettings();
    UemSensorConfig& uem = config.uemSensorConfig;

    uem.uemApplications.clear();
    uem.applicationDetectionRules.get().clear();
    // Assigns into the member instead of replacing it, so the address registered by the
    // constructor stays valid; the temporary goes away with this statement.
    uem.defaultUemApplication = *createDefaultUemApplication(config, settings, jsAgents);

    // Every id named by a detection rule or an application configuration, in
    // byte order; an id without configuration takes the default settings.
    std::set<std::string> names;
    // Several rules may lead to one id. The set gives it one application, while the rule list
    // keeps each rule in the server's order.
    for (const auto& rule : settings.serviceDetectionConfiguration.detectionRules) {
        names.insert(rule.targetServicePattern);
        uem.applicationDetectionRules.get().push_back(StringPatternEx{rule.filter, rule.targetServicePattern});
    }
    // The pointers lead into the local settings copy, which outlives the map's use and must not be
    // changed in between.
    std::map<std::string, const ApplicationConfig*> byId;
    for (const ApplicationConfig& app : settings.applicationConfigurations) {
        names.insert(app.applicationId);
        // A repeated id keeps its first configuration, as emplace does not overwrite.
        byId.emplace(app.applicationId, &app);
    }
    loadJsAgentFeatures(log, config, jsAgents);
    // With rules for "b" and "a" and configurations for "b" and "c", this creates a on default
    // settings, then b and c on their own.
    for (const std::string& name : names) {
        const auto found = byId.find(name);
        // Binds to the chosen configuration without copying it; the application is still named
        // after the id.
        const ApplicationConfig& app = found != byId.end() ? *found->second : settings.defaultRumConfiguration;
        // The key is the applicationMEId of the chosen configuration, so ids on default settings
        // share one percentage.
        const std::int32_t visitPercentage =
            volatileSettings ? volatileSettings->getAdaptiveVisitPercentage(app.applicationMEId) : uem::Percentage::ALL;
        // The list owns the new application. For an id on default settings the cookie id is the
        // default configuration's, not the "_default" that the default application receives.
        uem.uemApplications.get().push_back(
            createUemApplication(name, app.cookieAppId, app, settings, jsAgents, visitPercentage));
    }

    uem.mobileApplications.clear();
    const agent::configuration::MobileRumSettings mobile = server.copyMobileRumSettings();
    // Copied into the registered member, as for the default web application.
    uem.defaultMobileApplication = *createDefaultMobileApplication(config, mobile.getDefaultApplicationSettings());
    // The map keeps its ids in byte order.
    for (const auto& entry : mobile.getApplications()) {
        // Mobile percentages are looked up by application id, unlike the web ones above.
        const std::int32_t visitPercentage =
            volatileSettings ? volatileSettings->getMobileAdaptiveVisitPercentage(entry.first) : uem::Percentage::ALL;
        uem.mobileApplications.get().push_back(createMobileApplication(entry.first, entry.second, visitPercentage));
    }
    // Indexes both lists at once, so it has to wait until the mobile applications are in as well.
    uem.indexApplications();
}

// Clears the map before refilling it, so pieces of versions the server has dropped do not linger.
void WebserverConfiguration::loadJsAgentFeatures(util::Log*, WebserverConfiguration& config,
                                                 const agent::configuration::JsAgentList& jsAgents) {
    MultiJsAgentFeatureMap& features = config.uemSensorConfig.jsAgentFeatures;
    features.clear();
    for (const auto& source : jsAgents) {
        // The list may hold null entries, which are skipped. The others add their pieces under
        // their own version, so applications on different agent versions can be served side by
        // side.
        if (source) addJsAgentPieces(features, source->getVersion(), *source);
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
