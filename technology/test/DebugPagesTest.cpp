// The pages for people who set up or troubleshoot real-user monitoring, as the
// sensor answers them on the monitor signal URL: the debug information page,
// the browser agent's log postback and the liveness check.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "JSONValue.h"
#include "RecordingConditionalLog.h"
#include "TestAgentContext.h"
#include "TestRequestContext.h"
#include "agent/configuration/UEMDebugSettings.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "uem/DebugInfoPageSpecialRequest.h"
#include "uem/HealthCheck.h"
#include "uem/InjectionStatusTable.h"
#include "uem/UemApplication.h"
#include "uem/UemSensor.h"
#include "util/AgentVersion.h"

namespace {

using technologytest::TestRequestContext;

// The debug page prints this ID as eight hex digits with leading zeros, 00001a2b.
class PageAgentContext : public technologytest::TestAgentContext {
public:
    std::uint32_t getAgentId() override { return 0x1a2b; }
};

// A technology that spells its name with capitals.
class MixedCaseRequestContext : public TestRequestContext {
public:
    using TestRequestContext::TestRequestContext;
    // The capitals show which answers change the case: the debug page and the troubleshooting
    // check report nodejs, while the log postback replies with NodeJS as spelled here.
    std::string getTechnologyName() override { return "NodeJS"; }
};

// One request to the monitor signal URL answered by the sensor, as the Node
// adapter drives it.
struct PageRun {
    // The order of the members matters. The request is built with the address of agentLog, and the
    // sensor gets pointers to the configuration, health check, agent context, request and chain.
    // Members are destroyed in reverse, so the sensor goes first and what it was given outlives
    // it.
    technology::ws::config::WebserverConfiguration config;
    technologytest::RecordingConditionalLog agentLog;
    MixedCaseRequestContext request{&agentLog};
    PageAgentContext agentContext;
    uem::InjectionStatusTable statusTable;
    uem::HealthCheck health;
    technology::ws::filter::DataStreamFilterChain chain;
    uem::UemSensor sensor;
    // Set by configure(), so that answer() does not configure the sensor a second time when a test
    // has already done so.
    bool configured = false;

