/*
 * Drives mobile beacon requests through the sensor and checks what the device gets back and what
 * leaves through the recording proxy. MobileRun holds one request with its configuration; a test
 * changes those fields first and then calls answer(), which configures the sensor and handles the
 * request. Some tests build the beacon directly instead, to share one sampler between requests or
 * to hand it an inactive session.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BeaconRun.h"
#include "DocumentationRange.h"
#include "FixedClusterClock.h"
#include "RecordingConditionalLog.h"
#include "RecordingReportProxy.h"
#include "SignalDecoder.h"
#include "TestAgentContext.h"
#include "TestRequestContext.h"
#include "agent/configuration/UEMDebugSettings.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "uem/HealthCheck.h"
#include "uem/InjectionStatusTable.h"
#include "uem/MobileBeaconNGSpecialRequest.h"
#include "uem/UemSensor.h"
#include "uem/UemSessionState.h"
#include "util/IpRange.h"

namespace {

using technology::ws::config::MobileApplicationConfiguration;
using technologytest::TestRequestContext;

// The clock is a public member so that a test can mark the cluster time as unknown before the
// request runs.
class MobileAgentContext : public technologytest::TestAgentContext {
public:
    util::IClockProvider* getClusterTimeProvider() override { return &clock; }
    technologytest::FixedClusterClock clock;
};

// One mobile request answered by the sensor, as the Node adapter drives it.
struct MobileRun : technologytest::MobileSensorRun {
    MobileAgentContext agentContext;

    MobileRun(const std::string& method, const std::string& query)
        : MobileSensorRun(method, "http://shop.example:8080/app/corvaLineMonitor?" + query) {
        config.serverIds.get() = {7};
        // The values differ from the default application's, so a reply shows which one was
        // matched: si=60, cl=0, cr=2, tc=25 here against si=120, cl=1, cr=1, tc=100.
        MobileApplicationConfiguration shop;
        shop.name.get() = "Shop App";
        shop.sendIntervall.get() = 60;
        shop.lifecycleCapturingMode.get() = 0;
        shop.crashReportCapturingMode.get() = 2;
        shop.trafficControlPercentage.get() = 25;
        // The sampler is set apart from the percentage above; 25000 is the same 25 %, so change
        // both together to keep tc and mp in step.
        shop.visitThrottle.set(uem::MultiThrottle(25000));
        addMobileApplication(shop);
        request.clientIp = "192.0.2.7";
    }
    // If the sensor chose another kind of request or none, the failed expectation does not stop
    // the test and null comes back, so callers check before using it.
    const uem::MobileBeaconNGSpecialRequest* configure() {
        sensor.configure(&config, &health, &agentContext, &request, &proxy, &chain, 0, 0, true, false);
        const auto* special = dynamic_cast<const uem::MobileBeaconNGSpecialRequest*>(sensor.getSpecialRequest());
        EXPECT_NE(special, nullptr);
        return special;
    }
    // Status 200 is expected for refusals too: a beacon turned away with cp=0 is still a
    // successful reply.
    std::string answer() {
        if (configure() == nullptr) return "<not a mobile beacon>";
        EXPECT_TRUE(sensor.handleSpecialWebRequest());
        EXPECT_EQ(request.responseStatus, 200);
        return request.responseBody;
    }
};

using technologytest::documentationRange;

const std::string defaultAnswer = "type=m&si=120&cl=1&cr=1&er=1&bn=corvaLineMonitor&id=7&tc=100";

// Each case gets a fresh MobileRun, so neither settings nor sampler state reach the next. An
// accepted beacon gets the full configuration, with mp added only for ns=1; a refused one gets the
// bare type=m&cp=0.
TEST(MobileBeaconNGSpecialRequestTest, GetBeaconsAreAnsweredWithTheConfiguration) {
    struct Case {
        const char* name;
        std::string method;
        std::string query;
        std::function<void(MobileRun&)> setUp;
        std::string answer;
    };
    const auto nothing = [](MobileRun&) {};
    // A percentage of 0 rules out only some agents: a missing va and 6.2.1 get cp=0, while 7.0 and
    // a bare 6 get the normal answer.
    const auto noPercentage = [](MobileRun& run) {
        run.config.uemSensorConfig.defaultUemApplication.injectionPercentage.get().setPercentage(0);
    };
    const std::vector<Case> cases = {
        {"new session", "GET", "type=m&app=X&ns=1", nothing, defaultAnswer + "&mp=1"},
        {"lower-case method", "get", "type=m&app=X", nothing, defaultAnswer},
        {"ns not exactly 1", "GET", "type=m&app=X&ns=true", nothing, defaultAnswer},
        {"configured application", "GET", "type=m&app=Shop+App&ns=1", nothing,
         // A fresh 25 % sampler drops its first draw.
         "type=m&si=60&cl=0&cr=2&er=1&bn=corvaLineMonitor&id=7&tc=25&mp=0"},
        {"no application", "GET", "type=m&ns=1", nothing, "type=m&cp=0"},
        {"empty application", "GET", "type=m&app=&ns=1", nothing, "type=m&cp=0"},
        {"user side not captured", "GET", "type=m&app=X",
         [](MobileRun& run) { run.config.uemSensorConfig.defaultUemApplication.rumEnabled.get() = false; },
         "type=m&cp=0"},
        {"client address blocked", "GET", "type=m&app=X",
         [](MobileRun& run) {
             run.config.uemSensorConfig.defaultUemApplication.ipRestrictions.get() = {documentationRange()};
             run.request.clientIp = "2001:db8::7";
         },
         "type=m&cp=0"},
        {"percentage, no agent version", "GET", "type=m&app=X", noPercentage, "type=m&cp=0"},
        {"percentage, agent 6.2.1", "GET", "type=m&app=X&va=6.2.1", noPercentage, "type=m&cp=0"},
        {"no percentage for agent 7.0", "GET", "type=m&app=X&va=7.0", noPercentage, defaultAnswer},
        {"no percentage for agent 6", "GET", "type=m&app=X&va=6", noPercentage, defaultAnswer},
        {"blank in the beacon name", "GET", "type=m&app=X",
         [](MobileRun& run) { run.config.uemSensorConfig.monitorSignalName.get() = "corva Line"; },
         "type=m&si=120&cl=1&cr=1&er=1&bn=corva+Line&id=7&tc=100"},
        {"no server ids", "GET", "type=m&app=X", [](MobileRun& run) { run.config.serverIds.get().clear(); },
         "type=m&si=120&cl=1&cr=1&er=1&bn=corvaLineMonitor&id=0&tc=100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MobileRun run(c.method, c.query);
        // The GET carries a body, so the zero bodyReads below shows that the beacon left it alone,
        // not that there was none.
        run.request.requestBody = "ignored";
        c.setUp(run);
        EXPECT_EQ(run.answer(), c.answer);
        EXPECT_TRUE(run.proxy.sent.empty());
        EXPECT_EQ(run.request.bodyReads, 0);
        EXPECT_EQ(TestRequestContext::valueOf(run.request.responseHeaders, "Content-Type"), "<absent>");
    }
}

// The eight beacons share run.config and with it the sampler, so each draw continues from the
// last; a new run per request would give mp=0 every time. The two kept sessions weigh 4 each,
// adding up to the 8 drawn.
TEST(MobileBeaconNGSpecialRequestTest, NewSessionsCarryTheTrafficControlWeight) {
    MobileRun run("GET", "type=m&app=Shop+App&ns=1");
    std::string weights;
    for (int i = 0; i < 8; ++i) {
        TestRequestContext request;
        static_cast<void>(request.url.parse("http://shop.example/corvaLineMonitor?type=m&app=Shop+App&ns=1"));
        uem::MobileBeaconNGSpecialRequest beacon(run.agentContext, run.proxy, request, run.config, nullptr, true);
        const std::string answer = beacon.processRequest().body;
        // Works because mp closes the reply: "&tc=25&mp=4" adds "4". Without mp, npos + 4 wraps to
        // 3 and most of the reply would land in weights, failing the comparison.
        weights += answer.substr(answer.rfind("&mp=") + 4);
    }
    // 25 %: one session in four is kept and stands for four.
    EXPECT_EQ(weights, "04000400");
}

TEST(MobileBeaconNGSpecialRequestTest, DisabledChecksSayWhy) {
    MobileRun run("GET", "type=m&app=X");
    run.config.uemSensorConfig.defaultUemApplication.rumEnabled.get() = false;
    static_cast<void>(run.answer());
    EXPECT_NE(run.debugText().find("MobileBeaconNG: Disabling mobile RUM functionality -- end user side "
                                   "capturing is disabled\n"),
              std::string::npos)
        << run.debugText();
    EXPECT_NE(run.debugText().find("sending sample rate to mobile device: type=m&cp=0"), std::string::npos);

    // The sensor asks no special request while UEM is inactive; the beacon
    // itself refuses then too, also for a GET.
    MobileRun inactive("GET", "type=m&app=X");
    auto session = std::make_unique<uem::UemSessionState>(&inactive.request, true, false, 0,
                                                          agent::configuration::UEMDebugSettings(), "192.0.2.7");
    uem::MobileBeaconNGSpecialRequest beacon(inactive.agentContext, inactive.proxy, inactive.request, inactive.config,
                                             session.get(), false);
    EXPECT_FALSE(beacon.isEnabled());
    // Called although isEnabled() is false: the refusal has to come from processRequest() itself
    // and not from a caller that checks first.
    EXPECT_EQ(beacon.processRequest().body, "type=m&cp=0");
}

TEST(MobileBeaconNGSpecialRequestTest, PostedBeaconsAreForwardedUnchanged) {
    const technologytest::SignalDecoder decoder("mobilesignal.proto", "QvangMobileSignalMessage");
    // The escapes are decoded to pick the application ("Shop App") and the server ("+7", so 7),
    // yet the forwarded query keeps them as they arrived. There is no ns, so the reply has no mp.
    MobileRun run("POST", "type=m&app=Shop%20App&srvid=%2B7");
    run.request.requestBody = "abc";
    EXPECT_EQ(run.answer(), "type=m&si=60&cl=0&cr=2&er=1&bn=corvaLineMonitor&id=7&tc=25");
    ASSERT_EQ(run.proxy.sent.size(), 1u);
    const auto& sent = run.proxy.sent[0];
    EXPECT_EQ(sent.contentType, 122);
    EXPECT_EQ(sent.serverId, 7);
    // Checks the byte order on its own, since the decoded text prints crashReport last while the
    // body "abc" stands near the front of the encoded record.
    const std::vector<std::uint8_t> head = {0x42, 0x03, 'a', 'b', 'c', 0x38, 0x01, 0x30};
    EXPECT_EQ(std::vector<std::uint8_t>(sent.bytes.begin(), sent.bytes.begin() + 8), head);
    EXPECT_EQ(decoder.decode(sent.bytes),
              "requestUrl { ccsid: 1209 value: \"http://shop.example:8080/app/corvaLineMonitor\" } "
              "query { ccsid: 1209 value: \"type=m&app=Shop%20App&srvid=%2B7\" } "
              "applicationName { ccsid: 1209 value: \"Shop App\" } remoteIp { ccsid: 1209 value: \"192.0.2.7\" } "
              "startTimeStamp: 1700000000000 crashReportState: 1 crashReport: \"abc\"");
}

// The device does not notice the loss: the reply is the normal one, and only the debug log tells
// the reason.
TEST(MobileBeaconNGSpecialRequestTest, BeaconsThatCannotBeForwardedStillGetTheConfiguration) {
    struct Case {
        const char* name;
        std::function<void(MobileRun&)> setUp;
        const char* logLine;
    } cases[] = {
        {"body over the limit",
         [](MobileRun& run) {
             // The limit goes on the default application because X has no configuration of its
             // own; 11 bytes is the smallest body over a limit of 10.
             run.config.uemSensorConfig.defaultMobileApplication.mobileBeaconMaxSize.get() = 10;
             run.request.requestBody = std::string(11, 'b');
         },
         "Discarding mobile beacon beacon payload: Exceeding max size of 10 bytes"},
        {"cluster time not known", [](MobileRun& run) { run.agentContext.clock.known = false; },
         "TestRequest[/]Discarding mobile beacon, cluster time not yet available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MobileRun run("POST", "type=m&app=X");
        run.request.requestBody = "abc";
        c.setUp(run);
        EXPECT_EQ(run.answer(), defaultAnswer);
        EXPECT_TRUE(run.proxy.sent.empty());
        EXPECT_NE(run.debugText().find(c.logLine), std::string::npos) << run.debugText();
    }
}

// A srvid of digits with an optional sign is accepted if it fits 32 bits: "+7" gives 7, but
// 2147483648, "12x", " 7" and a lone sign give 0. Against the ids {3, 7}, a listed id is used as
// it is, -1 goes to 3, the other unlisted ids here go to 7, and 0 allows either.
TEST(MobileBeaconNGSpecialRequestTest, ServerIdIsAHintAmongTheClusterIds) {
    struct Case {
        const char* srvid;  // null: absent
        std::int32_t asked;
        std::int32_t sentTo;  // 0: any of the cluster's ids
    } cases[] = {
        {nullptr, 0, 0}, {"7", 7, 7},          {"%2B7", 7, 7}, {"-1", -1, 3},
        {"5", 5, 7},     {"-2", -2, 7},        {"12x", 0, 0},  {"", 0, 0},
        {"%2B", 0, 0},   {"2147483648", 0, 0}, {" 7", 0, 0},   {"-2147483648", -2147483648, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.srvid != nullptr ? c.srvid : "absent");
        MobileRun run("POST",
                      std::string("type=m&app=X") + (c.srvid != nullptr ? std::string("&srvid=") + c.srvid : ""));
        run.config.serverIds.get() = {3, 7};
        run.request.requestBody = "abc";
        // Uses configure() instead of answer() because the parsed id is read from the beacon
        // before the request is handled.
        const uem::MobileBeaconNGSpecialRequest* beacon = run.configure();
        ASSERT_NE(beacon, nullptr);
        EXPECT_EQ(beacon->getServerId(), c.asked);
        EXPECT_TRUE(run.sensor.handleSpecialWebRequest());
        ASSERT_EQ(run.proxy.sent.size(), 1u);
        if (c.sentTo != 0) {
            EXPECT_EQ(run.proxy.sent[0].serverId, c.sentTo);
        } else {
            EXPECT_TRUE(run.proxy.sent[0].serverId == 3 || run.proxy.sent[0].serverId == 7)
                << run.proxy.sent[0].serverId;
        }
    }
    // With no cluster ids there is nothing to match, so the record goes out with server id 0, even
    // for -1.
    MobileRun lonely("POST", "type=m&app=X&srvid=-1");
    lonely.config.serverIds.get().clear();
    lonely.request.requestBody = "abc";
    static_cast<void>(lonely.answer());
    ASSERT_EQ(lonely.proxy.sent.size(), 1u);
    EXPECT_EQ(lonely.proxy.sent[0].serverId, 0);
}

// The limit can be asked for once the sensor is configured, before the request is handled. Only a
// positive setting counts: 5000 is used as it is, while -1 and 0 fall back to 153600, which is 150
// * 1024.
TEST(MobileBeaconNGSpecialRequestTest, BodyLimitIsTheApplicationsMobileBeaconSize) {
    for (const std::int64_t configured : {-1, 0, 5000}) {
        MobileRun run("POST", "type=m&app=X");
        run.config.uemSensorConfig.defaultMobileApplication.mobileBeaconMaxSize.get() = configured;
        ASSERT_NE(run.configure(), nullptr);
        const uem::UemSensor::BodyRequirements body = run.sensor.getBodyRequirements();
        EXPECT_TRUE(body.isSpecialRequest);
        EXPECT_TRUE(body.postBodyNeeded);
        EXPECT_EQ(body.maxPostBodySize, configured > 0 ? configured : 153600) << configured;
    }
}

}  // namespace
