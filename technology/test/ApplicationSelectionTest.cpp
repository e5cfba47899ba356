/*
 * Checks which application a request is assigned to, given its headers, URL, session and the
 * configuration. The table starts from one shared configuration, lets each row alter it or the
 * request, and compares the outcome as a single line of text plus an optional log line. The rows
 * show the precedence: a usable application header comes first, then URL patterns, then the host
 * name, and last a new or the default application. The second test covers mobile applications,
 * which come from the session's cookie or are looked up by name.
 */
#include <gtest/gtest.h>

#include "agent/configuration/MobileNamingRule.h"

#include <functional>
#include <string>
#include <vector>

#include "RecordingConditionalLog.h"
#include "TestRequestContext.h"
#include "agent/configuration/UEMDebugSettings.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/AppSelector.h"
#include "uem/ApplicationSelection.h"
#include "uem/UemSessionState.h"

namespace {

using technology::ws::config::WebserverConfiguration;
using technologytest::RecordingConditionalLog;
using technologytest::TestRequestContext;
using uem::AppDetectionInfo;

// Web applications "Shop", "shop", "Shop A" and "blog"; mobile applications
// "Shop App" and "Shop"; a naming rule that maps names ending in "-ios" to "Shop App".
void fillSelectionConfiguration(WebserverConfiguration& config) {
    auto& uem = config.uemSensorConfig;
    uem.defaultUemApplication.name.get() = "default";
    uem.defaultUemApplication.cookieAppId.get() = "dflt";
    // The position in this list is the web index the table expects: Shop 0, shop 1, Shop A 2 and
    // blog 3. Two names differ only in case, so a lookup that ignored case would show up as a
    // wrong index.
    for (const char* name : {"Shop", "shop", "Shop A", "blog"}) {
        technology::ws::config::UemApplicationConfiguration application;
        application.name.get() = name;
        // The prefix makes the cookie id differ from the name, so a result shows which of the two
        // was used.
        application.cookieAppId.get() = std::string("c-") + name;
        uem.uemApplications.get().push_back(
            std::make_unique<technology::ws::config::UemApplicationConfiguration>(application));
    }
    // Mobile indexes are 0 for "Shop App" and 1 for "Shop". "Shop" has a web application of the
    // same name, so a match reports both indexes, as in 0/1. "Shop App" has none and takes the
    // default application's cookie id "dflt".
    for (const char* name : {"Shop App", "Shop"}) {
        technology::ws::config::MobileApplicationConfiguration mobile;
        mobile.name.get() = name;
        uem.mobileApplications.get().push_back(
            std::make_unique<technology::ws::config::MobileApplicationConfiguration>(mobile));
    }
    agent::configuration::MobileNamingRule ios;
    // The ends-with rule that turns "shop-ios" into the id assigned on the next line.
    ios.pattern.set("-ios", 2, false, 1);
    ios.applicationId = "Shop App";
    uem.mobileAppNamingRules.get().push_back(ios);
    // Has to come after both lists are complete, since the lookups go through the index.
    uem.indexApplications();
}

// Appends a URL rule that leads to the given application id. The rows call it after the index was
// built, and the rule takes effect without indexing again.
void addPattern(WebserverConfiguration& config, const std::string& text, const std::string& id) {
    technology::ws::config::StringPatternEx pattern;
    pattern.pattern.set(text, 3, false, 1);
    pattern.applicationId = id;
    config.uemSensorConfig.applicationDetectionRules.get().push_back(pattern);
}

TEST(ApplicationSelectionTest, RequestsFindTheirApplication) {
    struct Case {
        const char* name;
        std::function<void(WebserverConfiguration&, TestRequestContext&)> setUp;
        std::string url;
        // type applicationId cookieAppId reason index new/default
        std::string expected;
        // Text that must occur in the log; an empty string means the log is not checked.
        std::string line;
    };
    // Returns a set-up step that adds the header. The value is captured by copy because the step
    // runs long after this call has ended.
    auto header = [](const std::string& value) {
        return [value](WebserverConfiguration&, TestRequestContext& request) {
            request.requestHeaders.emplace_back("X-corvaLine-Application", value);
        };
    };
    // Lets an unknown name or host become a new application instead of the default one. A new
    // application is named host:port, as in web:8080, but the port is dropped when it is the
    // scheme's default, 80 for http or 443 for https.
    auto autoDetection = [](WebserverConfiguration& config, TestRequestContext&) {
        config.uemSensorConfig.createPerHostname.get() = true;
    };
    // An index of 999 means that no configuration was found. In a header of three pieces the first
    // must be 1; a second piece of 2 selects a mobile application, while 1 and 7 select a web one.
    // A header that cannot be used is logged and ignored, so those rows end at blog through the
    // host, with reason 1. A well-formed header with an unknown id keeps reason 4 even when the
    // default application is used. A configured name matches the bare host only: shop:8080 does
    // not find "shop".
    const std::vector<Case> cases = {
        {"mobile by header", header("1;2;Shop App"), "http://x/", "2 Shop App dflt 4 999/0 known", ""},
        {"mobile by header after the naming rules", header("1;2;shop-ios"), "http://x/",
         "2 Shop App dflt 4 999/0 known", ""},
        {"web by header type 1", header("1;1;Shop"), "http://x/", "1 Shop c-Shop 4 0/1 known",
         "qV application header found, using application 'Shop'"},
        {"web by header type 7", header("1;7;Shop"), "http://x/", "1 Shop c-Shop 4 0/1 known", ""},
        {"bare id encoded", header("Shop%20A"), "http://x/", "1 Shop A c-Shop A 4 2/999 known", ""},
        {"header with a first piece other than 1", header("2;2;Shop"), "http://blog/", "1 blog c-blog 1 3/999 known",
         "WARNING: could not handle qV application header('2;2;Shop'): ignoring it"},
        {"header with two pieces", header("1;2"), "http://blog/", "1 blog c-blog 1 3/999 known",
         "could not handle qV application header('1;2')"},
        {"header with four pieces", header("1;2;Shop;x"), "http://blog/", "1 blog c-blog 1 3/999 known",
         "could not handle qV application header('1;2;Shop;x')"},
        {"header with a bad type", header("1;two;Shop"), "http://blog/", "1 blog c-blog 1 3/999 known",
         "Could not parse application type from parameter ('two')"},
        {"unknown id by header, auto-detection on",
         [&](WebserverConfiguration& config, TestRequestContext& request) {
             autoDetection(config, request);
             // Builds the step and runs it at once. The new application's cookie id doubles the
             // underscore, so my_app becomes my__app.
             header("my_app")(config, request);
         },
         "http://x/", "1 my_app my__app 4 999/999 new",
         "I should use application 'my_app' but no applicable config found => using default config instead"},
        {"unknown id by header, auto-detection off", header("nope"), "http://x/", "1 default dflt 4 999/999 default",
         ""},
        {"empty header, auto-detection off", header(""), "http://x/", "1 default dflt 4 999/999 default",
         "I should use application '' but only have a default config => using it instead"},
        {"new app by host and port", autoDetection, "http://web:8080/", "1 web:8080 web:8080 1 999/999 new",
         "auto-detected a new app by host:port"},
        {"new app by host, https default port", autoDetection, "https://web:443/", "1 web web 1 999/999 new", ""},
        {"new app by host, http default port", autoDetection, "http://web:80/", "1 web web 1 999/999 new", ""},
        {"configured by host", [](WebserverConfiguration&, TestRequestContext&) {}, "http://shop/x",
         "1 shop c-shop 1 1/999 known", "auto-detected hostname 'shop' matched"},
        {"configured host with another port", [](WebserverConfiguration&, TestRequestContext&) {}, "http://shop:8080/",
         "1 default dflt 0 999/999 default", "no suitable app config found"},
        {"pattern before host",
         [&](WebserverConfiguration& config, TestRequestContext&) { addPattern(config, "/blog", "blog"); },
         "http://shop/blog/1", "1 blog c-blog 2 3/999 known", "explicitly configured URL pattern '/blog' matched"},
        {"no configurations, auto-detection off: no lookup",
         [&](WebserverConfiguration& config, TestRequestContext&) {
             addPattern(config, "/blog", "blog");
             // The rule for "/blog" stays in place while the applications are removed. The
             // expected reason 0 shows that rules are not consulted when there are no applications
             // and auto-detection is off.
             config.uemSensorConfig.uemApplications.clear();
             // Rebuilds the index so that it no longer refers to the applications just removed.
             config.uemSensorConfig.indexApplications();
         },
         "http://shop/blog/1", "1 default dflt 0 999/999 default", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebserverConfiguration config;
        fillSelectionConfiguration(config);
        TestRequestContext request;
        // Runs after the shared configuration is filled, so a row can add to it or take parts
        // away.
        c.setUp(config, request);
        util::Url url;
        ASSERT_TRUE(url.parse(c.url));
        RecordingConditionalLog log;
        // No session is passed, which leaves the header, the rules and the host as sources.
        const auto application = uem::selectUemApplication(&log, request, config, url, AppDetectionInfo(), nullptr);
        // One joined string makes a failing row show all fields at once. isNew is tested before
        // isDefault, so an application with both flags would read as "new".
        const std::string got = std::to_string(application->type) + " " + application->applicationId + " " +
                                application->cookieAppId + " " + std::to_string(application->detection.reason) + " " +
                                std::to_string(application->webConfigurationIndex) + "/" +
                                std::to_string(application->mobileConfigurationIndex) + " " +
                                (application->isNew       ? "new"
                                 : application->isDefault ? "default"
                                                          : "known");
        EXPECT_EQ(got, c.expected);
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
    }
}

TEST(ApplicationSelectionTest, MobileApplicationsOfTheSessionAndByName) {
    WebserverConfiguration config;
    fillSelectionConfiguration(config);
    TestRequestContext request;
    // Added before the session state is built from the request. The cookie names the mobile
    // application "Shop".
    request.requestHeaders.emplace_back("Cookie", "qvAdk=1_2_Shop_m");
    agent::configuration::UEMDebugSettings debugging;
    const uem::UemSessionState session(&request, true, false, 2, debugging, "");
    util::Url url;
    // The host alone would select the web application blog; the expected result shows that the
    // session's mobile application takes precedence.
    ASSERT_TRUE(url.parse("http://blog/"));
    RecordingConditionalLog log;
    auto application = uem::selectUemApplication(&log, request, config, url, AppDetectionInfo(), &session);
    EXPECT_EQ(application->type, uem::UemApplication::MOBILE);
    EXPECT_EQ(application->applicationId, "Shop");
    // Its web partner is the web application of the same id.
    EXPECT_EQ(application->cookieAppId, "c-Shop");
    EXPECT_EQ(application->detection.reason, AppDetectionInfo::MOBILE_ADK_COOKIE);
    EXPECT_TRUE(log.contains("app detection: found a matching mobile application: Shop/c-Shop")) << log.text();

    // A mobile name without configuration is always new, also without auto-detection.
    uem::AppSelector selector(nullptr, config, AppDetectionInfo());
    application = selector.findMobileApplication("Other_App");
    EXPECT_EQ(application->type, uem::UemApplication::MOBILE);
    EXPECT_TRUE(application->isNew);
    EXPECT_EQ(application->applicationId, "Other_App");
    // An unconfigured mobile application gets a cookie id made from its own name, with the
    // underscore doubled. A configured one without a web partner takes the default's id instead.
    EXPECT_EQ(application->cookieAppId, "Other__App");
    EXPECT_EQ(application->webConfigurationIndex, 999u);
}

}  // namespace
