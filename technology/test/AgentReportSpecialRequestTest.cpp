/*
 * Drives beacon requests through BeaconRun and checks what comes back to the browser and what goes
 * on to the server. A test puts configuration, cookies, headers and body on the run before it
 * calls answer, then reads the reply, the response headers, the signals recorded by the proxy and
 * the log. The agent context holds what spans several beacons, such as the limit on warnings, so
 * tests share one or take a new one accordingly.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "BeaconRun.h"
#include "RecordingConditionalLog.h"
#include "RecordingReportProxy.h"
#include "SignalDecoder.h"
#include "TestAgentContext.h"
#include "TestRequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "uem/AgentReportSpecialRequest.h"
#include "uem/BrowserBeacon.h"
#include "uem/HealthCheck.h"
#include "uem/InjectionStatusTable.h"
#include "uem/UemSensor.h"
#include "util/LogThrottle.h"

namespace {

using technologytest::BeaconAgentContext;
using technologytest::BeaconRun;
using technologytest::startsWith;
using technologytest::TestRequestContext;

// Walks through the ways a report beacon can end, comparing for each the start of the reply,
// whether a signal left and whether the body was read. A beacon can be refused after its body was
// read, so sent and bodyRead are separate columns.
TEST(AgentReportSpecialRequestTest, RepliesTellWhetherTheSignalWasForwarded) {
    struct Case {
        const char* name;
        std::string method;
        std::string query;
        std::function<void(BeaconRun&, BeaconAgentContext&)> setUp;
        std::string reply;
        bool sent;
        bool bodyRead;
    };
    const auto nothing = [](BeaconRun&, BeaconAgentContext&) {};
    // In the cookies the number after app:shop= decides: 2 gives Blocked, 0 gives Percentage. The
    // first case changes nothing, so it shows that the defaults of BeaconRun let a beacon through.
    const std::vector<Case> cases = {
        {"forwarded", "POST", "a=1", nothing, "OK(test)|name=agentjs|config=", true, true},
        {"user side not captured", "POST", "a=1",
         [](BeaconRun& run, BeaconAgentContext&) {
             run.config.uemSensorConfig.defaultUemApplication.rumEnabled.get() = false;
         },
         "FL(test,UemDisabled)|enabled=false|name=agentjs|config=", false, false},
        {"application blocked", "POST", "a=1",
         [](BeaconRun& run, BeaconAgentContext&) { run.cookies("qvPC=1v2; qvCookie==3=sn=S=app:shop=2"); },
         "FL(test,Blocked)|name=agentjs|config=", false, true},
        {"excluded by percentage", "POST", "a=1",
         [](BeaconRun& run, BeaconAgentContext&) { run.cookies("qvPC=1v2; qvCookie==3=sn=S=app:shop=0"); },
         "FL(test,Percentage)|enabled=false|name=agentjs|config=", false, true},
        {"no page-context cookie", "POST", "a=1",
         [](BeaconRun& run, BeaconAgentContext&) { run.cookies("qvCookie==3=sn=S"); },
         "FL(test,NoCookies)|name=agentjs|config=", false, true},
        {"empty GET", "GET", "", nothing, "FL(test,NoParams)|name=agentjs|config=", false, false},
        {"empty query, body over the limit", "POST", "",
         [](BeaconRun& run, BeaconAgentContext&) {
             // A body of 11 bytes is one over the limit of 10. With an empty query the beacon is
             // refused for it; the next case has the same excess but a query, and is forwarded.
             run.config.uemSensorConfig.defaultUemApplication.uemBeaconMaxSize.get() = 10;
             run.request.requestBody = std::string(11, 'b');
         },
         "FL(test,PostBodyTooBig)|name=agentjs|config=", false, true},
        {"body over the limit with a query", "POST", "a=1",
         [](BeaconRun& run, BeaconAgentContext&) {
             run.config.uemSensorConfig.defaultUemApplication.uemBeaconMaxSize.get() = 10;
             run.request.requestBody = std::string(11, 'b');
         },
         "OK(test)|name=agentjs|config=", true, true},
        {"cluster time not known", "POST", "a=1",
         [](BeaconRun&, BeaconAgentContext& agentContext) { agentContext.clock.known = false; },
         "FL(test)|name=agentjs|config=", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BeaconAgentContext agentContext;
        BeaconRun run(c.method, c.query);
        run.request.requestBody = "b=2";
        // Runs after the default body is set, so that a case can replace it, and before answer, so
        // that its settings take effect.
        c.setUp(run, agentContext);
        const std::string reply = run.answer(agentContext);
        EXPECT_TRUE(startsWith(reply, c.reply)) << reply;
        EXPECT_NE(reply.find("|featureHash=ab|version=|buildNumber=10123|lastModification="), std::string::npos)
            << reply;
        EXPECT_EQ(run.proxy.sent.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(run.request.bodyReads, c.bodyRead ? 1 : 0);
        EXPECT_EQ(run.responseHeader("Cache-Control"), "no-cache");
        EXPECT_EQ(run.responseHeader("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(run.responseHeader("Access-Control-Allow-Origin"), "<absent>");
        // The context is new in each case, so the count is exactly one, also for the beacons that
        // are refused.
        EXPECT_EQ(agentContext.getJsAgentCounters()[5].load(), 1) << "every beacon request is counted";
    }
}

// Both beacons exceed the limit and share one agent context: whatever the first leaves behind
// there must not change the answer to the second.
TEST(AgentReportSpecialRequestTest, OversizedBeaconsAreAlwaysAnsweredAsSuch) {
    BeaconAgentContext agentContext;
    for (int i = 0; i < 2; ++i) {
        BeaconRun run("POST", "");
        run.config.uemSensorConfig.defaultUemApplication.uemBeaconMaxSize.get() = 10;
        run.request.requestBody = std::string(11, 'b');
        EXPECT_TRUE(startsWith(run.answer(agentContext), "FL(test,PostBodyTooBig)|")) << "beacon " << i;
    }
}

// A limit of zero or less counts as not configured and gives 153600 bytes, which is 150 * 1024. So
// -1 and 0 give 153600 while 5000 stays 5000.
TEST(AgentReportSpecialRequestTest, BodyLimitComesFromTheApplicationWithADefaultForNone) {
    BeaconAgentContext agentContext;
    // The report beacon and the beacon NG alike.
    for (const char* query : {"a=1", "type=js"}) {
        for (const std::int64_t configured : {-1, 0, 5000}) {
            SCOPED_TRACE(query);
            BeaconRun run("POST", query);
            run.config.uemSensorConfig.defaultUemApplication.uemBeaconMaxSize.get() = configured;
            run.configure(agentContext);
            const uem::UemSensor::BodyRequirements body = run.sensor.getBodyRequirements();
            EXPECT_TRUE(body.isSpecialRequest);
            EXPECT_TRUE(body.postBodyNeeded);
            EXPECT_EQ(body.maxPostBodySize, configured > 0 ? configured : 153600) << configured;
        }
    }
}

// The header's value is empty, so its presence alone asks for the agent id. The beacon itself is
// refused for lack of parameters, which shows that the id does not depend on forwarding; the
// second run, without the header, gets none.
TEST(AgentReportSpecialRequestTest, HealthCheckHeaderGetsTheAgentIdEvenWhenNothingIsSent) {
    BeaconAgentContext agentContext;
    BeaconRun run("GET", "");
    run.request.requestHeaders.emplace_back("x-qvHealthCheck", "");
    EXPECT_TRUE(startsWith(run.answer(agentContext), "FL(test,NoParams)|"));
    EXPECT_EQ(run.responseHeader("x-qvAgentId"), "6699");

    BeaconRun plain("GET", "");
    static_cast<void>(plain.answer(agentContext));
    EXPECT_EQ(plain.responseHeader("x-qvAgentId"), "<absent>");
}

TEST(AgentReportSpecialRequestTest, TheSignalCarriesTheBeaconAndWhatTheServerKnows) {
    const technologytest::SignalDecoder decoder;
    struct Case {
        const char* query;
        const char* cookies;
        const char* latency;
    };
    // The number ends at the p, so 123p45 gives 123, and the cookie serves when the query has no
    // qvLatC. Missing digits, letters and 2147483648, one more than a signed 32-bit integer holds,
    // give -1, as does a beacon without any qvLatC.
    const Case cases[] = {
        {"a=1;qvLatC=123p45", "qvPC=1v2; qvCookie==3=sn=S", "latency: 123 "},
        {"a=1", "qvPC=1v2; qvCookie==3=sn=S; qvLatC=77", "latency: 77 "},
        {"a=1", "qvPC=1v2; qvCookie==3=sn=S", "latency: -1 "},
        {"a=1;qvLatC=p45", "qvPC=1v2; qvCookie==3=sn=S", "latency: -1 "},
        {"a=1;qvLatC=abc", "qvPC=1v2; qvCookie==3=sn=S", "latency: -1 "},
        {"a=1;qvLatC=2147483648", "qvPC=1v2; qvCookie==3=sn=S", "latency: -1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query + std::string(" / ") + c.cookies);
        BeaconAgentContext agentContext;
        BeaconRun run("POST", c.query);
        run.cookies(c.cookies);
        run.request.requestBody = "b=2";
        run.request.clientIp = "10.2.3.4";
        run.request.requestHeaders.emplace_back("x-qvPC", "1v2");
        EXPECT_TRUE(startsWith(run.answer(agentContext), "OK(test)|"));
        // Stops the test here if nothing was sent, as the lines below index the first entry.
        ASSERT_EQ(run.proxy.sent.size(), 1u);
        EXPECT_EQ(run.proxy.sent[0].serverId, 7);
        EXPECT_EQ(run.proxy.sent[0].contentType, 60);
        // The message is compared as text, fragment by fragment, so field order is not checked.
        // The blank after a number matters: without it, 123 would also match 1234.
        const std::string message = decoder.decode(run.proxy.sent[0].bytes);
        EXPECT_NE(message.find("agentId: 6699 "), std::string::npos) << message;
        EXPECT_NE(message.find(std::string("queryString { ccsid: 1209 value: \"") + c.query + "\" }"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("userAgent { ccsid: 1209 value: \"Mozilla/5.0 (test)\" }"), std::string::npos)
            << message;
        EXPECT_NE(message.find("remoteIP { ccsid: 1209 value: \"10.2.3.4\" }"), std::string::npos) << message;
        EXPECT_NE(message.find(c.latency), std::string::npos) << message;
        EXPECT_NE(message.find("xhrReceivedClusterTime: 1700000000000 "), std::string::npos) << message;
        EXPECT_NE(message.find("applicationName { ccsid: 1209 value: \"shop\" }"), std::string::npos) << message;
        // The visit id 2 matches the part behind the v in the page context 1v2.
        EXPECT_NE(message.find("visitId { ccsid: 1209 value: \"2\" }"), std::string::npos) << message;
        EXPECT_NE(message.find("postBody { ccsid: 1209 value: \"b=2\" }"), std::string::npos) << message;
    }
}

TEST(AgentReportSpecialRequestTest, PreflightAndCrossOriginBeacons) {
    // The values are percent-encoded: qvCookie decodes to =3=sn=BEACON=app:shop=1. The application
    // state 1 lets the beacon through, unlike the 0 and 2 in the table test above.
    const std::string token =
        "qvCookie=%3D3%3Dsn%3DBEACON%3Dapp%3Ashop%3D1;referer=http%3A%2F%2Fshop.example%2Fcart;"
        "visitID=V9";
    // Preflight: empty, the four headers, the origin only with the session token.
    for (const bool withToken : {true, false}) {
        SCOPED_TRACE(withToken ? "with token" : "without token");
        BeaconAgentContext agentContext;
        BeaconRun run("OPTIONS", withToken ? token : "a=1");
        run.request.requestHeaders.emplace_back("Origin", "https://shop.example:8443");
        EXPECT_EQ(run.answer(agentContext), "");
        EXPECT_EQ(run.responseHeader("Cache-Control"), "no-cache");
        EXPECT_EQ(run.responseHeader("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(run.responseHeader("Content-Length"), "0");
        EXPECT_EQ(run.responseHeader("Access-Control-Allow-Origin"),
                  withToken ? "https://shop.example:8443" : "<absent>");
        // An answer that repeats the request's origin differs by origin, and Vary tells caches to
        // keep such answers apart.
        EXPECT_EQ(run.responseHeader("Vary"), withToken ? "Origin" : "<absent>");
        EXPECT_EQ(run.responseHeader("Access-Control-Allow-Credentials"), "<absent>");
        EXPECT_EQ(run.request.bodyReads, 0);
        EXPECT_TRUE(run.proxy.sent.empty());
    }

    // A cross-origin beacon brings its own session state, page and visit.
    const technologytest::SignalDecoder decoder;
    BeaconAgentContext agentContext;
    BeaconRun run("POST", token);
    // With the cookies emptied, the session state has to come from the query, whose token names
    // the session BEACON.
    run.cookies("");
    run.request.requestHeaders.emplace_back("Origin", "http://shop.example");
    const std::string reply = run.answer(agentContext);
    // %7C is an encoded '|'. The reply separates its own fields with a plain '|', so BEACON|shop|1
    // is encoded to stay one field.
    EXPECT_TRUE(startsWith(reply, "OK(test)|qvCookie=BEACON%7Cshop%7C1|name=agentjs|")) << reply;
    EXPECT_EQ(run.responseHeader("Access-Control-Allow-Origin"), "http://shop.example");
    ASSERT_EQ(run.proxy.sent.size(), 1u);
    const std::string message = decoder.decode(run.proxy.sent[0].bytes);
    EXPECT_NE(message.find("referer { ccsid: 1209 value: \"http://shop.example/cart\" }"), std::string::npos)
        << message;
    // Reason 2 is what applicationDetectionReason returns for kind 1, a referer named by the
    // beacon itself.
    EXPECT_NE(message.find("applicationDetectionReason: 2"), std::string::npos) << message;
    EXPECT_NE(message.find("visitId { ccsid: 1209 value: \"V9\" }"), std::string::npos) << message;
    EXPECT_NE(message.find("sessionCookie { ccsid: 1209 value: \""), std::string::npos) << message;
    EXPECT_NE(message.find("BEACON"), std::string::npos) << message;
}

// Tries the origin check directly, then through a whole beacon. The accepted forms are http or
// https, a host and an optional port, with nothing behind them.
TEST(AgentReportSpecialRequestTest, OnlyAPlainOriginIsReflected) {
    struct Case {
        const char* origin;
        bool reflected;
    };
    // IPv6 brackets must not be empty, a colon needs a port, and six digits are too many for one.
    // A line break has to be rejected because the origin goes into a response header, where it
    // would begin another header.
    const Case cases[] = {
        {"http://shop.example", true},
        {"https://shop.example:8443", true},
        {"http://[::1]:3000", true},
        {"null", false},
        {"", false},
        {"http://", false},
        {"ftp://shop.example", false},
        {"http://shop.example/", false},
        {"http://user:pw@shop.example", false},
        {"http://shop.example:", false},
        {"http://shop.example:123456", false},
        {"http://shop.example\r\nSet-Cookie: x=1", false},
        {"http://[]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(uem::isWellFormedOrigin(c.origin), c.reflected) << c.origin;

    BeaconAgentContext agentContext;
    // The query carries a session token, so the missing header below is due to the origin, which
    // has a path behind the host.
    BeaconRun run("POST", "qvCookie=%3D3%3Dsn%3DS;a=1");
    run.request.requestHeaders.emplace_back("Origin", "http://evil.example/x");
    static_cast<void>(run.answer(agentContext));
    EXPECT_EQ(run.responseHeader("Access-Control-Allow-Origin"), "<absent>");
}

// Both beacons use one agent context, and the test does not move its clock, so the second falls
// within the hour and adds no warning even though its query is suspicious too.
TEST(AgentReportSpecialRequestTest, SuspiciousBeaconIsWarnedAboutOnceAnHourWithSecretsMasked) {
    BeaconAgentContext agentContext;
    std::vector<std::string> warnings;
    // A line feed in the body, then one in the query, within the hour.
    for (const bool inQuery : {false, true}) {
        BeaconRun run("POST", inQuery ? "a=1\nb=2" : "a=1");
        // Nine bytes before the 3000 z make 3009, the size the warning must report. The whole
        // warning must stay under 2000, which is possible only when the body is cut.
        run.request.requestBody = "line\none\x01" + std::string(3000, 'z');
        run.request.requestHeaders.emplace_back("Authorization", "Bearer s3cr3t");
        static_cast<void>(run.answer(agentContext));
        EXPECT_EQ(run.proxy.sent.size(), 1u) << "a suspicious beacon is still forwarded";
        // Each run has its own log, so the warnings of both are gathered before they are counted.
        for (const std::string& line : run.agentLog.lines) {
            if (line.find("Suspicious JS agent beacon") != std::string::npos) warnings.push_back(line);
        }
    }
    ASSERT_EQ(warnings.size(), 1u);
    const std::string& warning = warnings[0];
    // The line feed and the control character are expected as \x0a and \x01, so that a body cannot
    // break the layout of the warning.
    EXPECT_TRUE(startsWith(warning,
                           "Suspicious JS agent beacon to 'http://shop.example/corvaLineMonitor?a=1' "
                           "received:\n QUERY: a=1\n POST BODY: line\\x0aone\\x01zzz"))
        << warning;
    EXPECT_NE(warning.find("... (3009 bytes)\n HEADERS:"), std::string::npos) << warning;
    EXPECT_NE(warning.find("\n     Cookie: ***"), std::string::npos) << warning;
    EXPECT_NE(warning.find("\n     Authorization: ***"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("s3cr3t"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("sn=S"), std::string::npos) << warning;
    EXPECT_NE(warning.find("\n     User-Agent: Mozilla/5.0 (test)"), std::string::npos) << warning;
    EXPECT_LT(warning.size(), 2000u);

    // A line feed in the query is seen before the body is read.
    BeaconAgentContext fresh;
    BeaconRun run("POST", "a=1\nb=2");
    static_cast<void>(run.answer(fresh));
    // The new agent context has no earlier warning to hold this one back, unlike the second beacon
    // of the loop above.
    ASSERT_TRUE(run.agentLog.contains("Suspicious JS agent beacon")) << run.agentLog.text();
    EXPECT_TRUE(run.agentLog.contains(" QUERY: a=1\\x0ab=2\n POST BODY: <no post body>\n HEADERS:"))
        << run.agentLog.text();
}

}  // namespace
