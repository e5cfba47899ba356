// The agent-wide webserver and UEM configuration: which requests are traced
// and what they capture, the real-user monitoring settings with their
// applications, the agent's identity, a few correlation sampling numbers, the
// smart debug logging rules and the webserver debug flags. An attribute
// collection: the registration order below is the encoding other processes
// of the cluster read it with. The Node agent builds a new one whenever its
// sources change and installs it as a shared pointer; from then on it is
// read-only and requests read it without locks, each keeping the one it
// started with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "agent/configuration/JsAgentList.h"
#include "agent/configuration/MobileAppSettings.h"
#include "agent/configuration/UemSettings.h"
#include "correlation/CorrelationRuntimeConfig.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/PatternAttributes.h"
#include "technology/ws/config/PlainAttributes.h"
#include "technology/ws/config/SamplingAttributes.h"
#include "technology/ws/config/SmartDebugLoggingListAttribute.h"
#include "technology/ws/config/UemSensorConfig.h"
#include "util/Log.h"

class JSONValue;

namespace agent {
class Configuration;
struct SensorProperties;
namespace configuration {
class ConfigFromServer;
}
}  // namespace agent

namespace technology {
namespace ws {
namespace config {

class DefaultSensorConfig : public AttributeCollection, private boost::noncopyable {
public:
    DefaultSensorConfig();

    BoolAttribute captureCpuTimes;
};

// What the web-request sensor traces and captures.
class WSSensorConfig : public AttributeCollection, private boost::noncopyable {
public:
    WSSensorConfig();

    BoolAttribute capture;
    // Traces may start here.
    BoolAttribute entrypoint;
    BoolAttribute captureBytes;
    BoolAttribute captureAllRequestHeaders;
    BoolAttribute captureAllResponseHeaders;
    BoolAttribute captureAllRequestParameters;
    // Source 0 request header, 1 response header, 2 request parameter; the
    // name "*" captures all of its source.
    HeaderListAttribute headers;
    // True: every URI is traced except those matching uriRules.
    BoolAttribute includeAllButExcluded;
    UrlPatternListAttribute uriRules;
    BoolAttribute writeLoadTestingInfoOnAllResponses;
    StringAttribute subPathStorageLocation;
    PercentageAttribute tesslinePercentage;
    // Kept in the encoding; this agent has no use for them.
    IntAttribute reserved13;
    IntAttribute reserved14;
    IntAttribute reserved15;
    IntAttribute reserved16;
    IntAttribute reserved17;
    // Code page of request parameters.
    EnumAttribute<unsigned short> requestParameterCcsid;
};

class WebserverConfiguration : public AttributeCollection, private boost::noncopyable {
public:
    // The log is not owned and may be null.
    explicit WebserverConfiguration(util::Log* log = nullptr);
    ~WebserverConfiguration() override = default;

    // "name=value" texts of webserver debug flags (see applyDebugFlags).
    StringListAttribute debugFlags;
    // Request headers that carry the client address and the host name.
    StringListAttribute clientIPDetectionHeaders;
    StringListAttribute hostDetectionHeaders;
    // Kept in the encoding; this agent has no use for them.
    BoolAttribute reserved04;
    BoolAttribute reserved05;
    StringListAttribute reserved06;
    StringListAttribute reserved07;
    BoolAttribute reserved08;
    BoolAttribute reserved09;
    BoolAttribute reserved10;
    BoolAttribute reserved11;
    BoolAttribute reserved12;
    BoolAttribute reserved13;
    BoolAttribute reserved14;
    IntAttribute agentId;
    // The server's switch of the agent.
    BoolAttribute enabled;
    IntAttribute clusterId;
    IntAttribute tenantId;
    IntListAttribute serverIds;
    IntAttribute subPathSamplingExponent;
    IntAttribute adaptiveSamplingRootPathThreshold;
    IntAttribute adaptiveSamplingTopXLimit;
    IntAttribute adaptiveSamplingBucketSizePercent;
    IntAttribute adaptiveSamplingNormalizationLevel;
    BoolAttribute reserved25;
    EnumAttribute<util::Log::eLogLevel> reserved26;
    EnumAttribute<util::Log::eLogLevel> reserved27;
    // Off in the classic-product mode, which uses the classic header names.
    BoolAttribute vemorMode;
    DefaultSensorConfig defaultSensorConfig;
    WSSensorConfig wsSensorConfig;
    UemSensorConfig uemSensorConfig;
    UserAgentRuleListAttribute userAgentRules;
    LongAttribute runtimeConfigurationRevision;
    SmartDebugLoggingListAttribute smartDebugLoggingRules;

