/*
 * Checks how WebserverConfiguration is filled from the server's configuration, the agent's own
 * properties and a few mode flags. ServerParts holds a response as JSON texts, ServerStore sends
 * it as protobuf bytes into a real ConfigFromServer, and apply hands that store with the rest of
 * Sources to applyAgentConfiguration. Most tests prepare Sources, apply them to a new
 * configuration and compare its fields. The others look directly at address ranges, beacon URLs,
 * defaults and the archive of browser agent scripts. The debug categories are shared by the whole
 * process and are reset after each use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/AgentType.h"
#include "agent/SensorProperties.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/configuration/ConfigFromServer.h"
#include "agent/configuration/ZipJSSource.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/configuration.pb-c.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/IpRange.h"
#include "util/String.h"

namespace {

using agent::configuration::ConfigFromServer;
using technology::ws::config::UemApplicationConfiguration;
using technology::ws::config::WebserverConfiguration;

// What the server sends, as JSON texts; empty: the part is not sent.
struct ServerParts {
    std::string uem;
    std::string runtime;
    std::string mobile;
    // Unlike the JSON texts, this switch and the storage location below are part of every
    // response, whatever their value.
    bool enabled = true;
    std::string subPathStorageLocation = "/storage";
};

// A configuration store of the Node.js agent's parts that received one
// configuration response.
class ServerStore {
public:
    // Builds one response on the stack and delivers it before the constructor returns, because the
    // message only points into local texts and structures. The flags decide which parts the store
    // has; a later test clears one bit of the 59. The change callback does nothing, as the tests
    // read the store directly.
    explicit ServerStore(const ServerParts& parts, std::uint32_t flags = 59)
        : store_(&log_, directory_.path(), agent::AGENT_TYPE_NODEJS, flags,
                 [](ConfigFromServer::Changed, ConfigFromServer::Source) {}) {
        Protocols__Messages__Configuration__ConfigurationResponse response =
            PROTOCOLS__MESSAGES__CONFIGURATION__CONFIGURATION_RESPONSE__INIT;
        Protocols__Messages__Configuration__UemConfiguration uem =
            PROTOCOLS__MESSAGES__CONFIGURATION__UEM_CONFIGURATION__INIT;
        Protocols__Messages__Configuration__RuntimeConfiguration runtime =
            PROTOCOLS__MESSAGES__CONFIGURATION__RUNTIME_CONFIGURATION__INIT;
        Protocols__Messages__Configuration__MobileRUMConfiguration mobile =
            PROTOCOLS__MESSAGES__CONFIGURATION__MOBILE_RUMCONFIGURATION__INIT;
        Protocols__Messages__Configuration__SubPathStorageLocation location =
            PROTOCOLS__MESSAGES__CONFIGURATION__SUB_PATH_STORAGE_LOCATION__INIT;
        // Copies are needed because the generated structures take pointers to writable characters.
        // They must live until deliver has packed the message.
        std::string uemJson = parts.uem;
        std::string runtimeJson = parts.runtime;
        std::string mobileJson = parts.mobile;
        std::string locationText = parts.subPathStorageLocation;
        // A part that is not linked to the response stays a null pointer and is not packed, which
        // is how the server leaves it out.
        if (!uemJson.empty()) {
            uem.revision = 12;
            uem.json = &uemJson[0];
            response.uemconfiguration = &uem;
        }
        if (!runtimeJson.empty()) {
            // This number can be seen again as runtimeConfigurationRevision in the configuration.
            runtime.revision = 7;
            runtime.json = &runtimeJson[0];
            response.runtimeconfiguration = &runtime;
        }
        if (!mobileJson.empty()) {
            mobile.revision = 3;
            mobile.json = &mobileJson[0];
            response.mobilerumconfiguration = &mobile;
        }
        // An optional number in protobuf-c is packed only when its has_ flag is set; without this
        // line the revision would be missing from the bytes. The enabled switch below needs its
        // flag for the same reason.
        location.has_revision = true;
        location.revision = 1;
        location.location = &locationText[0];
        response.subpathstoragelocation = &location;
        response.has_enabled = true;
        response.enabled = parts.enabled;
        deliver(response.base);
    }

    ConfigFromServer& get() { return store_; }

private:
    // Packs the message and unpacks it again, so the store receives content made by the message
    // allocator, as from a real response, and not the stack structures. It is a void function of
    // its own because ASSERT_NE returns from the function it stands in, which a constructor does
    // not allow.
    void deliver(const ProtobufCMessage& message) {
        std::string wire(protobuf_c_message_get_packed_size(&message), '\0');
        protobuf_c_message_pack(&message, reinterpret_cast<std::uint8_t*>(&wire[0]));
        ProtobufCMessage* content = protobuf_c_message_unpack(
            &protocols__messages__configuration__configuration_response__descriptor, allocator_.getProtobufCAllocator(),
            wire.size(), reinterpret_cast<const std::uint8_t*>(wire.data()));
        ASSERT_NE(content, nullptr);
        Protocols__Dispatching__Message header = PROTOCOLS__DISPATCHING__MESSAGE__INIT;
        agent::communication::BaseMessageContext context(content, allocator_, &header);
        store_.handleConfigurationResponse(context, ConfigFromServer::FROM_PERIODIC_REQUEST);
    }

    // The order of these members matters: store_ is constructed with the path of directory_ and
    // the address of log_, so both must be declared above it. They are then also destroyed after
    // it.
    testsupport::ScratchDirectory directory_{"kestrova-webserver-configuration"};
    testsupport::RecordingLog log_;
    agent::communication::MessageAllocator allocator_{1 << 20};
    ConfigFromServer store_;
};

struct Sources {
    // The defaults stand for an active agent with a UEM sensor in vemor mode, whose server sends
    // neither UEM, runtime nor mobile settings. A case changes only what it is about.
    ServerParts server;
    agent::SensorProperties properties;
    bool agentActive = true;
    bool uemSensorPresent = true;
    // True means vemor mode, false classic mode.
    bool notOrdwinMode = true;
};

void apply(WebserverConfiguration& config, const Sources& sources) {
    // The store and its directory are gone when this function returns, so the checks that follow
    // see only what the configuration itself keeps.
    ServerStore store(sources.server);
    WebserverConfiguration::applyAgentConfiguration(nullptr, config, store.get(), sources.properties, nullptr,
                                                    sources.uemSensorPresent, sources.agentActive,
                                                    sources.notOrdwinMode);
}

// The arguments are pasted in as they are: global must be a JSON object, applications and rules
// must be arrays. With the defaults only the global settings carry content.
std::string uemJson(const std::string& global, const std::string& applications = "[]",
                    const std::string& rules = "[]") {
    return R"({"globalUemConfiguration":)" + global + R"(,"applicationConfigurations":)" + applications +
           R"(,"detectionConfiguration":{"detectionRules":)" + rules + "}}";
}

// Reduces each header to its name and source number so that whole lists can be compared, order
// included. Source 0 is a request header, 1 a response header and 2 a request parameter.
std::vector<std::pair<std::string, std::int32_t> > headersOf(const WebserverConfiguration& config) {
    std::vector<std::pair<std::string, std::int32_t> > headers;
    for (const util::Header& header : config.wsSensorConfig.headers.get())
        headers.emplace_back(header.name, header.source);
    return headers;
}

class WebserverConfigurationTest : public ::testing::Test {
protected:
    // The categories are process-wide.
    void TearDown() override {
        // Applying a runtime configuration with debug switches can set these masks. Left in place,
        // they would act on the tests that run later in the same process.
        technology::ws::debugCategoryMask.store(0);
        technology::ws::configuredDebugCategoryMask.store(0);
    }
};

TEST_F(WebserverConfigurationTest, SourcesFillTheConfigurationInTheirOrder) {
    typedef std::vector<std::pair<std::string, std::int32_t> > Headers;
    typedef std::vector<std::string> Names;
    struct Case {
        const char* name;
        // Changes the default sources before they are applied; check then reads the finished
        // configuration.
        std::function<void(Sources&)> prepare;
        std::function<void(const WebserverConfiguration&)> check;
    };
    // Among the cases below, session state versions are stored one lower than sent: 3 gives 2, 2
    // gives 1 and 1 gives 0. A missing version gives 0 too, so it cannot be told from version 1.
    const Case cases[] = {
        {"no UEM settings", [](Sources&) {},
         [](const WebserverConfiguration& config) {
             // Without a beacon URL from the server this fixed name is used, both as the single
             // name and as the only entry of the list.
             EXPECT_EQ(config.uemSensorConfig.monitorSignalName.get(), "corvaLineMonitor");
             EXPECT_EQ(config.uemSensorConfig.monitorSignalNames.get(), Names{"corvaLineMonitor"});
             EXPECT_TRUE(config.uemSensorConfig.uemSensorEnabled.get());
             EXPECT_EQ(config.uemSensorConfig.configurationDirectory.get().empty(), false);
             EXPECT_EQ(config.wsSensorConfig.subPathStorageLocation.get(), "/storage");
         }},
        {"beacon URL and list",
         [](Sources& sources) { sources.server.uem = uemJson(R"({"beaconUrl":"A","beaconUrls":["B","C"]})"); },
         [](const WebserverConfiguration& config) {
             EXPECT_EQ(config.uemSensorConfig.monitorSignalName.get(), "A");
             // The order is the server's list, then the single URL, then the fixed name, which
             // stays in the list even when the server sends URLs.
             EXPECT_EQ(config.uemSensorConfig.monitorSignalNames.get(), (Names{"B", "C", "A", "corvaLineMonitor"}));
         }},
        {"empty beacon URL",
         [](Sources& sources) { sources.server.uem = uemJson(R"({"beaconUrl":"","beaconUrls":["B","C"]})"); },
         [](const WebserverConfiguration& config) {
             // An empty URL counts as not sent. The first list entry takes its place as the single
             // name and is not added to the list a second time.
             EXPECT_EQ(config.uemSensorConfig.monitorSignalName.get(), "B");
             EXPECT_EQ(config.uemSensorConfig.monitorSignalNames.get(), (Names{"B", "C", "corvaLineMonitor"}));
         }},
        {"inactive agent", [](Sources& sources) { sources.agentActive = false; },
         [](const WebserverConfiguration& config) {
             // An inactive agent turns off both halves, the UEM sensor and the capture of the web
             // server sensor.
             EXPECT_FALSE(config.uemSensorConfig.uemSensorEnabled.get());
             EXPECT_FALSE(config.wsSensorConfig.capture.get());
         }},
        {"server switched the agent off", [](Sources& sources) { sources.server.enabled = false; },
         [](const WebserverConfiguration& config) {
             // Switching off on the server has the same effect on both sensors, and clears the
             // configuration's own enabled flag as well.
             EXPECT_FALSE(config.enabled.get());
             EXPECT_FALSE(config.uemSensorConfig.uemSensorEnabled.get());
             EXPECT_FALSE(config.wsSensorConfig.capture.get());
         }},
        {"active agent without the UEM sensor", [](Sources& sources) { sources.uemSensorPresent = false; },
         [](const WebserverConfiguration& config) {
             // A missing UEM sensor stops only the UEM half; the web server sensor goes on
             // capturing.
             EXPECT_FALSE(config.uemSensorConfig.uemSensorEnabled.get());
             EXPECT_TRUE(config.wsSensorConfig.capture.get());
         }},
        {"configured headers get Location",
         [](Sources& sources) {
             sources.properties.requestHeadersToCapture = {"Host", "*"};
             sources.properties.responseHeadersToCapture = {"location"};
             sources.properties.requestParametersToCapture = {"q"};
         },
         [](const WebserverConfiguration& config) {
             // The order is request headers, response headers, parameters. Names are compared with
             // their case, so "location" does not count as "Location", which is added at the end
             // with source 1.
             EXPECT_EQ(headersOf(config), (Headers{{"Host", 0}, {"location", 1}, {"q", 2}, {"Location", 1}}));
             EXPECT_FALSE(config.wsSensorConfig.captureAllRequestHeaders.get()) << "a configured * is skipped";
         }},
        {"configured Location is kept once",
         [](Sources& sources) { sources.properties.responseHeadersToCapture = {"Location"}; },
         [](const WebserverConfiguration& config) {
             EXPECT_EQ(headersOf(config), (Headers{{"Location", 1}}));
         }},
        {"capture all",
         [](Sources& sources) {
             sources.properties.captureAllRequestHeaders = true;
             sources.properties.captureAllResponseHeaders = true;
             sources.properties.responseHeadersToCapture = {"Location"};
         },
         [](const WebserverConfiguration& config) {
             // With the switch for all headers on, a single "*" replaces the names of that source,
             // so the configured Location disappears.
             EXPECT_EQ(headersOf(config), (Headers{{"*", 0}, {"*", 1}}));
             EXPECT_TRUE(config.wsSensorConfig.captureAllRequestHeaders.get());
             EXPECT_TRUE(config.wsSensorConfig.captureAllResponseHeaders.get());
             // Parameters have a switch of their own, which the two header switches leave alone.
             EXPECT_FALSE(config.wsSensorConfig.captureAllRequestParameters.get());
         }},
        {"session state version 1", [](Sources& s) { s.server.uem = uemJson(R"({"sessionStateVersion":1})"); },
         [](const WebserverConfiguration& c) { EXPECT_EQ(c.uemSensorConfig.sessionStateVersion.get(), 0); }},
        {"session state version 2", [](Sources& s) { s.server.uem = uemJson(R"({"sessionStateVersion":2})"); },
         [](const WebserverConfiguration& c) { EXPECT_EQ(c.uemSensorConfig.sessionStateVersion.get(), 1); }},
        {"session state version 3", [](Sources& s) { s.server.uem = uemJson(R"({"sessionStateVersion":3})"); },
         [](const WebserverConfiguration& c) { EXPECT_EQ(c.uemSensorConfig.sessionStateVersion.get(), 2); }},
        {"session state version missing", [](Sources& s) { s.server.uem = uemJson("{}"); },
         [](const WebserverConfiguration& c) { EXPECT_EQ(c.uemSensorConfig.sessionStateVersion.get(), 0); }},
        {"correlation defaults", [](Sources&) {},
         [](const WebserverConfiguration& c) {
             EXPECT_EQ(c.subPathSamplingExponent.get(), 0);
             EXPECT_EQ(c.adaptiveSamplingRootPathThreshold.get(), 1000);
             EXPECT_EQ(c.adaptiveSamplingTopXLimit.get(), 20);
             EXPECT_EQ(c.adaptiveSamplingBucketSizePercent.get(), 5);
             EXPECT_EQ(c.adaptiveSamplingNormalizationLevel.get(), 2147483647);
         }},
        {"correlation numbers and debug switches from the runtime configuration",
         [](Sources& s) {
             // Numbers may come as JSON numbers or as quoted text: 3 and "40" are both read as
             // numbers. The switches come as quoted words.
             s.server.runtime = R"({"longMap":{"subPathSamplingExponent":3,"adaptiveSamplingTopXLimit":"40"},)"
                                R"("booleanMap":{"debugEnableVemorV3LinkNative":"true","debugTrafficNative":"false"}})";
         },
         [](const WebserverConfiguration& c) {
             EXPECT_EQ(c.subPathSamplingExponent.get(), 3);
             EXPECT_EQ(c.adaptiveSamplingTopXLimit.get(), 40);
             EXPECT_EQ(c.runtimeConfigurationRevision.get(), 7);
             // Only switches that are on are listed, as name=true. The one sent as "false" leaves
             // no entry.
             EXPECT_EQ(c.debugFlags.get(), Names{"debugEnableVemorV3LinkNative=true"});
             EXPECT_TRUE(c.getCorrelationSettings().enableVemorV3Link);
             EXPECT_FALSE(c.getCorrelationSettings().enableCustomTracing);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sources and configuration are new for every case, so nothing from one case reaches the
        // next.
        Sources sources;
        c.prepare(sources);
        WebserverConfiguration config;
        apply(config, sources);
        c.check(config);
        // The test framework calls TearDown once, after the whole test. The masks have to be reset
        // between the cases too, hence the call by hand.
        TearDown();
    }
}

TEST_F(WebserverConfigurationTest, AMissingSourceThrowsBeforeTheConfigurationIsComplete) {
    // A store without the sub-path storage location part.
    ServerStore store(ServerParts(), 59 & ~ConfigFromServer::CREATE_SUB_PATH_STORAGE_LOCATION);
    WebserverConfiguration config;
    EXPECT_ANY_THROW(WebserverConfiguration::applyAgentConfiguration(
        nullptr, config, store.get(), agent::SensorProperties(), nullptr, true, true, true));
}

TEST_F(WebserverConfigurationTest, ApplicationsAreNamedByIdInByteOrder) {
    // Shop is sent before Admin, so the order checked below cannot be that of the response.
    const std::string shop =
        R"({"applicationId":"shop","applicationMEId":"APPLICATION-1","uemSettings":{"enabled":true,)"
        R"("featureHash":"H","jsAgentVersion":1234,"cookieAppId":"shop%20app","injectionMode":"Manual"}})";
    const std::string admin =
        R"({"applicationId":"Admin","applicationMEId":"APPLICATION-2","uemSettings":{"jsAgentFilename":"own.js",)"
        R"("injectionMode":"Off"}})";
    // Both rules name the id "blog", which has no application configuration. They must lead to one
    // application while both rules are kept.
    const std::string rules =
        R"([{"targetServicePattern":"blog","filterConfig":{"domain":"/blog","domainMatch":"Contains","target":"url"}},)"
        R"({"targetServicePattern":"blog","filterConfig":{"domain":"blog.","domainMatch":"Starts","target":"url"}}])";
    // The mode changes only the names and the cookie id of the default applications. The
    // configured ones must come out the same in both rounds.
    for (bool vemor : {true, false}) {
        SCOPED_TRACE(vemor ? "vemor mode" : "classic mode");
        Sources sources;
        sources.notOrdwinMode = vemor;
        sources.server.uem = uemJson(R"({"jsAgentUrl":"N"})", "[" + shop + "," + admin + "]", rules);
        WebserverConfiguration config;
        apply(config, sources);
        const auto& uem = config.uemSensorConfig;
        EXPECT_EQ(uem.defaultUemApplication.name.get(), vemor ? "" : "Default Application");
        EXPECT_EQ(uem.defaultUemApplication.cookieAppId.get(), vemor ? "" : "_default");
        EXPECT_EQ(uem.defaultMobileApplication.name.get(), vemor ? "" : "Default Application");
        // Two configured applications and one from the two rules. The references below need all
        // three places to exist.
        ASSERT_EQ(uem.uemApplications.get().size(), 3u);
        const UemApplicationConfiguration& first = uem.getUemApplication(0);
        const UemApplicationConfiguration& blog = uem.getUemApplication(1);
        const UemApplicationConfiguration& second = uem.getUemApplication(2);
        // Byte order: upper case first.
        EXPECT_EQ(first.name.get(), "Admin");
        // A configured file name is taken as it stands, so this application needs no feature hash
        // or version.
        EXPECT_EQ(first.jsAgentFilename.get(), "own.js");
        EXPECT_EQ(first.injectionMode.get(), "none");
        EXPECT_EQ(blog.name.get(), "blog") << "a rule id without configuration takes the default one";
        // The default settings bring no entity id, so one stays empty for an application known
        // only from a rule.
        EXPECT_EQ(blog.applicationMEId.get(), "");
        EXPECT_EQ(second.name.get(), "shop");
        // "Manual" and "Off" both end up as "none": in either case no tag is injected
        // automatically.
        EXPECT_EQ(second.injectionMode.get(), "none");
        // Put together from the agent URL N, the feature hash H and the version 1234.
        EXPECT_EQ(second.jsAgentFilename.get(), "N_H_1234.js");
        EXPECT_EQ(second.cookieAppId.get(), "shop app");
        EXPECT_TRUE(second.rumEnabled.get());
        ASSERT_EQ(uem.applicationDetectionRules.get().size(), 2u) << "two rules of one id give one application";
        EXPECT_EQ(uem.applicationDetectionRules.get()[1].applicationId, "blog");
        // The result is the place in the sorted list, usable as an index for getUemApplication.
        EXPECT_EQ(uem.findUemApplication("shop"), 2u);
    }
}

TEST_F(WebserverConfigurationTest, MobileApplicationsComeFromTheMobileConfiguration) {
    Sources sources;
    // sendIntervall is the spelling of the JSON key and has to stay, or the value would not be
    // found. The applications are sent as b.app, a.app and come out sorted.
    sources.server.mobile = R"({"defaultApplication":{"sendIntervall":60},"mobileRUMConfigs":[)"
                            R"({"applicationId":"b.app","lifecycleCapturingMode":"ON_IF_WIFI"},)"
                            R"({"applicationId":"a.app","mobileBeaconMaxSize":1000}],)"
                            R"("mobileAppNamingRules":[{"pattern":"-ios","match":"Ends","applicationId":"b.app"}]})";
    WebserverConfiguration config;
    apply(config, sources);
    const auto& uem = config.uemSensorConfig;
    ASSERT_EQ(uem.mobileApplications.get().size(), 2u);
    EXPECT_EQ(uem.getMobileApplication(0).name.get(), "a.app");
    EXPECT_EQ(uem.getMobileApplication(0).mobileBeaconMaxSize.get(), 1000);
    // The word ON_IF_WIFI is stored as the number 2.
    EXPECT_EQ(uem.getMobileApplication(1).lifecycleCapturingMode.get(), 2);
    // The server's 60 replaces the built-in 120 seen in the test of the defaults.
    EXPECT_EQ(uem.defaultMobileApplication.sendIntervall.get(), 60);
    ASSERT_EQ(uem.mobileAppNamingRules.get().size(), 1u);
    EXPECT_EQ(uem.mobileAppNamingRules.get()[0].applicationId, "b.app");
}

TEST_F(WebserverConfigurationTest, ClientAddressesAreBlockedByTheirRanges) {
    UemApplicationConfiguration application;
    for (const char* text : {"10.0.0.0/8", "2001:db8::/32"}) {
        // Sixteen bytes are enough for IPv6, and an IPv4 range uses the same arrays. The prefix
        // length after the slash becomes the mask.
        unsigned char address[16];
        unsigned char mask[16];
        ASSERT_TRUE(util::parseIpAddress(util::String(text), address, mask)) << text;
        application.ipRestrictions.get().push_back(util::IpRange::subnet(address, mask));
    }
    struct Case {
        const char* address;
        bool whitelist;
        bool blocked;
    };
    const Case cases[] = {{"10.1.2.3", true, true},
                          {"192.168.0.1", true, false},
                          {"2001:db8::1", true, true},
                          {"2001:db9::1", true, false},
                          {"", true, false},
                          {"10.1.2.3", false, false},
                          {"192.168.0.1", false, true},
                          {"", false, true}};
    for (const Case& c : cases) {
        application.ipWhitelist.set(c.whitelist);
        EXPECT_EQ(application.isClientIpBlocked(c.address), c.blocked) << c.address << " " << c.whitelist;
    }
}

TEST_F(WebserverConfigurationTest, BeaconUrlsJoinPathsWithOneSlash) {
    struct Case {
        const char* beaconPath;
        const char* base;
        const char* expected;
    };
    // A beacon path with a scheme or a leading // is a full address and is returned without the
    // signal name S. Otherwise S is appended to the path or, if that is empty, to the base. The
    // base gets a leading slash when it lacks one, so "ctx" gives "/ctx/S"; a beacon path such as
    // "p" does not.
    const Case cases[] = {
        {"https://b.example/x", "/ctx/", "https://b.example/x"},
        {"//b.example/x", "/ctx/", "//b.example/x"},
        {"p", "/ctx/", "p/S"},
        {"/p/", "/ctx/", "/p/S"},
        {"", "/ctx/", "/ctx/S"},
        {"", "", "/S"},
        {"", "ctx", "/ctx/S"},
    };
    for (const Case& c : cases) {
        UemApplicationConfiguration application;
        application.beaconPath.set(c.beaconPath);
        EXPECT_EQ(application.getBeaconUrl(c.base, "S"), c.expected) << c.beaconPath << " " << c.base;
    }
    // joinUrlPath appends to its first argument. An empty start adds no slash of its own, and a
    // missing one between two parts is put in.
    std::string url;
    technology::ws::config::joinUrlPath(url, "/a");
    EXPECT_EQ(url, "/a");
    technology::ws::config::joinUrlPath(url, "b");
    EXPECT_EQ(url, "/a/b");
}

TEST_F(WebserverConfigurationTest, DefaultsAndIdentity) {
    WebserverConfiguration config;
    // No application exists yet, so 999 is not a place in the list but the number that stands for
    // the default application.
    EXPECT_EQ(config.getDefaultUemApplicationIndex(), 999);
    EXPECT_EQ(config.getDefaultMobileApplicationIndex(), 999);
    // This is the name before any settings were applied. Applying them replaces it, as the tests
    // above show for both modes.
    EXPECT_EQ(config.getDefaultUemApplication().name.get(), "Default inactive application");
    EXPECT_EQ(config.getDefaultMobileApplication().name.get(), "Default inactive application");
    EXPECT_EQ(config.getDefaultUemApplication().injectionMode.get(), "auto");
    // The full scale: 100000 keeps everything, just as 25000 keeps a quarter.
    EXPECT_EQ(config.getDefaultUemApplication().injectionPercentage.get().getValue(), 100000);
    // 150 * 1024 bytes.
    EXPECT_EQ(config.getDefaultUemApplication().uemBeaconMaxSize.get(), 153600);
    EXPECT_TRUE(config.getDefaultUemApplication().prependJsAgentCore.get());
    const auto& mobile = config.getDefaultMobileApplication();
    // The fields may differ in type, so they are collected as 64-bit numbers and compared in one
    // step, in the order they are listed here.
    EXPECT_EQ(std::vector<std::int64_t>({mobile.sendIntervall.get(), mobile.lifecycleCapturingMode.get(),
                                         mobile.crashReportCapturingMode.get(), mobile.errorReportCapturingMode.get(),
                                         mobile.maxMobileCrashesSentPerMinute.get(), mobile.mobileBeaconMaxSize.get(),
                                         mobile.trafficControlPercentage.get()}),
              std::vector<std::int64_t>({120, 1, 1, 1, 5, 153600, 100}));
    EXPECT_TRUE(config.vemorMode.get());
    // The correlation settings follow that mode from the start.
    EXPECT_TRUE(config.getCorrelationSettings().enableSplitDbPrepareExecutionAggregation);
    EXPECT_FALSE(config.getCorrelationSettings().enableUseOldBindValueProtocol);
    EXPECT_TRUE(config.wsSensorConfig.includeAllButExcluded.get());
    EXPECT_EQ(config.wsSensorConfig.tesslinePercentage.get().getValue(), 100000);
    // The names without any server settings; the debug script only adds "dbg".
    EXPECT_EQ(technology::ws::config::getJsAgentFileName(config.uemSensorConfig), "vemoragentjs");
    EXPECT_EQ(technology::ws::config::getDebugJsAgentFileName(config.uemSensorConfig), "vemoragentjsdbg");
    // An agent without an identity has the id -1 until setAgentIdentity is called.
    EXPECT_EQ(config.agentId.get(), -1);
    config.setAgentIdentity(5, 6, 7, {4294967295u, 3});
    // Server ids arrive unsigned and are stored as signed 32-bit numbers with the same bits, so
    // 4294967295 turns into -1.
    EXPECT_EQ(config.serverIds.get(), (std::vector<std::int32_t>{-1, 3}));
    EXPECT_EQ(config.tenantId.get(), 7);
}

TEST_F(WebserverConfigurationTest, BrowserAgentVariantsComeFromTheArchive) {
    // The stand-in browser agent with a debug variant of each script, packed by zip.
    testsupport::ScratchDirectory tree("kestrova-jsagent-variants");
    // Needs a shell with zip. Each script gets a second version with a marker at its end,
    // c_core.js for instance becoming c_core_dbg.js. The list of files is expanded before the loop
    // starts, so the new copies are not copied again.
    const std::string script = "cd '" + tree.path() + "' && cp -r '" + testsupport::sourcePath("nodejs/test/jsagent") +
                               "/.' . && " +
                               "for f in */*.js; do (cat \"$f\"; echo '/*debug*/') > \"${f%.js}_dbg.js\"; done && " +
                               "zip -q -r archive.zip core 0_bootstrap a_mark b_mark";
    // Everything below reads the archive, so there is no point in going on without it.
    ASSERT_EQ(std::system(script.c_str()), 0);
    std::ifstream file(tree.at("archive.zip"), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    agent::configuration::JsAgentList archives;
    archives.push_back(agent::configuration::createZipJSSource(nullptr, 77, bytes, tree.at("saved.zip")));

    WebserverConfiguration config;
    WebserverConfiguration::loadJsAgentFeatures(nullptr, config, archives);
    const auto& features = config.uemSensorConfig.jsAgentFeatures;
    ASSERT_EQ(features.size(), 1u);
    // The features are kept by script version, here the 77 given to the archive above. Each
    // version has a map of normal scripts and one of debug scripts, both with the feature name as
    // key.
    const technology::ws::config::JsAgentFeatureMap& version = features.at(77);
    std::ifstream coreFile(testsupport::sourcePath("nodejs/test/jsagent/core/c_core.js"));
    const std::string core((std::istreambuf_iterator<char>(coreFile)), std::istreambuf_iterator<char>());
    ASSERT_EQ(version.mini.count(""), 1u) << "the core lies under the empty name";
    EXPECT_EQ(version.mini.at("").kind, technology::ws::config::JsAgentVariant::PLAIN);
    // The normal core script must come out of the archive exactly as it lies in the source tree.
    EXPECT_EQ(version.mini.at("").getContent(), core);
    EXPECT_EQ(version.mini.count("a"), 1u);
    for (const auto& entry : version.debug) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(entry.second.kind, technology::ws::config::JsAgentVariant::GZIPPED);
        const std::string gzipped(entry.second.gzipped.begin(), entry.second.gzipped.end());
        // The gzip program unpacks the stored bytes independently, so getContent is not merely
        // compared with its own way of unpacking.
        tree.write("piece.gz", gzipped);
        ASSERT_EQ(std::system(("gzip -dc '" + tree.at("piece.gz") + "' > '" + tree.at("piece") + "'").c_str()), 0);
        std::ifstream piece(tree.at("piece"), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(piece)), std::istreambuf_iterator<char>());
        // The marker proves that the debug map holds the changed copy and not the normal script.
        EXPECT_NE(text.find("/*debug*/"), std::string::npos);
        EXPECT_EQ(entry.second.getContent(), text);
    }
    // Every normal script has a debug partner because the shell loop made one for each file.
    EXPECT_EQ(version.debug.size(), version.mini.size());
    // The size is taken from the entry itself, since the number of packed bytes depends on the
    // compressor.
    EXPECT_EQ(version.debug.at("").describe(77, true, ""),
              "    ver. 77 feature '' debug: gzipped " + std::to_string(version.debug.at("").gzipped.size()) + " B");
}

}  // namespace
