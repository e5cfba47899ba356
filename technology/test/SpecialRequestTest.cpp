// Requests to the agent's own URLs: which special request a monitor signal
// request is, the referer a special request reports, the beacon reply text,
// the not-processed answer, and the sensor answering in place of the
// application.
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "BeaconRun.h"
#include "RecordingConditionalLog.h"
#include "TestRequestContext.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "uem/AppSelector.h"
#include "uem/BeaconResponse.h"
#include "uem/DirectUemReportProxy.h"
#include "uem/HealthCheck.h"
#include "uem/InjectionStatusTable.h"
#include "uem/NoopSpecialRequest.h"
#include "uem/SpecialRequestSelection.h"
#include "uem/UemApplication.h"
#include "uem/UemSensor.h"
#include "util/Url.h"

namespace {

using technology::ws::config::WebserverConfiguration;
using technologytest::RecordingConditionalLog;
using technologytest::TestRequestContext;
using uem::SpecialRequestChoice;

TEST(SpecialRequestTest, MonitorSignalPathsMatchAtASegmentBoundary) {
    // "corvaLineMonitor" has no slash of its own, so one must stand before it in the path.
    // "/rb/beacon" brings its slash along, and therefore also matches in "x/rb/beacon". The empty
    // name must match nothing, or paths such as "/" would count as special.
    const std::vector<std::string> names = {"corvaLineMonitor", "/rb/beacon", ""};
    struct Case {
        const char* path;
        bool special;
    };
    // A name has to end the path, in the same letter case. A trailing default page is cut once
    // before the comparison: "/x/corvaLineMonitor/Default.aspx" becomes "/x/corvaLineMonitor" and
    // matches, while the doubled page name still has one left over and does not.
    const std::vector<Case> cases = {
        {"/app/corvaLineMonitor", true},
        {"/corvaLineMonitor", true},
        {"/appcorvaLineMonitor", false},
        {"corvaLineMonitor", false},
        {"/x/corvaLineMonitor/Default.aspx", true},
        {"/x/corvaLineMonitor/default.aspx", true},
        // Only the two spellings are cut.
        {"/x/corvaLineMonitor/DEFAULT.ASPX", false},
        {"/x/corvaLineMonitor/Default.aspx/Default.aspx", false},
        {"/x/corvaLineMonitor/", false},
        {"/x/corvalinemonitor", false},
        {"/shop/rb/beacon", true},
        {"x/rb/beacon", true},
        {"/rb/beacon/", false},
        {"/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uem::isMonitorSignalPath(c.path, names), c.special) << c.path;
    }
}

TEST(SpecialRequestTest, QueryAndMethodChooseTheSpecialRequest) {
    // `session` says whether a session state came with the request, and `collectorKind` matters
    // only for MOBILE_COLLECTOR. A null `logLine` is strict: the row then expects no log text at
    // all.
    struct Case {
        const char* query;
        const char* method;
        bool session;
        SpecialRequestChoice::Kind kind;
        std::int32_t collectorKind;
        bool version3;
        const char* logLine;
    };
    // The method is compared without regard to case, the query words with it, so "Healthcheck" is
    // an ordinary report. An unknown number as in "js7" still gives a beacon, but as version 2
    // with a log line, whereas an unknown type such as "xml" gives the Noop request. The script
    // beacon needs POST and a session state; "type=m" passes with neither.
    const std::vector<Case> cases = {
        {"type=js3", "post", true, SpecialRequestChoice::BEACON_NG, 0, true, nullptr},
        {"type=js&x=1", "POST", true, SpecialRequestChoice::BEACON_NG, 0, false, nullptr},
        {"type=js7", "post", true, SpecialRequestChoice::BEACON_NG, 0, false,
         "TestRequest[/] \"'js7'\" is an unknown beacon version, so version 2 is used as default"},
        {"type=xml", "post", true, SpecialRequestChoice::NOOP, 0, false,
         "TestRequest[/] special request ignored because unsupported beacon type 'xml' received"},
        {"type=js", "GET", true, SpecialRequestChoice::NOOP, 0, false,
         "TestRequest[/] special request ignored because UEM beacon signal was not sent using POST method"},
        {"type=js3", "POST", false, SpecialRequestChoice::NOOP, 0, false, nullptr},
        {"type=m", "GET", false, SpecialRequestChoice::MOBILE_BEACON, 0, false, nullptr},
        {"type=mts", "POST", true, SpecialRequestChoice::MOBILE_TIME_SYNC, 0, false, nullptr},
        {"type=check", "GET", true, SpecialRequestChoice::TROUBLESHOOT, 0, false, nullptr},
        {"type=mobileinfo&appName=Shop%20App", "POST", true, SpecialRequestChoice::MOBILE_COLLECTOR, 3, false, nullptr},
        // "type=" must open the query; elsewhere it is an ordinary beacon.
        {"x=1&type=js3", "POST", true, SpecialRequestChoice::AGENT_REPORT, 0, false, nullptr},
        {"healthcheck=1", "GET", true, SpecialRequestChoice::HEALTH_CHECK, 0, false, nullptr},
        {"info2", "GET", true, SpecialRequestChoice::MOBILE_COLLECTOR, 0, false, nullptr},
        {"status", "GET", true, SpecialRequestChoice::MOBILE_COLLECTOR, 1, false, nullptr},
        {"crashes", "POST", true, SpecialRequestChoice::MOBILE_COLLECTOR, 2, false, nullptr},
        {"bwstate=3", "GET", true, SpecialRequestChoice::BANDWIDTH, 0, false, nullptr},
        {"debuginfo", "GET", true, SpecialRequestChoice::DEBUG_INFO, 0, false, nullptr},
        {"debuglog", "POST", true, SpecialRequestChoice::DEBUG_LOG, 0, false, nullptr},
        {"Healthcheck", "GET", true, SpecialRequestChoice::AGENT_REPORT, 0, false, nullptr},
        {"", "POST", true, SpecialRequestChoice::AGENT_REPORT, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.method);
        TestRequestContext request;
        // Must precede the call, because the expected lines are read from what this log collects
        // during it.
        request.getDebugLog().addCategory(0);
        const SpecialRequestChoice choice = uem::chooseMonitorSignalRequest(c.query, c.method, c.session, &request);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.collectorKind, c.collectorKind);
        EXPECT_EQ(choice.version3, c.version3);
        // The flag tells a Noop chosen for want of a session state from one chosen for a wrong
        // type or method. "type=m" without a session keeps it false, as that request does not need
        // one.
        EXPECT_EQ(choice.sessionStateMissing, !c.session && c.kind == SpecialRequestChoice::NOOP);
        const std::string lines = request.getDebugLog().getCollectedText();
        if (c.logLine != nullptr) {
            EXPECT_NE(lines.find(c.logLine), std::string::npos) << lines;
        } else {
            EXPECT_EQ(lines, "");
        }
        // Only the "mobileinfo" row names an application, and its "%20" arrives decoded.
        if (c.collectorKind == 3) {
            EXPECT_EQ(choice.applicationName, "Shop App");
        }
    }
}

TEST(SpecialRequestTest, RefererComesFromTheConfiguredHeaderFirst) {
    // `referer` is the header's text as received, `header` the name of the header it came from,
    // and `url` the parsed address that getRefererInfo() settles on.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string referer;
        std::string header;
        std::int32_t kind;
        std::string url;
    };
    // The first row lists Referer ahead of x-qvreferer, so it shows that the order in the request
    // does not decide. The raw referer keeps "#top" while the URL loses it; port and query stay.
    // With no header, or with one that is not a URL, the request's own address is used instead,
    // yet the unreadable header is still recorded with kind 2.
    const std::vector<Case> cases = {
        {"both headers",
         {{"Referer", "http://other/page"}, {"x-qvreferer", "http://shop/page#top"}},
         "http://shop/page#top",
         "x-qvreferer",
         2,
         "http://shop/page"},
        {"only Referer",
         {{"Referer", "https://blog:8443/a?b=1"}},
         "https://blog:8443/a?b=1",
         "Referer",
         2,
         "https://blog:8443/a?b=1"},
        {"neither", {}, "", "", 0, "http://own.example/corvaLineMonitor?type=js"},
        {"no URL",
         {{"Referer", "not a url"}},
         "not a url",
         "Referer",
         2,
         "http://own.example/corvaLineMonitor?type=js"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRequestContext request;
        // The own address has to be set in each row, as it is the fallback the last two rows
        // expect.
        static_cast<void>(request.url.parse("http://own.example/corvaLineMonitor?type=js"));
        request.requestHeaders = c.headers;
        uem::NoopSpecialRequest special(request);
        uem::AppDetectionInfo detection;
        EXPECT_EQ(special.getReferer(detection), c.referer);
        EXPECT_EQ(detection.detectionHeader, c.header);
        EXPECT_EQ(detection.refererKind, c.kind);
        // A fresh object keeps the values filled in by getReferer() from reaching the second call.
        uem::AppDetectionInfo again;
        util::Url url = special.getRefererInfo(again);
        EXPECT_EQ(url.toString(), c.url);
    }
}

TEST(SpecialRequestTest, BeaconReplyAndTheNotProcessedAnswer) {
    uem::BeaconResponse ok("abc");
    // A reply counts as failed until setOk(true) is called, which is why the second one below
    // starts with "FL". Properties follow after "|" in form encoding: the blank in "a b&c" turns
    // into "+" and "&" into "%26", so a value cannot be taken for a separator.
    ok.setOk(true);
    ok.addProperty("name", "a b&c");
    EXPECT_EQ(ok.toString(), "OK(abc)|name=a+b%26c");
    uem::BeaconResponse failed("x");
    // Appended text is joined to the first message with a comma inside the brackets.
    failed.appendToMessage("y");
    EXPECT_EQ(failed.toString(), "FL(x,y)");

    TestRequestContext request;
    uem::NoopSpecialRequest noop(request);
    const uem::SpecialResponse response = noop.processRequest();
    // The refusal is in the body only: the HTTP status is 200 even though the reply text begins
    // with "FL".
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "FL(test)");
    const uem::SpecialRequest::BodyRequirements body = noop.getBodyRequirements();
    EXPECT_TRUE(body.isSpecialRequest);
    // No body is asked for and the size limit is 0, so the answer can be given without reading
    // what the client posted.
    EXPECT_FALSE(body.postBodyNeeded);
    EXPECT_EQ(body.maxPostBodySize, 0);
    EXPECT_STREQ(noop.getName(), "Noop");
}

