// The browser agent file: which URLs ask for it, and the reply table of its
// delivery (statuses, caching, compression and cross-origin headers, the
// counter each reply moves).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JSONValue.h"
#include "TestAgentContext.h"
#include "TestRequestContext.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "uem/AgentSpecialRequest.h"
#include "uem/UemApplication.h"
#include "util/Url.h"

namespace {

using technology::ws::config::JsAgentVariant;
using technology::ws::config::UemSensorConfig;
using technology::ws::config::WebserverConfiguration;
using technologytest::TestAgentContext;
using technologytest::TestRequestContext;
using uem::AgentSpecialRequest;
using uem::JsAgentRequest;

// Runs parseRequest over one table with a shared configuration, then repeats two lookups after
// changing a setting. The agent file rows leave jsAgentUrl at its default, so the last check can
// show what a different name does to a URL of the same shape.
TEST(AgentSpecialRequestTest, AgentUrlsNameTheVersionAndFeatures) {
    // The fields after accepted mirror those of JsAgentRequest. In a row with accepted false they
    // are placeholders, since the loop moves on before comparing them.
    struct Case {
        const char* path;
        const char* query;
        bool accepted;
        bool bootstrap;
        bool debug;
        const char* featureHash;
        const char* version;
        const char* applicationId;
    };
    // The expected version is one number built from the digits after the agent name and the build
    // after the hash. For 10137 and 2018, the leading 1 counts 1000000000000, the remaining 0137
    // counts 137 * 10000 = 1370000, and the build is added as it stands: 1000001372018. Without
    // digits the build stands alone, as in 12. Among the bootstrap rows, an app parameter with no
    // value yields the name of the default application, while a missing parameter leaves
    // applicationId empty.
    const std::vector<Case> cases = {
        {"/x/vemoragentjs10137_abc_2018.js", "", true, false, false, "abc", "1000001372018", ""},
        {"/x/vemoragentjs_abc_12.js", "", true, false, false, "abc", "12", ""},
        {"/x/vemoragentjsdbg10137_abc_2018.js", "", true, false, true, "abc", "1000001372018", ""},
        {"/x/vemoragentjs10137_abc_+2018.js", "", true, false, false, "abc", "1000001372018", ""},
        // A build that is no number counts as 0.
        {"/x/vemoragentjs10137_abc_12a.js", "", true, false, false, "abc", "1000001370000", ""},
        // One digit: major only.
        {"/x/vemoragentjs1_abc_5.js", "", true, false, false, "abc", "1000000000005", ""},
        {"/x/vemoragentjs__12.js", "", true, false, false, "", "12", ""},
        {"/x/vemoragentjs_abc.js", "", true, false, false, "", "", ""},
        {"/x/vemoragentjs_abc_12.jsx", "", false, false, false, "", "", ""},
        {"/x/vemoragentjsab_abc_12.js", "", false, false, false, "", "", ""},
        {"/x/vemoragentjs10137.js", "", false, false, false, "", "", ""},
        {"/x/index.js", "", false, false, false, "", "", ""},
        {"/shop/rb_boot/x.html", "app=", true, true, false, "", "", "RUM Default Application"},
        {"/shop/rb_boot", "app=APPLICATION-7&x=1", true, true, false, "", "", "APPLICATION-7"},
        {"/rb_boot", "", true, true, false, "", "", ""},
        {"/rb_dbgboot", "app=a%20b", true, true, true, "", "", "a b"},
    };
    UemSensorConfig config;
    config.jsAgentBootstrapUri.get() = "rb_boot";
    config.jsAgentDebugBootstrapUri.get() = "rb_dbgboot";
    // This mode decides which default name an empty app parameter turns into, so it is set before
    // the table and switched off for the check after it.
    config.vemorModeForUem.get() = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        util::Url url;
        url.setPath(c.path);
        url.setQuery(c.query);
        JsAgentRequest request;
        ASSERT_EQ(AgentSpecialRequest::parseRequest(url, request, config), c.accepted);
        // For a rejected URL only the return value counts; what parseRequest left in the record is
        // not part of the expectation.
        if (!c.accepted) continue;
        EXPECT_EQ(request.bootstrap, c.bootstrap);
        EXPECT_EQ(request.debug, c.debug);
        EXPECT_EQ(request.featureHash, c.featureHash);
        EXPECT_EQ(request.version, c.version);
        EXPECT_EQ(request.applicationId, c.applicationId);
    }
    // The same empty app parameter now gives "Default Application" instead of "RUM Default
    // Application".
    config.vemorModeForUem.get() = false;
    util::Url classic;
    classic.setPath("/rb_boot");
    classic.setQuery("app=");
    JsAgentRequest request;
    ASSERT_TRUE(AgentSpecialRequest::parseRequest(classic, request, config));
    EXPECT_EQ(request.applicationId, "Default Application");
    // With another agent name configured, a path that begins with vemoragentjs is no longer an
    // agent URL, although its hash, build and suffix are well formed.
    config.jsAgentUrl.get() = "myagent";
    util::Url other;
    other.setPath("/vemoragentjs_ab_3.js");
    JsAgentRequest ignored;
    EXPECT_FALSE(AgentSpecialRequest::parseRequest(other, ignored, config));
}