    // debugSettings: the server's UEM debugging state in its text form.
    PageRun(const std::string& query, const std::string& debugSettings) {
        config.uemSensorConfig.uemSensorEnabled.get() = true;
        // The same name is the path of the URL parsed below. The two have to agree for the sensor
        // to take the request as one to its monitor signal.
        config.uemSensorConfig.monitorSignalName.get() = "corvaLineMonitor";
        config.uemSensorConfig.monitorSignalNames.get() = {"corvaLineMonitor"};
        // The two revisions differ, and one is negative, so the page test notices if they are
        // swapped or lose their sign.
        config.uemSensorConfig.uemConfigurationRevision.get() = 77;
        config.runtimeConfigurationRevision.get() = -5;
        config.uemSensorConfig.uemDebugSettings.get().parse(debugSettings);
        auto& application = config.uemSensorConfig.defaultUemApplication;
        application.rumEnabled.get() = true;
        application.captureServerSide.get() = true;
        application.featureHash.get() = "ab";
        application.injectionMode.get() = "auto";
        application.agentOptions.get() = "dbg=1";
        // The query selects the special request: debuginfo, debuglog or type=check in the tests
        // below.
        static_cast<void>(request.url.parse("http://shop.example/corvaLineMonitor?" + query));
        health.start(&request, &statusTable);
    }
    // Separate from the constructor so that a test can still change headers, method, body and
    // application settings after building the run. Such changes belong before this call or before
    // answer(), which makes it when needed.
    void configure() {
        sensor.configure(&config, &health, &agentContext, &request, nullptr, &chain, 0, 0, true, false);
        configured = true;
    }
    // Lets the sensor choose (unless it has) and answer; the answer's body.
    std::string answer(const char* expectedName) {
        if (!configured) configure();
        // The fallback to "none" keeps a run in which no special request was chosen from
        // dereferencing null; it then fails with a readable name.
        EXPECT_STREQ(sensor.getSpecialRequest() != nullptr ? sensor.getSpecialRequest()->getName() : "none",
                     expectedName);
        EXPECT_TRUE(sensor.handleSpecialWebRequest());
        EXPECT_EQ(request.responseStatus, 200);
        return request.responseBody;
    }
    std::string responseHeader(const char* name) const {
        return TestRequestContext::valueOf(request.responseHeaders, name);
    }
};

// The leading bar separates settings, so this text can stand alone or be appended to a filter such
// as |clientIpFilter=10.1.1.1.
const char pageOn[] = "|isDebugPageEnabledOnBeaconURI=true";

// The page parsed; fails the test when it is no JSON object.
std::unique_ptr<JSONValue> parsePage(const std::string& body) {
    // The returned pointer owns the whole tree. Callers that hold a child, such as requestHeaders,
    // have to keep the page alive meanwhile.
    std::unique_ptr<JSONValue> page(JSON::parse(body.c_str()));
    EXPECT_TRUE(page != nullptr && page->isObject()) << body;
    return page;
}

// Accepts a null object, so a page that did not parse or a nested object that is absent reads as
// <missing> and fails the comparison instead of crashing. A member that is no string reads the
// same way, so bare numbers such as uemConfigRevision cannot be checked with it.
std::string member(const JSONValue* object, const char* name) {
    const JSONValue* value = object != nullptr ? object->child(name) : nullptr;
    return value != nullptr && value->isString() ? value->asString() : "<missing>";
}

TEST(DebugPagesTest, DebugPageIsShownOnlyWhileAllowedAndSwitchedOn) {
    struct Case {
        const char* name;
        std::string debugSettings;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"allowed and on", pageOn, true},
        {"allowed for this client", std::string("|clientIpFilter=10.1.1.1") + pageOn, true},
        {"switched off", "|isDebugJavaScriptAgent=true", false},
        {"another client only", std::string("|clientIpFilter=10.9.9.9") + pageOn, false},
        {"another session only", std::string("|sessionIdFilter=OTHER") + pageOn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageRun run("debuginfo", c.debugSettings);
        // The same special request is chosen in every row, and answer() expects status 200 in
        // every row. A refusal therefore shows only in the content type and the body.
        const std::string body = run.answer("DebugInfoPage");
        EXPECT_EQ(run.responseHeader("Cache-Control"), "no-cache");
        EXPECT_EQ(run.responseHeader("X-Content-Type-Options"), "nosniff");
        if (c.shown) {
            EXPECT_EQ(run.responseHeader("Content-Type"), "application/json");
            EXPECT_NE(parsePage(body), nullptr);
        } else {
            EXPECT_EQ(run.responseHeader("Content-Type"), "text/plain");
            EXPECT_EQ(body, "Debug page not enabled");
        }
    }
}

TEST(DebugPagesTest, DebugPageWithoutSessionStateIsNotShown) {
    technology::ws::config::WebserverConfiguration config;
    config.uemSensorConfig.uemDebugSettings.get().parse(pageOn);
    PageAgentContext agentContext;
    TestRequestContext request;
    // Built without a sensor so that null can be passed for the session state. The settings allow
    // the page, yet the refusal is expected, still with status 200.
    uem::DebugInfoPageSpecialRequest page(agentContext, request, config, nullptr);
    const uem::SpecialResponse response = page.processRequest();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "Debug page not enabled");
}

TEST(DebugPagesTest, DebugPageDescribesAgentRequestAndApplication) {
    PageRun run("debuginfo", pageOn);
    // Set before answer(), which configures the sensor with this request. The cookies are given as
    // b, qvPC, a and are expected back as a, b, qvPC.
    run.request.requestHeaders = {{"A", "1"}, {"B", "2"}, {"Cookie", "b=2; qvPC=7v1; a=1"}};
    const std::string body = run.answer("DebugInfoPage");
    const auto page = parsePage(body);
    // The written form: number members bare, header entries without a blank
    // after the colon, cookie entries (ordered by name) and the application's
    // members with one.
    EXPECT_EQ(body.find("{\"agentID\":\"00001a2b\",\"agentVersion\":\"" + util::version::getFullVersion() +
                        "\",\"agentType\":\"nodejs\",\"clientIP\":\"10.1.1.1\",\"sessionState\":"),
              0u)
        << body;
    // Only qvPC keeps its value among the cookies; a and b are masked, and the Cookie header is
    // masked as a whole so that the values do not show up there instead. The text ends at the
    // opening quote of applicationId because that value is not fixed here.
    EXPECT_NE(body.find("\"uemConfigRevision\":77,\"agentRuntimeRevision\":-5,"
                        "\"requestHeaders\":{\"A\":\"1\",\"B\":\"2\",\"Cookie\":\"***\"},"
                        "\"cookies\":{\"a\": \"***\",\"b\": \"***\",\"qvPC\": \"7v1\"},"
                        "\"injectionMode\": \"auto\",\"featureHash\": \"ab\",\"uemMode\": \"server+enduser\","
                        "\"uemSensor\": \"active\",\"agentOptions\": \"dbg=1\",\"applicationId\": \""),
              std::string::npos)
        << body;
    // Compared with the application the sensor holds after answering, since the test sets no ID of
    // its own.
    EXPECT_EQ(member(page.get(), "applicationId"), run.sensor.getApplication()->applicationId);
    EXPECT_NE(member(page.get(), "sessionState"), "<missing>");
}

