// The health-check page, driven through the sensor as a browser or the
// monitoring side asks for it: the module it embeds, the version it names,
// the application it belongs to, and what it leaves alone (body, cookies).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BeaconRun.h"
#include "TestRequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "uem/DirectUemReportProxy.h"
#include "uem/HealthCheck.h"
#include "uem/HealthCheckSpecialRequest.h"
#include "uem/InjectionStatusTable.h"
#include "uem/UemApplication.h"
#include "uem/UemSensor.h"

namespace {

using technology::ws::config::JsAgentVariant;
using technology::ws::config::UemApplicationConfiguration;
using technology::ws::config::WebserverConfiguration;
using technologytest::TestRequestContext;

std::string healthPage(const std::string& script, const std::string& version) {
    return "<html>\n<head>\n<script type='text/javascript'>\n" + script +
           "</script>\n</head>\n<body>\n<h1>HEALTHCHECK PAGE IS READY</h1>\n<p><b>Version: " + version +
           "</b></p>\n</body></html>\n";
}

// The default application runs version 10163, whose pieces hold module 9 in
// both variants; "blog" (version 555) is chosen for every URL holding "blog".
struct HealthCheckRun : technologytest::SpecialRun {
    explicit HealthCheckRun(const char* url) : SpecialRun("GET", url) {
        auto& uem = config.uemSensorConfig;
        uem.defaultUemApplication.jsAgentVersion.get() = 10163;
        auto& pieces = uem.jsAgentFeatures[10163];
        pieces.mini[""] = JsAgentVariant::plainText("core;");
        pieces.mini["9"] = JsAgentVariant::plainText("check(9);\n");
        pieces.debug["9"] = JsAgentVariant::plainText("check('9-debug');\n");
        UemApplicationConfiguration blog;
        blog.name.get() = "blog";
        blog.rumEnabled.get() = true;
        blog.jsAgentVersion.get() = 555;
        uem.uemApplications.get().push_back(std::make_unique<UemApplicationConfiguration>(blog));
        technology::ws::config::StringPatternEx rule;
        rule.pattern.set("blog", 3, false, 1);
        rule.applicationId = "blog";
        uem.applicationDetectionRules.get().push_back(rule);
        uem.indexApplications();
    }
    void answer() {
        configure();
        ASSERT_TRUE(sensor.isSpecialRequest());
        ASSERT_STREQ(sensor.getSpecialRequest()->getName(), "HealthCheck");
        EXPECT_FALSE(sensor.getBodyRequirements().postBodyNeeded);
        EXPECT_EQ(sensor.getBodyRequirements().maxPostBodySize, 0);
        ASSERT_TRUE(sensor.handleSpecialWebRequest());
    }
};

TEST(HealthCheckSpecialRequestTest, PageRunsModuleNineOfTheDefaultApplicationsVersion) {
    struct Case {
        const char* name;
        const char* url;
        std::vector<std::pair<std::string, std::string>> headers;
        std::int64_t defaultVersion;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"normal", "http://shop.example/corvaLineMonitor?healthcheck", {}, 10163, healthPage("check(9);\n", "10163")},
        {"debug cookie",
         "http://shop.example/corvaLineMonitor?healthcheck=1",
         {{"Cookie", "qvUseDebugAgent=true"}},
         10163,
         healthPage("check('9-debug');\n", "10163")},
        // Neither the referer nor the request's own URL choose "blog".
        {"blog page",
         "http://shop.example/blog/corvaLineMonitor?healthcheck",
         {{"Referer", "http://shop.example/blog/index.html"}},
         10163,
         healthPage("check(9);\n", "10163")},
        // No pieces and no archive: an empty script, still the page.
        {"no pieces", "http://shop.example/corvaLineMonitor?healthcheck", {}, 77, healthPage("", "77")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HealthCheckRun run(c.url);
        run.request.requestHeaders = c.headers;
        run.config.uemSensorConfig.defaultUemApplication.jsAgentVersion.get() = c.defaultVersion;
        run.answer();
        EXPECT_EQ(run.sensor.getApplication()->applicationId, "shop");
        EXPECT_EQ(run.request.responseStatus, 200);
        EXPECT_EQ(run.request.responseBody, c.body);
        EXPECT_EQ(TestRequestContext::valueOf(run.request.responseHeaders, "Content-Type"), "text/html; charset=UTF-8");
        EXPECT_EQ(TestRequestContext::valueOf(run.request.responseHeaders, "Cache-Control"), "<absent>");
        // The page writes no session cookies and never reads a body.
        EXPECT_TRUE(run.request.setCookies.empty());
        EXPECT_EQ(run.request.bodyReads, 0);
    }
}

TEST(HealthCheckSpecialRequestTest, PageNamesTheVersionOfTheApplicationTheHeaderNames) {
    HealthCheckRun run("http://shop.example/corvaLineMonitor?healthcheck");
    run.request.requestHeaders.emplace_back("X-corvaLine-Application", "blog");
    // Version 555 has no pieces, so the store falls back to the default
    // application's version for the module.
    run.answer();
    EXPECT_EQ(run.sensor.getApplication()->applicationId, "blog");
    EXPECT_EQ(run.request.responseBody, healthPage("check(9);\n", "555"));
}

}  // namespace
