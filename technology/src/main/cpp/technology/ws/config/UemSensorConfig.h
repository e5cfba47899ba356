// The real-user monitoring part of the webserver configuration: the default
// and configured web and mobile applications, how applications are detected,
// the browser agent's names and URIs, and the global UEM switches. An
// attribute collection registered inside the webserver configuration (the
// order below is the shared encoding); built on one thread, then read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <boost/noncopyable.hpp>

#include "agent/configuration/SessionStateFormat.h"
#include "technology/ws/config/ApplicationConfigurationListAttribute.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/JsAgentFeatureMap.h"
#include "technology/ws/config/MobileApplicationConfiguration.h"
#include "technology/ws/config/PatternAttributes.h"
#include "technology/ws/config/PlainAttributes.h"
#include "technology/ws/config/SamplingAttributes.h"
#include "technology/ws/config/StringStringMapAttribute.h"
#include "technology/ws/config/ToplevelDomainRegistry.h"
#include "technology/ws/config/UemApplicationConfiguration.h"
#include "uem/JsAgentCache.h"

namespace technology {
namespace ws {
namespace config {

class UemSensorConfig : public AttributeCollection, private boost::noncopyable {
public:
    // Designates the default application instead of a list position.
    static constexpr std::int32_t defaultApplicationIndex = 999;

    UemSensorConfig();
    ~UemSensorConfig() override = default;

    UemApplicationConfiguration defaultUemApplication;
    MobileApplicationConfiguration defaultMobileApplication;
    BoolAttribute uemSensorEnabled;
    UEMDebugSettingsAttribute uemDebugSettings;
    // Automatic application detection by host name.
    BoolAttribute createPerHostname;
    ApplicationConfigurationListAttribute<UemApplicationConfiguration> uemApplications;
    ApplicationConfigurationListAttribute<MobileApplicationConfiguration> mobileApplications;
    // Text patterns and the application each selects.
    StringPatternListAttribute applicationDetectionRules;
    BoolAttribute sendJavaScriptAgentCompressed;
    StringAttribute monitorSignalName;
    StringListAttribute monitorSignalNames;
    // File names of the browser agent; see getJsAgentFileName.
    StringAttribute jsAgentUrl;
    StringAttribute jsAgentDebugUrl;
    // The server's public-suffix rules, loaded into toplevelDomains.
    StringAttribute toplevelDomainRules;
    BoolAttribute useNewVemorCookies;
    BoolAttribute vemorModeForUem;
    StringListAttribute injectionPreventingHeaders;
    StringListAttribute injectionPreventingRequestURISuffixes;
    LongAttribute uemConfigurationRevision;
    StringAttribute jsAgentBootstrapUri;
    StringAttribute jsAgentDebugBootstrapUri;
    StringListAttribute captureBeaconRequestHeaders;
    StringListAttribute captureBeaconCookies;
    MobileNamingRuleListAttribute mobileAppNamingRules;
    EnumAttribute<agent::configuration::SessionStateFormat::Enum> sessionStateVersion;
    // Where the server's configuration files lie; "jsagent-<version>.zip"
    // archives are read from there for versions without pieces.
    StringAttribute configurationDirectory;
    BoolAttribute sessionStateContainsServerId;
    BoolAttribute detectApplicationsDespiteInactiveSensor;

    // Not encoded: each process builds them itself.
    // Browser agent pieces the server sent, by version.
    MultiJsAgentFeatureMap jsAgentFeatures;
    // The punycode forms of the public-suffix rules.
    StringStringMapAttribute toplevelDomainPunycode;
    ToplevelDomainRegistry toplevelDomains;
    // Assembled agent code; requests fill it through their shared,
    // otherwise read-only configuration.
    mutable uem::JsAgentCache jsAgentCache;

    const UemApplicationConfiguration& getDefaultUemApplication() const { return defaultUemApplication; }
    const MobileApplicationConfiguration& getDefaultMobileApplication() const { return defaultMobileApplication; }
    std::int32_t getDefaultUemApplicationIndex() const { return defaultApplicationIndex; }
    std::int32_t getDefaultMobileApplicationIndex() const { return defaultApplicationIndex; }

    // Loads toplevelDomains from toplevelDomainRules and toplevelDomainPunycode.
    void rebuildToplevelDomains();
    // Indexes the application lists by id once they are complete, so that a
    // request finds its application without scanning them.
    void indexApplications();
    // The position of the first application with the id; npos when none.
    std::size_t findUemApplication(const std::string& applicationId) const;
    std::size_t findMobileApplication(const std::string& applicationId) const;
    // The application at a position of the lists; requires a valid position.
    const UemApplicationConfiguration& getUemApplication(std::size_t position) const {
        return *uemApplications.get()[position];
    }
    const MobileApplicationConfiguration& getMobileApplication(std::size_t position) const {
        return *mobileApplications.get()[position];
    }

    // Reads every attribute, then rebuilds what is not encoded from them.
    void syncFromBuffer(agent::communication::ByteBuffer& buffer) override;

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