TEST(DebugPagesTest, DebugPageNamesTheCaptureMode) {
    struct Case {
        bool serverSide;
        bool userSide;
        const char* uemMode;
    };
    // Server-side capture decides first: without it the mode is off even when the user side is
    // enabled. With it, the user side only chooses between server and server+enduser.
    for (const Case& c : {Case{true, true, "server+enduser"}, Case{true, false, "server"}, Case{false, true, "off"},
                          Case{false, false, "off"}}) {
        SCOPED_TRACE(c.uemMode);
        PageRun run("debuginfo", pageOn);
        run.config.uemSensorConfig.defaultUemApplication.captureServerSide.get() = c.serverSide;
        run.config.uemSensorConfig.defaultUemApplication.rumEnabled.get() = c.userSide;
        // The page is built directly and asked for its text through buildDebugInfo(), so no sensor
        // has to choose it. The null session state that makes processRequest() refuse does not
        // stop this call from giving a page.
        uem::DebugInfoPageSpecialRequest page(run.agentContext, run.request, run.config, nullptr);
        // The page is handed the address of this local object, which in turn points into the run's
        // configuration; both have to live until the text is built.
        uem::UemApplication application;
        application.webConfiguration = &run.config.uemSensorConfig.defaultUemApplication;
        page.setApplicationConfiguration(&application);
        EXPECT_EQ(member(parsePage(page.buildDebugInfo()).get(), "uemMode"), c.uemMode);
    }
}

TEST(DebugPagesTest, DebugPageEscapesEveryValueAndMasksCredentialsAndForeignCookies) {
    PageRun run("debuginfo", pageOn);
    // Combines what JSON has to escape (quote, backslash, line break, control byte) with a closing
    // script tag, the byte 0xFF, which is never valid in UTF-8, and a valid two-byte character
    // that has to survive.
    const std::string hostile = "a\"b\\c\n\x01</script>\xff\xc3\xa9";
    run.request.requestHeaders = {
        {"X-Hostile\"Name", hostile},
        {"authorization", "Basic c2VjcmV0"},
        {"Proxy-Authorization", "Bearer secret"},
        {"Cookie", "ignored=1"},
        {"x-qvRUM", "qvCookie=S\\\"1; session=secret; qvUseDebugAgent=true"},
    };
    run.config.uemSensorConfig.defaultUemApplication.agentOptions.get() = hostile;
    const std::string body = run.answer("DebugInfoPage");
    // Searches the raw body and not single members, so a credential fails the test wherever on the
    // page it turns up.
    EXPECT_EQ(body.find("secret"), std::string::npos) << body;
    EXPECT_EQ(body.find("c2VjcmV0"), std::string::npos) << body;
    const auto page = parsePage(body);
    // Has to stop the test here, as the page is dereferenced below.
    ASSERT_NE(page, nullptr);
    // Bytes that are no UTF-8 read back as U+FFFD, everything else unchanged.
    const std::string readBack = "a\"b\\c\n\x01</script>\xef\xbf\xbd\xc3\xa9";
    EXPECT_EQ(member(page.get(), "agentOptions"), readBack);
    const JSONValue* headers = page->child("requestHeaders");
    EXPECT_EQ(member(headers, "X-Hostile\"Name"), readBack);
    // The header names come in mixed case, so the masking may not depend on the spelling
    // authorization or Authorization.
    for (const char* masked : {"authorization", "Proxy-Authorization", "Cookie", "x-qvRUM"}) {
        EXPECT_EQ(member(headers, masked), "***") << masked;
    }
    // The cookies come from x-qvRUM, which stands in for Cookie.
    const JSONValue* cookies = page->child("cookies");
    ASSERT_NE(cookies, nullptr);
    // Three is the number of cookies in x-qvRUM. A fourth would mean that the one in the Cookie
    // header had been read as well.
    EXPECT_EQ(cookies->countChildren(), 3u) << body;
    // The backslash and the quote belong to the cookie value: they are escaped on the page and
    // read back unchanged, not taken as quoting of the cookie.
    EXPECT_EQ(member(cookies, "qvCookie"), "S\\\"1");
    EXPECT_EQ(member(cookies, "qvUseDebugAgent"), "true");
    EXPECT_EQ(member(cookies, "session"), "***");
}