TEST(SpecialRequestTest, ApplicationNamedByARequestKey) {
    WebserverConfiguration config;
    auto& uemConfig = config.uemSensorConfig;
    uemConfig.defaultUemApplication.name.get() = "default";
    // Each application gets a name and a separate key, such as "blog" and "APPLICATION-blog", so
    // the lookups below can show which of the two is matched.
    for (const char* name : {"shop", "blog"}) {
        technology::ws::config::UemApplicationConfiguration application;
        application.name.get() = name;
        application.applicationMEId.get() = std::string("APPLICATION-") + name;
        uemConfig.uemApplications.get().push_back(
            std::make_unique<technology::ws::config::UemApplicationConfiguration>(application));
    }
    // Called once the list is complete, since the lookups that follow depend on both applications
    // being known.
    uemConfig.indexApplications();
    RecordingConditionalLog log;

    std::unique_ptr<uem::UemApplication> blog = uem::findApplicationNamedByRequest(&log, config, "APPLICATION-blog");
    EXPECT_EQ(blog->applicationId, "blog");
    // The index is the position in the configured list counted from zero, and blog was added
    // second.
    EXPECT_EQ(blog->webConfigurationIndex, 1u);
    EXPECT_EQ(blog->detection.reason, uem::AppDetectionInfo::NAMED_BY_REQUEST);
    EXPECT_FALSE(blog->isDefault);
    // The application id itself is not a request key.
    std::unique_ptr<uem::UemApplication> byId = uem::findApplicationNamedByRequest(&log, config, "blog");
    EXPECT_TRUE(byId->isDefault);
    EXPECT_TRUE(log.contains("I should use application 'blog' but no applicable config found")) << log.text();

    // With this switch on, an unknown key no longer falls back to the default application but
    // makes a new one with the key as its id. In the cookie form the underscore is doubled, so
    // "new_app" becomes "new__app".
    uemConfig.createPerHostname.get() = true;
    std::unique_ptr<uem::UemApplication> fresh = uem::findApplicationNamedByRequest(&log, config, "new_app");
    EXPECT_TRUE(fresh->isNew);
    EXPECT_EQ(fresh->applicationId, "new_app");
    EXPECT_EQ(fresh->cookieAppId, "new__app");
}