    // Fills a freshly made configuration from every source, in a fixed
    // order; failures of the sources throw and leave the configuration half
    // filled (the caller drops it). agentConfiguration may be null.
    static void applyAgentConfiguration(util::Log* log, WebserverConfiguration& config,
                                        agent::configuration::ConfigFromServer& server,
                                        const agent::SensorProperties& sensorProperties,
                                        agent::Configuration* agentConfiguration, bool uemSensorPresent,
                                        bool agentActive, bool notOrdwinMode);
    // The default applications, one application per configured or detected
    // application id, and the browser agent pieces of every loaded version.
    static void buildApplicationConfigurations(util::Log* log, WebserverConfiguration& config,
                                               agent::configuration::ConfigFromServer& server);
    // The pieces of every archive of the list, by version (minified ones
    // plain, debug ones compressed).
    static void loadJsAgentFeatures(util::Log* log, WebserverConfiguration& config,
                                    const agent::configuration::JsAgentList& jsAgents);

    void setVemorMode(bool on);
    void setAgentIdentity(std::int32_t agentId, std::int32_t clusterId, std::int32_t tenantId,
                          const std::vector<std::uint32_t>& serverIds);
    // The correlation sampling numbers from the runtime configuration's
    // "longMap" (the correlation defaults without entries).
    void applyCorrelationSamplingSettings(const std::string& runtimeConfiguration);
    // Applies debugFlags and the browser agent debug switch to the
    // process-wide debug categories, then rebuilds the correlation settings.
    void applyDebugFlags();
    // The correlation settings of the configuration's mode, with the two
    // link switches from the webserver debug categories 9 and 10.
    void makeCorrelationSettings(correlation::CorrelationRuntimeConfig::Settings& out) const;
    const correlation::CorrelationRuntimeConfig::Settings& getCorrelationSettings() const {
        return correlationSettings_;
    }

    // Reads every attribute, then loads the public-suffix rules and applies
    // the debug flags, so that every process gets the same switches.
    void syncFromBuffer(agent::communication::ByteBuffer& buffer) override;

    // Writes the configuration to the log when the "debugDumpConfigNative"
    // category is on.
    void logConfiguration(util::Log* log) const;

    const UemApplicationConfiguration& getDefaultUemApplication() const {
        return uemSensorConfig.getDefaultUemApplication();
    }
    std::int32_t getDefaultUemApplicationIndex() const { return uemSensorConfig.getDefaultUemApplicationIndex(); }
    const MobileApplicationConfiguration& getDefaultMobileApplication() const {
        return uemSensorConfig.getDefaultMobileApplication();
    }
    std::int32_t getDefaultMobileApplicationIndex() const { return uemSensorConfig.getDefaultMobileApplicationIndex(); }

private:
    util::Log* log_;
    correlation::CorrelationRuntimeConfig::Settings correlationSettings_;
};

// A new application from one application configuration of the server's UEM
// settings; its cookie id is form-decoded.
std::unique_ptr<UemApplicationConfiguration> createUemApplication(
    const std::string& name, const std::string& cookieAppId,
    const agent::configuration::UemSettings::ApplicationConfig& app, const agent::configuration::UemSettings& settings,
    const agent::configuration::JsAgentList& jsAgents, std::int32_t visitPercentage);
// The default application of the settings: no name and no cookie id, or in
// the classic-product mode "Default Application" and "_default".
std::unique_ptr<UemApplicationConfiguration> createDefaultUemApplication(
    const WebserverConfiguration& config, const agent::configuration::UemSettings& settings,
    const agent::configuration::JsAgentList& jsAgents);
std::unique_ptr<MobileApplicationConfiguration> createMobileApplication(
    const std::string& applicationId, const agent::configuration::MobileAppSettings& settings,
    std::int32_t visitPercentage);
std::unique_ptr<MobileApplicationConfiguration> createDefaultMobileApplication(
    const WebserverConfiguration& config, const agent::configuration::MobileAppSettings& defaults);

}  // namespace config
}  // namespace ws
}  // namespace technology
