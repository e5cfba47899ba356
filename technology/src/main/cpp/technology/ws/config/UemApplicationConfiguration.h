// The real-user monitoring settings of one web application: identity, how and
// where the browser agent is injected and served, cookie and capture switches.
// An attribute collection: the members are registered in the order below,
// which is the shared encoding. Built by the configuration update on one
// thread, then read-only: requests read the values (`get()`) without locks
// through the webserver configuration they started with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/PatternAttributes.h"
#include "technology/ws/config/PlainAttributes.h"
#include "technology/ws/config/SamplingAttributes.h"
#include "uem/InjectionRules.h"

namespace util {
class Log;
}

namespace technology {
namespace ws {
namespace config {

class UemApplicationConfiguration : public AttributeCollection {
public:
    static constexpr std::int32_t allVisits = uem::Percentage::ALL;
    static constexpr std::int64_t defaultBeaconMaxSize = 153600;

    // Every attribute with its default: injection mode "auto", all visits.
    UemApplicationConfiguration();
    // Copies every value; the copy registers its own members.
    UemApplicationConfiguration(const UemApplicationConfiguration&) = default;
    UemApplicationConfiguration& operator=(const UemApplicationConfiguration&) = default;
    ~UemApplicationConfiguration() override = default;

    LongAttribute jsAgentVersion;
    IpRangeListAttribute ipRestrictions;
    // True: the listed ranges are excluded from injection; false: only they
    // are included.
    BoolAttribute ipWhitelist;
    // True: the matched browsers are excluded; false: only they are included.
    BoolAttribute browserBlockMode;
    BrowserMatcherListAttribute browserMatchers;
    StringAttribute agentLocation;
    StringAttribute debugAgentLocation;
    StringAttribute jsAgentFilename;
    StringAttribute jsAgentFilenameDebug;
    StringAttribute agentOptions;
    StringAttribute domain;
    StringAttribute etagSuffix;
    StringAttribute name;
    // Form-decoded.
    StringAttribute cookieAppId;
    BoolAttribute respectDoNotTrack;
    BoolAttribute injectionPercentageBlocksServerSide;
    BoolAttribute alwaysInjectDespitePercentage;
    StringAttribute featureHash;
    StringAttribute initFeatureHash;
    // Kept in the encoding; this agent has no use for them.
    StringAttribute reserved20;
    StringAttribute reserved21;
    StringAttribute reserved22;
    // 0 external, 1 inline, 2 dual.
    IntAttribute injectionStrategy;
    // "auto", or "none" for manual injection.
    StringAttribute injectionMode;
    SpecificInjectionSettingsAttribute injectionRules;
    BoolAttribute captureServerSide;
    BoolAttribute rumEnabled;
    BoolAttribute healthCheckEnabled;
    StringAttribute beaconPath;
    StringAttribute applicationMEId;
    StringStringMapAttribute tagAttributes;
    BoolAttribute secureStateCookie;
    BoolAttribute sendEmptyJavaScriptAgent;
    BoolAttribute suppressStateCookie;
    BoolAttribute prependJsAgentCore;
    // The samplers draw for requests that only read the configuration, so
    // they stay mutable; their words are atomics.
    mutable PercentageAttribute injectionPercentage;
    // The server's adaptive visit percentage of the application.
    mutable MultiThrottleAttribute visitThrottle;
    LongAttribute uemBeaconMaxSize;

    void setInjectionMode(const std::string& mode, const uem::InjectionRules& rules, bool sendEmptyAgent);
    // Whether injection is refused for this client address: the first range
    // that holds it gives ipWhitelist, no range (or no address) its negation.
    bool isClientIpBlocked(const std::string& clientIp) const;
    // Where the browser agent sends its beacons: the beacon path when it is
    // absolute ("http://", "https://", "//"), else the beacon path (or
    // without one the base) and the suffix joined by one "/"; a relative
    // beacon path stays relative.
    std::string getBeaconUrl(const std::string& base, const std::string& suffix) const;
    // The same written into url, whose room is reused.
    void writeBeaconUrl(std::string& url, const std::string& base, const std::string& suffix) const;
    // The size of the browser agent configuration the application's pages
    // get: it names the agent's features, so an application without a
    // feature hash gets no browser agent (0).
    std::int64_t getJsAgentConfigurationSize() const { return static_cast<std::int64_t>(featureHash.get().size()); }

    // The application's block of the configuration dump.
    void logConfiguration(util::Log* log) const;
};

// Appends "/" to url unless it ends with one (an empty url becomes "/"),
// then part without its leading "/".
void joinUrlPath(std::string& url, const std::string& part);

}  // namespace config
}  // namespace ws
}  // namespace technology