JsAgentVariant plain(const std::string& text) { return JsAgentVariant::plainText(text); }

// Version 12 with a core, modules a and b, debug core and debug a, and the
// bootstrap template "0"; the default application asks for version 12.
struct Delivery {
    WebserverConfiguration config;
    TestAgentContext agentContext;
    TestRequestContext request;
    // The constructor points webConfiguration into this object's own config, so a copied Delivery
    // would still refer to the application of the object it was copied from.
    uem::UemApplication application;
    // What the URL parser would have produced; the tests fill it by hand, so delivery is checked
    // apart from parsing.
    JsAgentRequest record;
    bool debuggingAllowed = false;
    bool healthCheckEnabled = false;

    Delivery() {
        auto& uemConfig = config.uemSensorConfig;
        // The store is keyed by the numeric version while the record carries the version as text.
        // The subscript creates entry 12, the only version a test finds unless it changes the
        // store.
        auto& pieces = uemConfig.jsAgentFeatures[12];
        pieces.mini[""] = plain("core;");
        pieces.mini["a"] = plain("A;");
        pieces.mini["b"] = plain("B;");
        pieces.mini["0"] = plain("boot(#AGENTNAME#,#BUILDNUMBER#,#AGENTVERSION#);");
        pieces.debug[""] = plain("dcore;");
        // There is no debug piece for b. The default hash "ab" therefore yields "dcore;dA;" in
        // debug mode: a module without a piece is skipped and does not fail the request.
        pieces.debug["a"] = plain("dA;");
        uemConfig.jsAgentUrl.get() = "vemoragentjs";
        // The version used when the requested one is not in the store. A request for 7 is answered
        // with the pieces of 12.
        uemConfig.defaultUemApplication.jsAgentVersion.get() = 12;
        application.webConfiguration = &uemConfig.defaultUemApplication;
        // Each character of the hash names one module, in the order of output. "aaxb" gives A
        // twice, nothing for the unknown x, then B.
        record.featureHash = "ab";
        record.version = "12";
    }
    // Builds a new AgentSpecialRequest from the fields as they stand, so a test must make its
    // changes before the call. The status and body come back in the response, while the headers
    // are left in request.responseHeaders for header() to read.
    uem::SpecialResponse answer() {
        AgentSpecialRequest special(&agentContext, request, config, record, debuggingAllowed, healthCheckEnabled);
        special.setApplicationConfiguration(&application);
        return special.processRequest();
    }
    // Yields the text "<absent>" for a header that was not set, which lets a table expect a
    // missing header with the same comparison as a value.
    std::string header(const char* name) const { return TestRequestContext::valueOf(request.responseHeaders, name); }
};