TEST(DebugPagesTest, LogPostbackIsLoggedWithItsLinesKeptApartWhileSwitchedOn) {
    // Exactly the maxPostBodySize the sensor reports below. The rows use this length and one byte
    // more to test both sides of the boundary.
    const std::string limit(61440, 'x');
    struct Case {
        const char* name;
        std::string debugSettings;
        std::string body;
        std::string reply;
        // The framed text at info level; empty when none.
        std::string logged;
        bool bodyUnreadable;
    };
    // Control characters of the body are logged as text, a line break as \x0a for example, so
    // posted text cannot begin a log line of its own; only the frame brings real line breaks. A
    // body over the limit still gets the OK reply, but its frame is empty. While switched off, the
    // reply begins with FL and nothing is logged.
    const std::vector<Case> cases = {
        {"on", "|isDebugJavaScriptAgentPostback=true", "one\ntwo\r\x1b[31m", "OK(NodeJS)",
         "Received JavaScript agent log: <<<\none\\x0atwo\\x0d\\x1b[31m\n>>>", false},
        {"on, at the limit", "|isDebugJavaScriptAgentPostback=true", limit, "OK(NodeJS)",
         "Received JavaScript agent log: <<<\n" + limit + "\n>>>", false},
        {"on, over the limit", "|isDebugJavaScriptAgentPostback=true", limit + "y", "OK(NodeJS)",
         "Received JavaScript agent log: <<<\n\n>>>", true},
        {"off", "|isDebugPageEnabledOnBeaconURI=true", "one", "FL(NodeJS)", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageRun run("debuglog", c.debugSettings);
        run.request.method = "POST";
        run.request.requestBody = c.body;
        run.request.getDebugLog().addCategory(0);
        // Configured ahead of answer() because the body requirements are asked first: the caller
        // needs the size limit before it reads the body.
        run.configure();
        // The requirements do not depend on the switch: the row that is off also asks for the
        // body.
        const uem::UemSensor::BodyRequirements body = run.sensor.getBodyRequirements();
        EXPECT_TRUE(body.isSpecialRequest);
        EXPECT_TRUE(body.postBodyNeeded);
        EXPECT_EQ(body.maxPostBodySize, 61440);
        EXPECT_EQ(run.answer("DebugLogPostback"), c.reply);
        // Unlike the debug page, the postback sets no response headers, not even a content type.
        EXPECT_TRUE(run.request.responseHeaders.empty());
        std::vector<std::string> framed;
        // Other lines in the agent log are passed over. The framed text is one entry despite its
        // line breaks, so at most one entry is expected.
        for (const std::string& line : run.agentLog.lines) {
            if (line.find("JavaScript agent log") != std::string::npos) framed.push_back(line);
        }
        // An empty expectation has to become an empty list; a list holding one empty string would
        // demand a log entry.
        EXPECT_EQ(framed, c.logged.empty() ? std::vector<std::string>() : std::vector<std::string>{c.logged});
        const std::string debug = run.request.getDebugLog().getCollectedText();
        EXPECT_EQ(debug.find("DebugLogPostbackSpecialRequest: Unable to retrieve POST body") != std::string::npos,
                  c.bodyUnreadable);
    }
}

TEST(DebugPagesTest, TroubleshootingCheckNamesTypeAndVersion) {
    const std::string version = util::version::getFullVersion();
    // The version's characters all stay as they are in the answer.
    ASSERT_EQ(version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-_*"),
              std::string::npos);
    for (const char* method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        // No debug setting is needed for the check, and a further parameter such as x=1 does not
        // keep it from being chosen.
        PageRun run("type=check&x=1", "");
        run.request.method = method;
        EXPECT_EQ(run.answer("TroubleshootSpecialRequest"), "state=ok&agentType=nodejs&agentVersion=" + version);
        EXPECT_EQ(run.responseHeader("Content-Type"), "text/plain; charset=UTF-8");
        // Holds for POST as well: the answer depends on the query alone, so the caller need not
        // read a body.
        EXPECT_FALSE(run.sensor.getBodyRequirements().postBodyNeeded);
        EXPECT_TRUE(run.request.setCookies.empty());
    }
}

}  // namespace