using technologytest::SpecialRun;

TEST(SpecialRequestTest, SensorAnswersAMonitorSignalRequestInsteadOfTheApplication) {
    SpecialRun run("post", "http://shop.example/app/corvaLineMonitor?type=js3");
    // Added before configure(), because the application's detection, checked below, already names
    // this header as its source.
    run.request.requestHeaders.emplace_back("Referer", "http://shop.example/index.html");
    run.configure();
    ASSERT_TRUE(run.sensor.isSpecialRequest());
    EXPECT_FALSE(run.sensor.isInjecting());
    EXPECT_EQ(run.sensor.getApplication()->detection.detectionHeader, "Referer");
    // Sensor and special request must point to the same application object, not to two equal ones.
    EXPECT_EQ(run.sensor.getSpecialRequest()->getApplication(), run.sensor.getApplication());
    const uem::UemSensor::BodyRequirements body = run.sensor.getBodyRequirements();
    EXPECT_TRUE(body.isSpecialRequest);
    EXPECT_FALSE(body.postBodyNeeded);
    EXPECT_TRUE(run.sensor.handleSpecialWebRequest());
    EXPECT_EQ(run.request.responseStatus, 200);
    // This is the body the Noop request gives, so the answer comes from the sensor and not from
    // the application.
    EXPECT_EQ(run.request.responseBody, "FL(test)");
    // The mark is looked up among the request's headers, not among those of the response.
    EXPECT_EQ(TestRequestContext::valueOf(run.request.requestHeaders, "X-vemor-Disposition"), "1");
    // Begin and end must each occur exactly once, so that the response is neither left open nor
    // closed twice.
    EXPECT_EQ(run.request.specialResponsesBegun, 1);
    EXPECT_EQ(run.request.specialResponsesEnded, 1);
}