// Unpacks with the gzip command line tool, so the body is judged by a separate program. The
// scratch directory object must stay alive until the command has run, and the single quotes in the
// command need a path without quotes of its own.
std::string gunzip(const std::string& bytes) {
    testsupport::ScratchDirectory directory("kestrova-agent-gzip");
    directory.write("agent.gz", bytes);
    return testsupport::runShell("gzip -dc '" + directory.at("agent.gz") + "'").output;
}

// Each row starts from the default Delivery, a request for version 12 with modules a and b, and
// changes only what its name says. The rows also fix which rule wins when several apply.
TEST(AgentSpecialRequestTest, RepliesFollowTheTableAndMoveOneCounterEach) {
    // One year in seconds, 365 * 24 * 3600. It goes with a version found in the store; a fallback
    // gets 3600, one hour, and no Last-Modified, because the URL names a version other than the
    // one delivered.
    const std::string yearLong = "public, max-age=31536000";
    const std::string fixed = "Wed, 03 Mar 2010 07:01:40 GMT";
    struct Case {
        const char* name;
        std::function<void(Delivery&)> setUp;
        std::int32_t status;
        std::string body;
        std::string cacheControl;
        std::string lastModified;
        // Index of the one counter expected to move. In this table it follows the status: 0 for
        // 200, 1 for 204, 2 for 304, 3 for 400 and 4 for 500.
        std::size_t counter;
    };
    const std::vector<Case> cases = {
        {"version present", [](Delivery&) {}, 200, "core;A;B;", yearLong, fixed, 0},
        {"signed version", [](Delivery& d) { d.record.version = "+12"; }, 200, "core;A;B;", yearLong, fixed, 0},
        {"core left out",
         [](Delivery& d) { d.config.uemSensorConfig.defaultUemApplication.prependJsAgentCore.get() = false; }, 200,
         "A;B;", yearLong, fixed, 0},
        {"repeated and unknown modules", [](Delivery& d) { d.record.featureHash = "aaxb"; }, 200, "core;A;A;B;",
         yearLong, fixed, 0},
        {"fallback to the application's version", [](Delivery& d) { d.record.version = "7"; }, 200, "core;A;B;",
         "public, max-age=3600", "<absent>", 0},
        {"debug pieces", [](Delivery& d) { d.record.debug = true; }, 200, "dcore;dA;", yearLong, fixed, 0},
        {"bootstrap template filled",
         [](Delivery& d) {
             // Drops the hash and the version set by Delivery. The template still gets 12 as its
             // build number, while the agent version placeholder is replaced by nothing, hence the
             // trailing comma in the expected body. The lifetime 604800 is seven days.
             d.record = JsAgentRequest();
             d.record.bootstrap = true;
         },
         200, "boot(vemoragentjs,12,);", "public, max-age=604800", fixed, 0},
        {"empty agent for a debugging request",
         [](Delivery& d) {
             // The empty agent needs both the permission on the request and the debug setting read
             // from the JSON below.
             d.debuggingAllowed = true;
             // The smart pointer owns the parsed tree; readJson is only lent it.
             std::unique_ptr<JSONValue> json(
                 JSON::parse(R"({"uemDebuggingState":{"debugSendEmptyJavaScriptAgent":true}})"));
             d.config.uemSensorConfig.uemDebugSettings.get().readJson(json.get());
             // On its own this header would lead to 304. The expected 204 shows that the empty
             // debug agent is decided first.
             d.request.requestHeaders.emplace_back("If-Modified-Since", "x");
         },
         204, "", "no-cache", "<absent>", 1},
        {"any If-Modified-Since, also for an absent version",
         [](Delivery& d) {
             // Version 99 is not in the store, yet the reply is 304 and not the fallback agent.
             d.record.version = "99";
             // The date lies before the Last-Modified value that 200 replies carry. A real date
             // comparison would resend the agent, so the row shows that the header's presence is
             // enough.
             d.request.requestHeaders.emplace_back("If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT");
         },
         304, "", yearLong, "<absent>", 2},
        {"version text not numeric", [](Delivery& d) { d.record.version = "12a"; }, 400, "", "<absent>", "<absent>", 3},
        {"code and feature hash empty",
         [](Delivery& d) {
             // With no modules and no core there is nothing to assemble, and an empty plain agent
             // is answered as a bad request. The same request with compression on gets 200 in the
             // next test.
             d.record.featureHash.clear();
             d.config.uemSensorConfig.defaultUemApplication.prependJsAgentCore.get() = false;
         },
         400, "", "<absent>", "<absent>", 3},
        {"bootstrap agent empty",
         [](Delivery& d) {
             // Removes the bootstrap template but keeps version 12 itself. The directory is set to
             // a path that does not exist, so nothing on disk can fill the gap.
             d.config.uemSensorConfig.jsAgentFeatures[12].mini.erase("0");
             d.config.uemSensorConfig.configurationDirectory.get() = "/nonexistent";
             d.record.bootstrap = true;
         },
         400, "", "<absent>", "<absent>", 3},
        {"store without versions", [](Delivery& d) { d.config.uemSensorConfig.jsAgentFeatures.clear(); }, 500, "",
         "<absent>", "<absent>", 4},
        {"fallback empty",
         [](Delivery& d) {
             // Neither the requested version 7 nor the application's version 99 is in the store. A
             // failed fallback counts as a server error, unlike the malformed version text above,
             // which is the client's and gives 400.
             d.record.version = "7";
             d.config.uemSensorConfig.defaultUemApplication.jsAgentVersion.get() = 99;
             d.config.uemSensorConfig.configurationDirectory.get() = "/nonexistent";
         },
         500, "", "<absent>", "<absent>", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row also means new counters, so the loop below can expect exactly
        // 1 and 0.
        Delivery delivery;
        c.setUp(delivery);
        const uem::SpecialResponse response = delivery.answer();
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(delivery.header("Cache-Control"), c.cacheControl);
        EXPECT_EQ(delivery.header("Last-Modified"), c.lastModified);
        // Sent with every status in the table, error replies included.
        EXPECT_EQ(delivery.header("Access-Control-Allow-Origin"), "*");
        // Checks presence only, not the value. The 204 reply has a Cache-Control header but no
        // Expires.
        EXPECT_EQ(delivery.header("Expires") != "<absent>", c.status == 200 || c.status == 304);
        EXPECT_EQ(delivery.header("Content-Type"),
                  c.status == 200 ? "text/javascript; charset=utf-8" : std::string("<absent>"));
        // Looks at all counters and not just the expected one, so a reply that moves a second
        // counter fails as well.
        for (std::size_t i = 0; i < technology::ws::AgentContext::jsAgentCounterCount; ++i) {
            EXPECT_EQ(delivery.agentContext.getJsAgentCounters()[i].load(), i == c.counter ? 1 : 0) << i;
        }
    }
}

TEST(AgentSpecialRequestTest, CompressionCrossOriginAndVaryHeaders) {
    Delivery compressed;
    compressed.config.uemSensorConfig.sendJavaScriptAgentCompressed.get() = true;
    // The mixed case and the second coding check that gzip is found in any letter case and within
    // a list.
    compressed.request.requestHeaders.emplace_back("Accept-Encoding", "GZip, br");
    const uem::SpecialResponse gzip = compressed.answer();
    EXPECT_EQ(gzip.status, 200);
    EXPECT_EQ(compressed.header("Content-Encoding"), "gzip");
    // Tells shared caches to keep the compressed and the plain reply apart.
    EXPECT_EQ(compressed.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(gunzip(gzip.body), "core;A;B;");

    // A debug request is never compressed.
    Delivery debug;
    // The setting and the request header both ask for compression here, which leaves the debug
    // flag as the only reason for the plain body.
    debug.config.uemSensorConfig.sendJavaScriptAgentCompressed.get() = true;
    debug.request.requestHeaders.emplace_back("Accept-Encoding", "gzip");
    debug.record.debug = true;
    EXPECT_EQ(debug.answer().body, "dcore;dA;");
    EXPECT_EQ(debug.header("Content-Encoding"), "<absent>");

    // An empty agent arrives compressed as the gzip framing of nothing.
    Delivery empty = Delivery();
    empty.config.uemSensorConfig.sendJavaScriptAgentCompressed.get() = true;
    empty.request.requestHeaders.emplace_back("Accept-Encoding", "gzip");
    // Without compression this combination gives 400 because the body is empty. The gzip header
    // and trailer make the compressed body non-empty, so the reply is 200.
    empty.record.featureHash.clear();
    empty.config.uemSensorConfig.defaultUemApplication.prependJsAgentCore.get() = false;
    const uem::SpecialResponse framing = empty.answer();
    EXPECT_EQ(framing.status, 200);
    EXPECT_FALSE(framing.body.empty());
    EXPECT_EQ(gunzip(framing.body), "");

    Delivery health;
    // Compression is not requested here, so Vary comes from the health check flag alone and the
    // body stays unencoded.
    health.healthCheckEnabled = true;
    static_cast<void>(health.answer());
    EXPECT_EQ(health.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(health.header("Content-Encoding"), "<absent>");

    const auto& flags = technology::ws::getWebserverDebugFlagTable();
    // The flag lives in a table outside the Delivery object and would affect later tests too. It
    // is therefore switched back right after the answer and before the checks.
    technology::ws::setDebugFlag(flags, "debugDisableJSAgentCORSDownloadNative", true);
    Delivery noCors;
    const uem::SpecialResponse withoutCors = noCors.answer();
    technology::ws::setDebugFlag(flags, "debugDisableJSAgentCORSDownloadNative", false);
    EXPECT_EQ(withoutCors.status, 200);
    EXPECT_EQ(noCors.header("Access-Control-Allow-Origin"), "<absent>");
}

// Follows a bootstrap request from the identifier in its URL to the configured application, then
// checks that an agent file request has no application at all.
TEST(AgentSpecialRequestTest, BootstrapRequestNamesItsApplication) {
    WebserverConfiguration config;
    technology::ws::config::UemApplicationConfiguration shop;
    shop.name.get() = "shop";
    shop.applicationMEId.get() = "APPLICATION-9";
    config.uemSensorConfig.uemApplications.get().push_back(
        std::make_unique<technology::ws::config::UemApplicationConfiguration>(shop));
    // Must run after the list is filled, because the lookup by identifier relies on the index.
    config.uemSensorConfig.indexApplications();
    TestRequestContext request;
    JsAgentRequest record;
    record.bootstrap = true;
    record.applicationId = "APPLICATION-9";
    // No agent context is passed; the methods used in this test do without one.
    AgentSpecialRequest special(nullptr, request, config, record, false, false);
    std::unique_ptr<uem::UemApplication> application = special.getApplicationConfiguration();
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->applicationId, "shop");
    // Besides storing the application, this replaces the identifier in the request record:
    // "APPLICATION-9" becomes the name "shop".
    special.setApplicationConfiguration(application.get());
    EXPECT_EQ(special.getJsAgentRequest().applicationId, "shop");

    JsAgentRequest file;
    // Only a version is set, neither bootstrap nor an application identifier, so there is nothing
    // to look up and the result is null.
    file.version = "12";
    AgentSpecialRequest fileRequest(nullptr, request, config, file, false, false);
    EXPECT_EQ(fileRequest.getApplicationConfiguration(), nullptr);
    EXPECT_FALSE(fileRequest.isSessionHandlingApplicable());
    EXPECT_TRUE(fileRequest.needsSessionUpdate());
    EXPECT_FALSE(fileRequest.getBodyRequirements().postBodyNeeded);
}

}  // namespace
