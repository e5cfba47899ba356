/*
 * Drives the UEM sensor through configuration, request start, response start and last fragment,
 * and checks what it decides and reports at each step. SensorRun bundles the configuration, an
 * in-memory request, the health check, the report proxies and the filter chain; a test changes
 * these first, then calls configure, then the later phases in request order. Results are read from
 * the sensor, the health status, the request's header lists, the chain's description or the
 * recorded report fields. One test reports into a real correlation engine and decodes the
 * attachment. Debug flags are shared by the process, so the test that sets one clears it again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../correlation/test/AttachmentWire.h"
#include "../../correlation/test/CorrelationFixture.h"
#include "RecordingConditionalLog.h"
#include "RecordingReportProxy.h"
#include "TestAgentContext.h"
#include "TestRequestContext.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "testsupport/TestPlaces.h"
#include "uem/DirectUemReportProxy.h"
#include "uem/HealthCheck.h"
#include "uem/InjectionRules.h"
#include "uem/InjectionStatusTable.h"
#include "uem/UemApplication.h"
#include "uem/UemSensor.h"
#include "util/IllegalStateException.h"

namespace {

using technology::ws::config::WebserverConfiguration;
using technologytest::TestRequestContext;

// Used to confirm that the flag is off again after the test that switched it on.
const int suppressHeaderModification = 23;

// An injecting set-up: the sensor on, the default application "shop" with
// user-side capturing, a browser agent configuration, automatic injection and
// failure reasons.
void fillInjectingConfiguration(WebserverConfiguration& config) {
    // Tests start from a state in which a page is injected and switch off or change one thing, so
    // an unexpected status points at that change.
    config.uemSensorConfig.uemSensorEnabled.get() = true;
    auto& application = config.uemSensorConfig.defaultUemApplication;
    application.name.get() = "shop";
    application.rumEnabled.get() = true;
    // Clearing this text makes the sensor report JS_AGENT_MISSING.
    application.featureHash.get() = "ICA";
    // Statuses are recorded for applications that ask for failure reasons.
    application.healthCheckEnabled.get() = true;
}

// Owns everything that configure passes to the sensor by pointer. The sensor is declared last and
// so destroyed first, while the objects it was given still exist; keep that order when adding
// members.
struct SensorRun {
    WebserverConfiguration config;
    TestRequestContext request;
    uem::InjectionStatusTable statusTable;
    uem::HealthCheck health;
    uem::DirectUemReportProxy proxy;
    // Used in place of the proxy, with an agent context, when `recording` is set.
    technologytest::RecordingReportProxy recorded;
    technologytest::TestAgentContext agentContext;
    // Has to be set before configure, which picks the proxy and the agent context from it.
    bool recording = false;
    technology::ws::filter::DataStreamFilterChain chain;
    uem::UemSensor sensor;

    // The health check is started here, ahead of configure, because configure already records a
    // status in it.
    SensorRun() {
        fillInjectingConfiguration(config);
        static_cast<void>(request.url.parse("http://shop.example/index.html"));
        health.start(&request, &statusTable);
    }
    // Can be called once per run, since the sensor refuses a second configuration. Tests therefore
    // finish their changes to config, and to the request headers that configure reads, beforehand.
    void configure(bool passive = false) {
        // The cast gives the conditional a common type: the two proxies are different classes that
        // meet in UemReportProxy.
        uem::UemReportProxy* reportProxy = recording ? static_cast<uem::UemReportProxy*>(&recorded) : &proxy;
        // The two zeros are the ids that the injected tag shows as rid and rpid; the test of the
        // tag calls the sensor directly to pass other values.
        sensor.configure(&config, &health, recording ? &agentContext : nullptr, &request, reportProxy, &chain, 0, 0,
                         true, passive);
    }
};

// An empty status goes with an injected page. The other cases each change one thing and expect its
// status, with injection off right after configure and before any response header is known.
TEST(UemSensorTest, InjectionDecisionRecordsWhyAPageIsNotInjected) {
    struct Case {
        const char* name;
        std::function<void(SensorRun&)> setUp;
        std::string status;
        bool injecting;
    };
    const std::vector<Case> cases = {
        {"injected", [](SensorRun&) {}, "", true},
        {"preventing header with an empty value",
         [](SensorRun& run) {
             // The listed "X-No-Agent" is found as "x-no-agent", and its presence is enough: an
             // empty value prevents injection too.
             run.config.uemSensorConfig.injectionPreventingHeaders.get() = {"X-Other", "X-No-Agent"};
             run.request.requestHeaders.emplace_back("x-no-agent", "");
         },
         "INJECTION_PREVENTED_BY_HEADER", false},
        {"upper-case suffix of a listed extension",
         [](SensorRun& run) {
             // The extension comparison ignores case, so "app.JS" falls under "js".
             run.config.uemSensorConfig.injectionPreventingRequestURISuffixes.get() = {"css", "js"};
             static_cast<void>(run.request.url.parse("http://shop.example/static/app.JS"));
         },
         "NO_HTML", false},
        {"one-character extension is never a suffix",
         [](SensorRun& run) {
             // Although "app.j" ends in the listed "j", the single character is passed over and
             // the page stays injectable.
             run.config.uemSensorConfig.injectionPreventingRequestURISuffixes.get() = {"j"};
             static_cast<void>(run.request.url.parse("http://shop.example/static/app.j"));
         },
         "", true},
        {"manual injection mode",
         [](SensorRun& run) { run.config.uemSensorConfig.defaultUemApplication.injectionMode.get() = "none"; },
         "OK_BUT_INJECTION_MANUAL", false},
        {"no browser agent configuration",
         [](SensorRun& run) { run.config.uemSensorConfig.defaultUemApplication.featureHash.get().clear(); },
         "JS_AGENT_MISSING", false},
        {"sensor off", [](SensorRun& run) { run.config.uemSensorConfig.uemSensorEnabled.get() = false; },
         "CAPTURING_OFF_SENSOR_CONF", false},
        {"user-side capturing off",
         [](SensorRun& run) { run.config.uemSensorConfig.defaultUemApplication.rumEnabled.get() = false; },
         "CAPTURING_OFF_APP_CONF", false},
        {"user agent without RUM",
         [](SensorRun& run) {
             // The rule alone changes nothing until configureUserAgent has matched it against the
             // User-Agent header, which the loop below does for all cases.
             agent::configuration::UserAgentRule rule;
             rule.pattern.set("curl", 1, false, 1);
             rule.disableAllRUM = true;
             run.config.userAgentRules.get() = {rule};
             run.request.requestHeaders.emplace_back("User-Agent", "curl/8.0");
         },
         "OK_BUT_USER_AGENT_PREVENTING_INJECTION", false},
        {"URI rule without injection",
         [](SensorRun& run) {
             util::UrlPattern admin;
             admin.set("/admin", 1, false, 1);
             // A default-made behaviour is noop, so a URL below /admin is left alone, while URLs
             // without a rule get automatic injection.
             run.config.uemSensorConfig.defaultUemApplication.injectionRules.get().add(admin, uem::InjectionBehavior());
             static_cast<void>(run.request.url.parse("http://shop.example/admin/users"));
         },
         "OK_BUT_URL_RESTRICTION", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SensorRun run;
        c.setUp(run);
        // Must run after setUp, which supplies the rules and the header, and before configure,
        // which already takes the injection decision.
        run.request.configureUserAgent(run.config.userAgentRules.get());
        run.configure();
        EXPECT_EQ(run.health.getStatus(), c.status);
        EXPECT_EQ(run.sensor.isInjecting(), c.injecting);
    }
}

// Having a failure number and being allowed to continue are separate properties: OK continues
// without a number, NO_HTML has one and stops, OK_IPRANGE has both. Names are case-sensitive, so
// "ok" is treated like an unknown status.
TEST(UemSensorTest, StatusesCarryTheirFailureReasons) {
    const uem::InjectionStatusTable table;
    struct Case {
        std::string status;
        bool hasNumber;
        std::int32_t number;
        bool continuing;
    };
    const std::vector<Case> cases = {
        {"OK_IPRANGE", true, 6, true},
        {"SPECIAL_WEB_REQUEST", true, 1, false},
        {"OK", false, 0, true},
        {"ok", false, 0, false},
        {"NO_HTML", true, 2, false},
        {"JS_AGENT_MISSING", true, 17, false},
        {"ALREADY_INJECTED_HEADER_FOUND", true, 19, true},
        {"UNKNOWN", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A value outside the expected numbers, which shows that the table leaves the output
        // untouched when a status has no number.
        std::int32_t number = -7;
        EXPECT_EQ(table.getFailureReason(c.status, number), c.hasNumber);
        EXPECT_EQ(number, c.hasNumber ? c.number : -7);
        EXPECT_EQ(table.isContinuing(c.status), c.continuing);
    }
}

TEST(UemSensorTest, DebugAgentCookieTakesOnlyTrueOrFalse) {
    // The value is read without regard to case, a word such as "yes" counts as false, and a "true"
    // under another cookie name has no effect.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"qvUseDebugAgent=TRUE", true}, {"qvUseDebugAgent=yes", false}, {"other=true", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        SensorRun run;
        // The cookie has to be in place before configure, since the choice of the debug agent is
        // checked directly after it.
        run.request.requestHeaders.emplace_back("Cookie", c.first);
        run.configure();
        EXPECT_EQ(run.sensor.isUseDebugAgent(), c.second);
    }
}

// HTTP methods are case-sensitive, so "options" is a different method from the preflight's OPTIONS
// and keeps its session handling.
TEST(UemSensorTest, OnlyTheExactMethodOptionsSkipsSessionHandling) {
    for (const auto& c :
         std::vector<std::pair<std::string, bool>>{{"OPTIONS", false}, {"options", true}, {"GET", true}}) {
        SCOPED_TRACE(c.first);
        SensorRun run;
        run.request.method = c.first;
        run.configure();
        EXPECT_EQ(run.sensor.isSessionHandlingApplicable(), c.second);
    }
}

// Being passive still counts as configured: isInjecting answers false, and a second configure
// fails. A sensor that was never configured throws on the same question.
TEST(UemSensorTest, PassiveSensorDecidesNothingAndIsConfiguredOnce) {
    SensorRun run;
    run.configure(true);
    EXPECT_FALSE(run.sensor.isInjecting());
    EXPECT_EQ(run.sensor.getApplication(), nullptr);
    // Written as try and catch because the message is checked too. FAIL covers the path on which
    // nothing is thrown.
    try {
        run.configure();
        FAIL() << "a second configure must fail";
    } catch (const util::IllegalStateException& error) {
        EXPECT_EQ(error.getMessage(), "state == UNSET");
    }
    uem::UemSensor unconfigured;
    EXPECT_THROW(static_cast<void>(unconfigured.isInjecting()), util::IllegalStateException);
}

TEST(UemSensorTest, RequestStartAddsTheApplicationAndOriginHeaders) {
    {
        SensorRun run;
        run.configure();
        run.sensor.startRequest(false);
        // The value is percent-encoded: "1%3B1%3Bshop" stands for "1;1;shop". With vemorMode off,
        // the next block gets the bare name "shop".
        EXPECT_EQ(TestRequestContext::valueOf(run.request.requestHeaders, "X-corvaLine-Application"), "1%3B1%3Bshop");
        // The request brought no origin header, so its own URL is written into one.
        EXPECT_EQ(TestRequestContext::valueOf(run.request.requestHeaders, "X-corvaline-Origin-URL"),
                  "http://shop.example/index.html");
    }
    {
        // The browser's page URL decides; the header is not added again.
        SensorRun run;
        run.config.vemorMode.get() = false;
        run.config.uemSensorConfig.injectionPreventingRequestURISuffixes.get() = {"html"};
        // An origin header that is already there, for instance from a server in front, is kept
        // with its query.
        run.request.requestHeaders.emplace_back("X-corvaline-Origin-URL", "https://front.example/shop/page.html?a=1");
        run.configure();
        run.sensor.startRequest(false);
        EXPECT_EQ(run.health.getStatus(), "NO_HTML") << "the suffix check reads the request's own path";
        EXPECT_EQ(TestRequestContext::valueOf(run.request.requestHeaders, "X-corvaLine-Application"), "shop");
        EXPECT_EQ(TestRequestContext::valueOf(run.request.requestHeaders, "X-corvaline-Origin-URL"),
                  "https://front.example/shop/page.html?a=1");
        // One header came with the request and one was added for the application, so the origin
        // was not appended a second time.
        EXPECT_EQ(run.request.requestHeaders.size(), 2u);
    }
    {
        // A header with control characters is no page URL.
        SensorRun run;
        // The value ends in the byte 0x01. The sensor ignores such a header, overwrites it with
        // the request's own URL, and detects the application by the request's host.
        run.request.requestHeaders.emplace_back("X-corvaline-Origin-URL", "http://evil.example/\x01");
        run.configure();
        run.sensor.startRequest(false);
        EXPECT_EQ(TestRequestContext::valueOf(run.request.requestHeaders, "X-corvaline-Origin-URL"),
                  "http://shop.example/index.html");
        EXPECT_EQ(run.sensor.getApplication()->detection.host, "shop.example");
    }
    // The flag table belongs to the process and not to this run. The flag has to be cleared below,
    // or later tests in the same process would find no headers added.
    technology::ws::setDebugFlag(technology::ws::getWebserverDebugFlagTable(),
                                 "debugSuppressWebRequestHeaderModificationNative", true);
    {
        SensorRun run;
        run.configure();
        run.sensor.startRequest(false);
        // With the flag on, request start leaves the header list as it was, here empty.
        EXPECT_TRUE(run.request.requestHeaders.empty());
    }
    technology::ws::setDebugFlag(technology::ws::getWebserverDebugFlagTable(),
                                 "debugSuppressWebRequestHeaderModificationNative", false);
    EXPECT_FALSE(technology::ws::isDebugCategoryOn(suppressHeaderModification));
}

// The fields of the UEM web-request attachment (kind 23) that a request
// start writes.
std::vector<std::string> uemWebRequestFields(const technologytest::RecordingReportProxy& proxy) {
    // The recorder prefixes a field with its attachment kind, so "23/3=0" is returned as "3=0".
    // The order of writing is kept, and the tests compare it.
    std::vector<std::string> fields;
    for (const std::string& field : proxy.fields) {
        if (field.compare(0, 3, "23/") == 0) fields.push_back(field.substr(3));
    }
    return fields;
}

// Three outcomes are told apart: no attachment at all, an attachment with the session text alone,
// and one with further fields. The second is a written case whose list of fields is empty.
TEST(UemSensorTest, RequestStartWritesTheUemWebRequestAttachment) {
    struct Case {
        const char* name;
        std::function<void(SensorRun&)> setUp;
        bool suppress;
        // Without the session text (field 0), which every written attachment carries first.
        std::vector<std::string> fields;
        bool written;
    };
    // Entries read as field number, equals sign and value, in the order in which the sensor writes
    // them, which is not ascending.
    const std::vector<Case> cases = {
        {"page view of a new visit", [](SensorRun&) {}, false, {"3=0", "4=0"}, true},
        {"referrer header of the agent, page context and visitor",
         [](SensorRun& run) {
             // Both referrer headers are present, and the agent's own one wins, so field 2 holds
             // the cart URL.
             run.request.requestHeaders.emplace_back("x-qvreferer", "https://shop.example/cart");
             run.request.requestHeaders.emplace_back("Referer", "https://other.example/");
             // Field 1 takes the whole text, marked as cut, and field 5 the part behind the "v":
             // "12v9-abc" gives "9-abc".
             run.request.requestHeaders.emplace_back("x-qvPC", "12v9-abc");
             // A visitor cookie with an empty value still produces field 7, as an empty text.
             run.request.requestHeaders.emplace_back("Cookie", "qjVisitor=");
         },
         false,
         {"2=\"https://shop.example/cart\"", "1=cut \"12v9-abc\"", "5=\"9-abc\"", "7=\"\"", "3=0", "4=0"},
         true},
        {"browser referrer when the agent's header is absent",
         [](SensorRun& run) { run.request.requestHeaders.emplace_back("Referer", "https://other.example/"); },
         false,
         {"2=\"https://other.example/\"", "3=0", "4=0"},
         true},
        {"an empty agent referrer header has no fall-back",
         [](SensorRun& run) {
             // The presence of the agent's header decides, not its content. Being empty, it leaves
             // field 2 out instead of letting Referer fill it.
             run.request.requestHeaders.emplace_back("x-qvreferer", "");
             run.request.requestHeaders.emplace_back("Referer", "https://other.example/");
         },
         false,
         {"3=0", "4=0"},
         true},
        // Only a page view that the browser agent will report carries the ids,
        // not a report beacon even of a visit whose state includes the application.
        {"beacon request",
         [](SensorRun& run) {
             // The request path "rb_1" equals a configured signal name, which makes this request a
             // beacon and not a page view.
             run.config.uemSensorConfig.monitorSignalNames.get() = {"rb_1"};
             static_cast<void>(run.request.url.parse("http://shop.example/rb_1?a=1%7C1%7C_load_"));
             run.request.requestHeaders.emplace_back("Cookie", "qvCookie==3=sn=S=perc=100000=ol=0=mul=1=app:shop=1");
         },
         false,
         {},
         true},
        {"visit excluded by percentage",
         [](SensorRun& run) {
             // At 0 percent the visit is never picked, so the attachment holds the session text
             // and nothing else.
             run.config.uemSensorConfig.defaultUemApplication.injectionPercentage.get().setPercentage(0);
         },
         false,
         {},
         true},
        // A preflight request has no session handling, so no session id.
        {"no session id", [](SensorRun& run) { run.request.method = "OPTIONS"; }, false, {}, false},
        {"suppressed", [](SensorRun&) {}, true, {}, false},
        {"sensor off",
         [](SensorRun& run) { run.config.uemSensorConfig.uemSensorEnabled.get() = false; },
         false,
         {},
         false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        SensorRun run;
        // Set ahead of configure so that the sensor gets the recording proxy together with an
        // agent context.
        run.recording = true;
        item.setUp(run);
        run.configure();
        // The session is settled first because the attachment begins with its text.
        // completeRequestStart comes last, and its first argument suppresses the writing.
        run.sensor.handleSession(0);
        run.sensor.startRequest(false);
        run.sensor.completeRequestStart(item.suppress, false);
        std::vector<std::string> fields = uemWebRequestFields(run.recorded);
        // For cases that write nothing, even the session text has to be missing, so the rest of
        // the checks is left out.
        if (!item.written) {
            EXPECT_TRUE(fields.empty()) << fields.size();
            continue;
        }
        // Stops the test here if nothing was recorded, since front on an empty vector is
        // undefined.
        ASSERT_FALSE(fields.empty());
        // Session ids are random, so just the seven leading characters are compared. The entry is
        // then dropped to leave the fields that can be predicted.
        EXPECT_EQ(fields.front().compare(0, 7, "0=cut \""), 0) << fields.front();
        fields.erase(fields.begin());
        EXPECT_EQ(fields, item.fields);
    }
}

// The response headers settle three things at once: the filter chain, the health status and the
// headers that tell agents further along the way. Without injection the chain stays at its two
// basic stages, Sliding and Lookahead.
TEST(UemSensorTest, ResponseHeadersDecideTheChainAndTellLaterAgents) {
    struct Case {
        const char* name;
        std::function<void(SensorRun&)> setUp;
        bool injecting;
        std::string chain;
        std::string status;
        std::string injectionHeader;
    };
    auto responseHeader = [](const char* name, const char* value) {
        // Captures by copy because the returned function runs long after this call has ended. The
        // pointers stay valid as they refer to string literals.
        return [=](SensorRun& run) { run.request.responseHeaders.emplace_back(name, value); };
    };
    auto withRule = [](std::int32_t kind, const char* text) {
        return [=](SensorRun& run) {
            util::UrlPattern all;
            // A rule for "/" covers the run's URL /index.html. The HTML content type is added as
            // well, so the kind of the rule alone decides the outcome.
            all.set("/", 1, false, 1);
            run.config.uemSensorConfig.defaultUemApplication.injectionRules.get().add(
                all, uem::InjectionBehavior(kind, text));
            run.request.responseHeaders.emplace_back("Content-Type", "text/html");
        };
    };
    auto htmlWithPolicy = [](std::vector<const char*> policies) {
        return [=](SensorRun& run) {
            // Each text becomes a header line of its own. The cases show how policies combine: a
            // comma within a line starts another policy, one refusing policy is enough, script-src
            // outranks default-src, the first of two equal directives counts, and 'none' beside
            // another source such as 'self' does not refuse.
            run.request.responseHeaders.emplace_back("Content-Type", "text/html");
            for (const char* policy : policies)
                run.request.responseHeaders.emplace_back("Content-Security-Policy", policy);
        };
    };
    // The chain text lists the stages in the order in which body data passes through them, with
    // the injector's mode in brackets. A missing charset is accepted, while a missing content type
    // is not.
    const std::vector<Case> cases = {
        {"html", responseHeader("Content-Type", "text/html; charset=utf-8"), true,
         "Sliding-Lookahead-UTF16-Injector(auto)", "", "true"},
        {"xhtml without charset", responseHeader("Content-Type", "application/xhtml+xml"), true,
         "Sliding-Lookahead-UTF16-Injector(auto)", "", "true"},
        {"before", withRule(uem::InjectionBehavior::BEFORE, "</head>"), true,
         "Sliding-Lookahead-UTF16-Injector(before)", "", "true"},
        {"after", withRule(uem::InjectionBehavior::AFTER, "<head>"), true, "Sliding-Lookahead-UTF16-Injector(after)",
         "", "true"},
        {"no content type", [](SensorRun&) {}, false, "Sliding-Lookahead", "NO_CONTENT_TYPE", "<absent>"},
        {"plain text", responseHeader("Content-Type", "text/plain"), false, "Sliding-Lookahead", "INVALID_MIME_TYPE",
         "<absent>"},
        {"utf-32", responseHeader("Content-Type", "TEXT/HTML; charset=utf-32"), false, "Sliding-Lookahead",
         "INVALID_ENCODING", "<absent>"},
        {"already injected",
         [](SensorRun& run) {
             // The header's presence is enough to stop injection. Its value "false" is left as it
             // was and not replaced by "true".
             run.request.responseHeaders = {{"Content-Type", "text/html"}, {"X-Kestrova-JS-Injection", "false"}};
         },
         false, "Sliding-Lookahead", "ALREADY_INJECTED_HEADER_FOUND", "false"},
        {"agent header already there",
         [](SensorRun& run) {
             // The other agent header has the same effect. No injection header is added in that
             // case, hence the expected "<absent>".
             run.request.responseHeaders = {{"Content-Type", "text/html"}, {"X-vemor-JS-Agent", "true"}};
         },
         false, "Sliding-Lookahead", "ALREADY_INJECTED_HEADER_FOUND", "<absent>"},
        // A page whose policy gives scripts no source would refuse the tag; other policies are the page's own.
        {"policy forbids scripts by default", htmlWithPolicy({"default-src 'none'"}), false, "Sliding-Lookahead",
         "INJECTION_PREVENTED_BY_HEADER", "<absent>"},
        {"policy forbids scripts", htmlWithPolicy({"img-src *;  SCRIPT-SRC\t'NONE' ; default-src *"}), false,
         "Sliding-Lookahead", "INJECTION_PREVENTED_BY_HEADER", "<absent>"},
        {"second of two policies in one header", htmlWithPolicy({"default-src *, script-src 'none'"}), false,
         "Sliding-Lookahead", "INJECTION_PREVENTED_BY_HEADER", "<absent>"},
        {"second policy header", htmlWithPolicy({"default-src *", "default-src 'none'"}), false, "Sliding-Lookahead",
         "INJECTION_PREVENTED_BY_HEADER", "<absent>"},
        {"scripts allowed beside a closed default", htmlWithPolicy({"default-src 'none'; script-src 'self'"}), true,
         "Sliding-Lookahead-UTF16-Injector(auto)", "", "true"},
        {"repeated directive counts once", htmlWithPolicy({"script-src 'self'; script-src 'none'"}), true,
         "Sliding-Lookahead-UTF16-Injector(auto)", "", "true"},
        {"'none' among other sources", htmlWithPolicy({"script-src 'none' 'self'"}), true,
         "Sliding-Lookahead-UTF16-Injector(auto)", "", "true"},
        {"script policies only", htmlWithPolicy({"img-src 'none'; script-src-attr 'none'"}), true,
         "Sliding-Lookahead-UTF16-Injector(auto)", "", "true"},
        // Compressed bodies are decompressed for the injector and leave compressed.
        {"gzip body",
         [](SensorRun& run) {
             // The Gzip stage stands in front of the injector, which therefore sees plain text.
             // The response still counts as injected.
             run.request.responseHeaders = {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}};
         },
         true, "Sliding-Lookahead-Gzip(recompress)-Lookahead-UTF16-Injector(auto)", "", "true"},
        {"deflate body, before",
         [](SensorRun& run) {
             util::UrlPattern all;
             all.set("/", 1, false, 1);
             run.config.uemSensorConfig.defaultUemApplication.injectionRules.get().add(
                 all, uem::InjectionBehavior(uem::InjectionBehavior::BEFORE, "</head>"));
             // Deflate goes through the same stage as gzip. Behind it stands a Sliding buffer for
             // a rule with a marker text, where automatic injection has a Lookahead.
             run.request.responseHeaders = {{"Content-Type", "text/html"}, {"Content-Encoding", "deflate"}};
         },
         true, "Sliding-Lookahead-Gzip(recompress)-Sliding-UTF16-Injector(before)", "", "true"},
        // A context that leaves the chunked framing in the body.
        {"chunked gzip body",
         [](SensorRun& run) {
             // The chunk framing wraps the compressed data, so Rechunk has to come before Gzip.
             // The coding name is compared without regard to case, as "Chunked" shows.
             run.request.responseHeaders = {
                 {"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}, {"Transfer-Encoding", "Chunked"}};
         },
         true, "Sliding-Lookahead-Rechunk-Lookahead-Gzip(recompress)-Lookahead-UTF16-Injector(auto)", "", "true"},
        {"identity body",
         [](SensorRun& run) {
             // Identity means that no coding was applied, so the chain is the same as without the
             // header.
             run.request.responseHeaders = {{"Content-Type", "text/html"}, {"Content-Encoding", "identity"}};
         },
         true, "Sliding-Lookahead-UTF16-Injector(auto)", "", "true"},
        // A coding the agent cannot read: the body stays as it is.
        {"brotli body",
         [](SensorRun& run) {
             // The status is shared with an unsupported charset such as utf-32 above.
             run.request.responseHeaders = {{"Content-Type", "text/html"}, {"Content-Encoding", "br"}};
         },
         false, "Sliding-Lookahead", "INVALID_ENCODING", "<absent>"},
        {"block", withRule(uem::InjectionBehavior::BLOCK, ""), false, "Sliding-Lookahead", "OK_BUT_URL_RESTRICTION",
         "block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SensorRun run;
        c.setUp(run);
        run.configure();
        // The return value, the chain, the status and the headers are checked together, since a
        // change to one that misses another would tell later agents something different from what
        // the chain does.
        EXPECT_EQ(run.sensor.updateResponseHeadersAndSetupFilters(), c.injecting);
        EXPECT_EQ(run.chain.describe(), c.chain);
        EXPECT_EQ(run.health.getStatus(), c.status);
        const auto& headers = run.request.responseHeaders;
        EXPECT_EQ(TestRequestContext::valueOf(headers, "X-Kestrova-JS-Injection"), c.injectionHeader);
        // The second header is compared for injected and blocked pages alone. In the case where it
        // was already there, it holds "true" while the injection header is absent.
        if (c.injecting || c.injectionHeader == "block") {
            EXPECT_EQ(TestRequestContext::valueOf(headers, "X-vemor-JS-Agent"), c.injectionHeader);
        }
        EXPECT_EQ(run.sensor.isInjecting(), c.injecting);
        if (c.injecting) {
            // The arguments tell whether the tag was injected and whether a UTF-32 byte-order mark
            // was seen. Without injection the mark gives reason 3, its absence 5, and the second
            // call replaces the reason of the first.
            run.sensor.onLastFragment(false, true);
            EXPECT_EQ(run.sensor.getInjectionFailureReason(), 3);
            run.sensor.onLastFragment(false, false);
            EXPECT_EQ(run.sensor.getInjectionFailureReason(), 5);
        }
    }
}

// The sensor's UEM health-check attachment (kind 87) as the engine sends it:
// written through the request's report proxy into a real engine, the node
// message decoded by the official library.
TEST(UemSensorTest, LastFragmentReportsTheInjectionOutcomeOnTheTrace) {
    struct Case {
        const char* name;
        const char* contentType;
        bool healthCheck;
        bool injected;
        bool utf32;
        // Without the cookie domain, which the response start writes first.
        std::string outcome;
    };
    // The plain text case has the UTF-32 argument set and still expects reason 0, because no
    // injector was created that could have failed. With the health check off, no attachment is
    // expected.
    const std::vector<Case> cases = {
        {"injected", "text/html", true, true, false, "isInjected: true injectionFailureReason: 0"},
        {"injector created, nothing injected", "text/html", true, false, false,
         "isInjected: false injectionFailureReason: 5"},
        {"injector created, UTF-32 byte-order mark", "text/html", true, false, true,
         "isInjected: false injectionFailureReason: 3"},
        {"no injector for plain text", "text/plain", true, false, true, "isInjected: false injectionFailureReason: 0"},
        {"health check off", "text/html", false, false, true, ""},
    };
    const correlationtest::AttachmentWire wire(testsupport::sourcePath("correlation/test/data"));
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A new engine per case keeps the attachments of one trace out of the next.
        correlationtest::Engine engine;
        correlation::Correlation& tracing = *engine.engine;
        const correlation::HTessline path = engine.start();
        const correlation::Correlation::MethodNodeParameter node{4, 1, 0, -1, -1, -1};
        // The node has to be entered before the sensor reports, because the attachment is looked
        // up on the path's current node. If that fails, the remaining steps would have nothing to
        // work on.
        ASSERT_TRUE(tracing.methodEnter(path, node, false));
        SensorRun run;
        // Replaces the value true that fillInjectingConfiguration has set.
        run.config.uemSensorConfig.defaultUemApplication.healthCheckEnabled.get() = item.healthCheck;
        run.config.uemSensorConfig.defaultUemApplication.domain.get() = "shop.example";
        run.request.responseHeaders.emplace_back("Content-Type", item.contentType);
        // Here the direct proxy stays in use, as recording is off. It gets the engine and the path
        // before configure, so that what the sensor writes at response start, the cookie domain,
        // already reaches this trace.
        run.proxy.setCorrelation(&tracing, uem::DirectUemReportProxy::DEFAULT_TRUNCATION_LIMIT);
        run.proxy.setTrace(path, 4);
        run.configure();
        // The result differs between the cases, since plain text gets no injector, and is covered
        // by the attachment check below.
        static_cast<void>(run.sensor.updateResponseHeadersAndSetupFilters());
        run.sensor.onLastFragment(item.injected, item.utf32);
        {
            // The access object lives in this block alone and is gone before methodExit and
            // endPath work on the same path.
            correlation::SubPathAccess access(true);
            correlation::SubPath* subPath = tracing.accessSubPath(path, access, "test", false);
            ASSERT_NE(nullptr, subPath);
            correlation::Attachment* attachment = subPath->getCurrentNode()->getAttachment(87);
            // An empty outcome means that there must be no attachment at all, not one with empty
            // fields.
            if (item.outcome.empty()) {
                EXPECT_EQ(nullptr, attachment);
            } else {
                ASSERT_NE(nullptr, attachment);
                // The cookie domain goes by its string cache hash.
                const std::string decoded = wire.writeAndDecode(*attachment, false);
                // The hash of the cookie domain is not compared. The text in front of it and the
                // closing " } }" have to match, so a further field behind the domain's hash would
                // need this check changed only if it altered the last four characters.
                const std::string head = "uemHealthCheck { " + item.outcome + " cookieDomain { hash: ";
                EXPECT_EQ(head, decoded.substr(0, head.size())) << decoded;
                EXPECT_EQ(" } }", decoded.substr(decoded.size() - 4)) << decoded;
            }
        }
        // Takes the same path and node as methodEnter. The path is ended after its node, and then
        // the engine gives up what has finished.
        EXPECT_TRUE(tracing.methodExit(path, node));
        EXPECT_TRUE(tracing.endPath(path, -1, false));
        engine.releaseFinished();
    }
}

// With vemorMode off, the header is X-corvaLine-JS-Agent, where the cases above expect
// X-vemor-JS-Agent.
TEST(UemSensorTest, ClassicProductModeNamesTheOlderAgentHeader) {
    SensorRun run;
    run.config.vemorMode.get() = false;
    run.request.responseHeaders.emplace_back("Content-Type", "text/html");
    run.configure();
    EXPECT_TRUE(run.sensor.updateResponseHeadersAndSetupFilters());
    EXPECT_EQ(TestRequestContext::valueOf(run.request.responseHeaders, "X-corvaLine-JS-Agent"), "true");
}

// The suffix makes the validator of an injected page differ from that of the plain page. It is
// taken off on the way in, so the server can compare its own value, and put on again on the way
// out, inside the quotes: "abc" becomes "abc-k1".
TEST(UemSensorTest, InjectedPageCarriesTheConfiguredTagAndMarkedValidators) {
    SensorRun run;
    auto& application = run.config.uemSensorConfig.defaultUemApplication;
    application.jsAgentFilename.get() = "agent_ab_12.js";
    application.domain.get() = "example.com";
    application.etagSuffix.get() = "-k1";
    // Extra attributes are written at the end of the tag, after the configuration text.
    application.tagAttributes.get() = {{"crossorigin", "anonymous"}};
    run.config.uemSensorConfig.monitorSignalName.get() = "rb_1";
    run.request.requestHeaders = {{"If-None-Match", "\"abc-k1\""}};
    run.request.responseHeaders = {{"Content-Type", "text/html"}, {"ETag", "\"abc\""}};
    // Called without SensorRun's helper to pass -5 and 42, which appear in the tag as rid=RID_-5
    // and rpid=42.
    run.sensor.configure(&run.config, &run.health, nullptr, &run.request, &run.proxy, &run.chain, -5, 42, true, false);
    // Request headers come first, as in a real exchange: the server has to see the stripped
    // If-None-Match before it answers.
    run.sensor.updateRequestHeaders();
    EXPECT_EQ(TestRequestContext::valueOf(run.request.requestHeaders, "If-None-Match"), "\"abc\"");
    EXPECT_TRUE(run.sensor.updateResponseHeadersAndSetupFilters());
    EXPECT_EQ(TestRequestContext::valueOf(run.request.responseHeaders, "ETag"), "\"abc-k1\"");
    // The context root is "/", so the file name and the signal name become /agent_ab_12.js and
    // /rb_1. The script address and agentUri are the same text.
    EXPECT_EQ(run.sensor.getHtmlForInjection(),
              "<script type=\"text/javascript\" src=\"/agent_ab_12.js\" data-qvconfig=\"rid=RID_-5|rpid=42|"
              "domain=example.com|reportUrl=/rb_1|agentUri=/agent_ab_12.js\" crossorigin=\"anonymous\"></script>");
}

}  // namespace
