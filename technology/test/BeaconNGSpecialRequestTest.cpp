/*
 * Sends browser agent beacons through the sensor and checks both results: the reply the browser
 * gets and the signal the recording proxy picks up. A run object holds one request with its own
 * configuration, sensor and proxy, while the agent context holds the clock and log throttles and
 * can outlive a run. Configuration, headers and cookies have to be changed before answer(), which
 * configures the sensor, handles the session and writes the reply in one go. The sent bytes are
 * decoded to text, in which the tests look for expected pieces.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "BeaconRun.h"
#include "SignalDecoder.h"
#include "uem/BeaconNGSpecialRequest.h"

namespace {

using technologytest::BasicBeaconRun;
using technologytest::BeaconAgentContext;
using technologytest::BeaconRun;
using technologytest::startsWith;

// Gives the form in which the decoder prints a string attribute: text("visitId", "V3") is visitId
// { ccsid: 1209 value: "V3" }. With the quotes on both sides a search finds the full value only,
// so V3 does not match V3STATE.
std::string text(const std::string& name, const std::string& value) {
    return name + " { ccsid: 1209 value: \"" + value + "\" }";
}

// Directly follows the expected status in the first test, so OK(test) there also proves that no
// other property, such as the visit state, comes in between.
const char CONFIG_PREFIX[] = "|name=agentjs|config=";
const char tail[] = "|featureHash=ab|version=|buildNumber=10123|lastModification=0";

TEST(BeaconNGSpecialRequestTest, AnswersAndSignalsFollowTheBeacon) {
    struct Case {
        const char* name;
        std::string query;
        std::function<void(BeaconRun&, BeaconAgentContext&)> setUp;
        std::string reply;
        // Parts of the decoded message; none when nothing is sent.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const auto nothing = [](BeaconRun&, BeaconAgentContext&) {};
    // The beacon itself goes to shop.example, so an application called news.example can only come
    // from the page in this Referer header.
    const auto perHost = [](BeaconRun& run, BeaconAgentContext&) {
        run.config.uemSensorConfig.createPerHostname.get() = true;
        run.request.requestHeaders.emplace_back("Referer", "http://news.example/page#top");
    };
    // Both sets of parameter names are present with different values, so only the type can decide
    // which is read: the V3 values for js3, the V2 values for js and js7. %3D3%3Dsn%3DV3STATE
    // decodes to =3=sn=V3STATE, of which the signal carries just V3STATE.
    const std::string names =
        "sn=%3D3%3Dsn%3DV3STATE&rf=http%3A%2F%2Fv3.example%2Fa&vi=V3"
        "&session=%3D3%3Dsn%3DV2STATE&referer=http%3A%2F%2Fv2.example%2Fb&visitID=V2";
    // A page taken from the beacon gives reason 2, one taken from the Referer header reason 1
    // together with the header's name. A parameter that is there but empty still counts, so rf=
    // yields an empty referer with reason 2 and the header is not used. A visit state ending in =0
    // (from the cookie) or =2 (from the beacon) has the beacon refused.
    const std::vector<Case> cases = {
        {"js3 reads sn, rf and vi",
         "type=js3&" + names,
         nothing,
         "OK(test)",
         {text("sessionCookie", "V3STATE"), text("referer", "http://v3.example/a"), text("visitId", "V3"),
          "applicationDetectionReason: 2", text("applicationName", "shop"), text("postBody", "b=2"),
          text("userAgent", "Mozilla/5.0 (test)"), text("queryString", "type=js3&" + names),
          "xhrReceivedClusterTime: 1700000000000", "signalMessageType: 1", "agentId: 6699"},
         {"detectionReasonHeader", "latency", "beaconRequestHeaders", "beaconCookies"}},
        {"js reads session, referer and visitID",
         "type=js&" + names,
         nothing,
         "OK(test)",
         {text("sessionCookie", "V2STATE"), text("referer", "http://v2.example/b"), text("visitId", "V2"),
          "applicationDetectionReason: 2"},
         {}},
        {"another js type counts as js",
         "type=js7&" + names,
         nothing,
         "OK(test)",
         {text("sessionCookie", "V2STATE"), text("referer", "http://v2.example/b"), text("visitId", "V2")},
         {}},
        {"page from the Referer header",
         "type=js3",
         perHost,
         "OK(test)",
         {text("referer", "http://news.example/page#top"), "applicationDetectionReason: 1",
          text("detectionReasonHeader", "Referer"), text("applicationName", "news.example"),
          text("sessionCookie", "S")},
         {"visitId"}},
        {"page from the beacon, even empty",
         "type=js3&rf=",
         perHost,
         "OK(test)",
         {text("referer", ""), "applicationDetectionReason: 2", text("detectionReasonHeader", "")},
         {}},
        {"an unknown application is built",
         "type=js3&app=CUSTOM&rf=http%3A%2F%2Fv3.example%2Fa",
         perHost,
         "OK(test)",
         {text("applicationName", "CUSTOM"), text("detectionReasonHeader", "")},
         {}},
        {"visit state 0",
         "type=js3",
         [](BeaconRun& run, BeaconAgentContext&) { run.cookies("qvCookie==3=sn=S=app:shop=0"); },
         "FL(test)",
         {},
         {}},
        {"visit state 2 from the beacon", "type=js3&sn=%3D3%3Dsn%3DS%3Dapp%3Ashop%3D2", nothing, "FL(test)", {}, {}},
        {"UEM off",
         "type=js3",
         [](BeaconRun& run, BeaconAgentContext&) {
             run.config.uemSensorConfig.defaultUemApplication.rumEnabled.get() = false;
         },
         "FL(test)",
         {},
         {}},
        {"one byte over the limit",
         "type=js3",
         [](BeaconRun& run, BeaconAgentContext&) {
             // The body b=2 has three bytes, so a limit of 2 is passed by one; the reply then
             // names the cause and nothing is sent.
             run.config.uemSensorConfig.defaultUemApplication.uemBeaconMaxSize.get() = 2;
         },
         "FL(test,PostBodyTooBig)",
         {},
         {}},
        {"at the limit",
         "type=js3",
         [](BeaconRun& run, BeaconAgentContext&) {
             // The limit is inclusive: three bytes against 3 are accepted and the body arrives
             // whole.
             run.config.uemSensorConfig.defaultUemApplication.uemBeaconMaxSize.get() = 3;
         },
         "OK(test)",
         {text("postBody", "b=2")},
         {}},
        {"cluster time not known",
         "type=js3",
         [](BeaconRun&, BeaconAgentContext& agentContext) { agentContext.clock.known = false; },
         "FL(test)",
         {},
         {}},
        {"a mobile visit",
         "type=js3",
         [perHost](BeaconRun& run, BeaconAgentContext& agentContext) {
             perHost(run, agentContext);
             // qvAdk is what these cookies add to the default ones of BeaconRun; with it the
             // signal has message type 2, where the first case has 1.
             run.cookies("qvPC=1v2; qvCookie==3=sn=S; qvAdk=123_4_MyApp_m");
         },
         "OK(test)",
         {"signalMessageType: 2", text("detectionReasonHeader", "Referer")},
         {}},
    };
    const technologytest::SignalDecoder decoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, because a case may change the clock: a leftover known = false would
        // turn the mobile case after it into FL(test).
        BeaconAgentContext agentContext;
        BeaconRun run("POST", c.query);
        run.request.requestBody = "b=2";
        c.setUp(run, agentContext);
        const std::string reply = run.answer(agentContext, "BeaconNG");
        EXPECT_TRUE(startsWith(reply, c.reply + CONFIG_PREFIX)) << reply;
        EXPECT_NE(reply.find(tail), std::string::npos) << reply;
        EXPECT_EQ(run.responseHeader("Cache-Control"), "no-cache");
        EXPECT_EQ(run.responseHeader("Content-Type"), "text/plain; charset=utf-8");
        // An empty list stands for a refused beacon. Such a case must skip the rest, as there is
        // no sent[0] to decode, and its absent list is not looked at.
        if (c.present.empty()) {
            EXPECT_TRUE(run.proxy.sent.empty());
            continue;
        }
        ASSERT_EQ(run.proxy.sent.size(), 1u);
        EXPECT_EQ(run.proxy.sent[0].contentType, 60);
        EXPECT_EQ(run.proxy.sent[0].serverId, 7);
        const std::string message = decoder.decode(run.proxy.sent[0].bytes);
        for (const std::string& part : c.present)
            EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
        for (const std::string& part : c.absent)
            EXPECT_EQ(message.find(part), std::string::npos) << part << " in " << message;
    }
}

TEST(BeaconNGSpecialRequestTest, ReplyPropertiesAndCrossOriginAnswer) {
    struct Case {
        const char* name;
        std::string query;
        // Null keeps the default cookies. A value also marks the visit as excluded in the check
        // below, so a case that sets cookies for an accepted visit would fail there.
        const char* cookies;
        const char* origin;
        std::string reply;
        const char* allowedOrigin;
    };
    // Decodes to =3=sn=BEACON. The default cookie holds S, so the reply shows that the beacon's
    // state is the one handed back.
    const std::string state = "sn=%3D3%3Dsn%3DBEACON";
    // The state returns as BEACON|shop|1 with its bars written %7C, since a bare bar separates the
    // properties of the reply. Its key follows the beacon type: sn for js3, session for js. An
    // origin has only scheme, host and optional port, so the one with the path /x is refused.
    const Case cases[] = {
        {"cors flavor hands the state back", "type=js3&flavor=cors&" + state, nullptr, nullptr,
         "OK(test)|sn=BEACON%7Cshop%7C1|name=agentjs|", "<absent>"},
        {"version 2 names it session", "type=js&flavor=cors&session=%3D3%3Dsn%3DBEACON", nullptr, nullptr,
         "OK(test)|session=BEACON%7Cshop%7C1|name=agentjs|", "<absent>"},
        {"CORS in capitals is no flavor", "type=js3&flavor=CORS&" + state, nullptr, nullptr, "OK(test)|name=agentjs|",
         "<absent>"},
        {"excluded visit says so", "type=js3", "qvCookie==3=sn=S=app:shop=0", nullptr, "FL(test)|name=agentjs|",
         "<absent>"},
        {"a plain origin is allowed without the state", "type=js3", nullptr, "https://shop.example:8443",
         "OK(test)|name=agentjs|", "https://shop.example:8443"},
        {"a malformed origin is not", "type=js3", nullptr, "http://evil.example/x", "OK(test)|name=agentjs|",
         "<absent>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BeaconAgentContext agentContext;
        BeaconRun run("POST", c.query);
        if (c.cookies != nullptr) run.cookies(c.cookies);
        if (c.origin != nullptr) run.request.requestHeaders.emplace_back("Origin", c.origin);
        const std::string reply = run.answer(agentContext, "BeaconNG");
        EXPECT_TRUE(startsWith(reply, c.reply)) << reply;
        const bool excluded = c.cookies != nullptr;
        // 14 is the length of |enabled=false, which has to be the very end of the reply. The size
        // test comes first because on a shorter reply the unsigned subtraction would wrap and
        // compare would throw.
        EXPECT_EQ(reply.size() > 14 && reply.compare(reply.size() - 14, 14, "|enabled=false") == 0, excluded) << reply;
        EXPECT_EQ(run.responseHeader("Access-Control-Allow-Origin"), c.allowedOrigin);
        EXPECT_EQ(run.responseHeader("Vary"), std::string(c.allowedOrigin) == "<absent>" ? "<absent>" : "Origin");
        EXPECT_EQ(run.responseHeader("Access-Control-Allow-Credentials"), "<absent>");
    }
}

TEST(BeaconNGSpecialRequestTest, ServerIdComesFromTheSvridHint) {
    struct Case {
        const char* svrid;
        std::set<std::int32_t> servers;
    };
    // -5 picks the fifth id; +12 the nearest greater id; -1 (every server) is
    // no fan-out but the nearest id; anything else is no hint and spreads
    // over all of them.
    const Case cases[] = {
        {"svrid=-5", {19}},
        {"svrid=%2B12", {13}},
        {"svrid=-1", {7}},
        {"svrid=12a", {7, 11, 13, 17, 19}},
        {"x=1", {7, 11, 13, 17, 19}},
        {"svrid=99999999999", {7, 11, 13, 17, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.svrid);
        BeaconAgentContext agentContext;
        // Collects the ids over many beacons, as one beacon sends one signal to one server. A
        // single-id case has its id after the first beacon and goes on to six to catch a stray
        // second one; the bound of 200 ends the loop if an id never comes, and the comparison then
        // fails.
        std::set<std::int32_t> seen;
        // Until every expected id has come, six beacons at least.
        for (int i = 0; i < 200 && (seen.size() < c.servers.size() || i < 6); ++i) {
            BeaconRun run("POST", std::string("type=js3&") + c.svrid);
            run.config.serverIds.get() = {7, 11, 13, 17, 19};
            static_cast<void>(run.answer(agentContext, "BeaconNG"));
            ASSERT_EQ(run.proxy.sent.size(), 1u);
            seen.insert(run.proxy.sent[0].serverId);
        }
        EXPECT_EQ(seen, c.servers);
    }
}

TEST(BeaconNGSpecialRequestTest, CapturedHeadersAndCookiesReadInListOrder) {
    const technologytest::SignalDecoder decoder;
    BeaconAgentContext agentContext;
    BeaconRun run("POST", "type=js3");
    auto& uemConfig = run.config.uemSensorConfig;
    // Headers are found whatever their case and keep the spelling of this list: the request's
    // x-second arrives as X-Second. Names without a match are left out.
    uemConfig.captureBeaconRequestHeaders.get() = {"X-Second", "X-Missing", "x-first", "User-Agent"};
    uemConfig.captureBeaconCookies.get() = {"qvPC", "absent", "theme"};
    run.cookies("theme=dark; qvPC=1v2; qvCookie==3=sn=S");
    run.request.requestHeaders.emplace_back("X-First", "one");
    run.request.requestHeaders.emplace_back("x-second", "two");
    static_cast<void>(run.answer(agentContext, "BeaconNG"));
    ASSERT_EQ(run.proxy.sent.size(), 1u);
    const std::string message = decoder.decode(run.proxy.sent[0].bytes);
    const auto attribute = [](const char* field, const char* key, const char* value) {
        return std::string(field) + " { " + text("key", key) + " " + text("value", value) + " }";
    };
    // One joined text instead of five searches, so order and adjacency are proved too: headers
    // before cookies, each in list order though the request has X-First before x-second, and no
    // gap for X-Missing or absent.
    const std::string captured = attribute("beaconRequestHeaders", "X-Second", "two") + " " +
                                 attribute("beaconRequestHeaders", "x-first", "one") + " " +
                                 attribute("beaconRequestHeaders", "User-Agent", "Mozilla/5.0 (test)") + " " +
                                 attribute("beaconCookies", "qvPC", "1v2") + " " +
                                 attribute("beaconCookies", "theme", "dark");
    EXPECT_NE(message.find(captured), std::string::npos) << message;
}

TEST(BeaconNGSpecialRequestTest, OversizedPayloadsAreWarnedAboutOnceAnHourWithTheReportBeacon) {
    // Shared by all three runs because it holds the throttles; with one context per run each would
    // warn and the count below would be 3.
    BeaconAgentContext agentContext;
    std::vector<std::string> warnings;
    std::vector<std::string> replies;
    // Each call is a new run with its own log, so the warnings are copied out before it goes. The
    // body is one byte over the limit of 10. The result tells whether the message went to the
    // debug log, which is not expected even when the throttle holds the warning back.
    const auto oversized = [&](const char* query, const char* name) {
        BasicBeaconRun<technologytest::SplitConditionalLog> run("POST", query);
        run.config.uemSensorConfig.defaultUemApplication.uemBeaconMaxSize.get() = 10;
        run.request.requestBody = std::string(11, 'b');
        replies.push_back(run.answer(agentContext, name));
        EXPECT_TRUE(run.proxy.sent.empty());
        warnings.insert(warnings.end(), run.agentLog.warnings.begin(), run.agentLog.warnings.end());
        return run.agentLog.debugContains("Exceeding max size");
    };
    EXPECT_FALSE(oversized("type=js3", "BeaconNG"));
    EXPECT_FALSE(oversized("type=js", "BeaconNG"));
    EXPECT_FALSE(oversized("", "AgentReport")) << "the report beacon shares the hourly throttle";
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(startsWith(warnings[0], "Discarding UEM beacon payload: Exceeding max size")) << warnings[0];
    // The throttle silences the log only: each reply still names the cause.
    EXPECT_TRUE(startsWith(replies[0], "FL(test,PostBodyTooBig)|name=agentjs|")) << replies[0];
    EXPECT_TRUE(startsWith(replies[1], "FL(test,PostBodyTooBig)|name=agentjs|")) << replies[1];
    EXPECT_TRUE(startsWith(replies[2], "FL(test,PostBodyTooBig)|name=agentjs|")) << replies[2];
}
}  // namespace