TEST(SpecialRequestTest, OrdinaryOrInactiveRequestsAreNotSpecial) {
    SpecialRun page("GET", "http://shop.example/app/index.html");
    page.configure();
    EXPECT_FALSE(page.sensor.isSpecialRequest());
    EXPECT_FALSE(page.sensor.getBodyRequirements().isSpecialRequest);
    EXPECT_FALSE(page.sensor.handleSpecialWebRequest());
    // The status is still -1 and no special response was begun, so handling an ordinary page
    // leaves the answer to the application.
    EXPECT_EQ(page.request.responseStatus, -1);
    EXPECT_EQ(page.request.specialResponsesBegun, 0);
    EXPECT_EQ(TestRequestContext::valueOf(page.request.requestHeaders, "X-vemor-Disposition"), "<absent>");

    SpecialRun inactive("POST", "http://shop.example/corvaLineMonitor?type=js");
    // The switch is turned off before configure(). The address alone would qualify as a monitor
    // signal request, so only the inactive sensor explains the result.
    inactive.config.uemSensorConfig.uemSensorEnabled.get() = false;
    inactive.configure();
    EXPECT_FALSE(inactive.sensor.isSpecialRequest());
}

TEST(SpecialRequestTest, DispositionHeaderFollowsTheHeaderModificationSwitch) {
    const auto& flags = technology::ws::getWebserverDebugFlagTable();
    technology::ws::setDebugFlag(flags, "debugSuppressWebRequestHeaderModificationNative", true);
    SpecialRun run("GET", "http://shop.example/corvaLineMonitor?type=js");
    run.configure();
    EXPECT_TRUE(run.sensor.handleSpecialWebRequest());
    // The flag is not part of the run but outlives it, so it is put back here; left on, it would
    // also keep the header away from later tests in the same process. The special request itself
    // is still answered, and only the header is missing.
    technology::ws::setDebugFlag(flags, "debugSuppressWebRequestHeaderModificationNative", false);
    EXPECT_EQ(run.request.responseBody, "FL(test)");
    EXPECT_EQ(TestRequestContext::valueOf(run.request.requestHeaders, "X-vemor-Disposition"), "<absent>");
}

TEST(SpecialRequestTest, SensorAnswersTheAgentFileWithTheDebugAgentOfTheCookie) {
    SpecialRun run("GET", "http://shop.example/x/vemoragentjs_ab_12.js");
    // The key 12 is the number at the end of the requested file name; pieces stored under another
    // number would not belong to this request.
    auto& pieces = run.config.uemSensorConfig.jsAgentFeatures[12];
    pieces.mini[""] = technology::ws::config::JsAgentVariant::plainText("core;");
    pieces.mini["a"] = technology::ws::config::JsAgentVariant::plainText("A;");
    pieces.debug[""] = technology::ws::config::JsAgentVariant::plainText("dcore;");
    // The value is in upper case here and still turns the debug agent on.
    run.request.requestHeaders.emplace_back("Cookie", "qvUseDebugAgent=TRUE");
    run.configure();
    ASSERT_TRUE(run.sensor.isSpecialRequest());
    EXPECT_STREQ(run.sensor.getSpecialRequest()->getName(), "Agent");
    EXPECT_FALSE(run.sensor.getBodyRequirements().postBodyNeeded);
    EXPECT_TRUE(run.sensor.handleSpecialWebRequest());
    EXPECT_EQ(run.request.responseStatus, 200);
    // The body comes from the debug pieces alone. The file name has the letter "a", but that piece
    // exists only among the mini ones, so "A;" is not mixed in.
    EXPECT_EQ(run.request.responseBody, "dcore;");
    // 31536000 seconds are 365 days of 86400 seconds each.
    EXPECT_EQ(TestRequestContext::valueOf(run.request.responseHeaders, "Cache-Control"), "public, max-age=31536000");
}

}  // namespace
