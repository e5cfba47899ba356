/*
 * Tests how a web request's visit is included, excluded or blocked, and which cookies carry that
 * outcome. Visit bundles configuration, agent context, request and application; a test adjusts
 * these first, then decide() builds a session state from the request and runs the overload and
 * application decisions on it. The session works on the request inside Visit, so the cookie
 * writers change the headers and response cookies that the tests read back there. The writers are
 * called after decide(), request cookie before response cookie.
 */
#include <gtest/gtest.h>

#include <memory>

#include <functional>
#include <string>
#include <vector>

#include "DocumentationRange.h"
#include "TestAgentContext.h"
#include "TestRequestContext.h"
#include "agent/configuration/SessionStateFormat.h"
#include "agent/configuration/UEMDebugSettings.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/SessionStateText.h"
#include "uem/UemApplication.h"
#include "uem/UemSessionState.h"
#include "util/IpRange.h"

namespace {

using agent::configuration::SessionStateFormat;
using technology::ws::config::UemApplicationConfiguration;
using technology::ws::config::WebserverConfiguration;
using technologytest::TestRequestContext;
using uem::SessionStateFields;

// One request of application "shop" (index 1) with a version 3 session state.
struct Visit {
    WebserverConfiguration config;
    technologytest::TestAgentContext agentContext;
    TestRequestContext request;
    agent::configuration::UEMDebugSettings debugSettings;
    uem::UemApplication application;
    std::int32_t format = SessionStateFormat::VERSION_3;

    Visit() {
        UemApplicationConfiguration shop;
        shop.name.get() = "shop";
        shop.cookieAppId.get() = "shop";
        shop.rumEnabled.get() = true;
        // The entry is a heap copy of the local shop, so edits to the local after this point would
        // not reach the configuration. It has to be added before getUemApplication(0) is called
        // below, which needs an entry at index 0.
        config.uemSensorConfig.uemApplications.get().push_back(
            std::make_unique<technology::ws::config::UemApplicationConfiguration>(shop));
        application.webConfiguration = &config.uemSensorConfig.getUemApplication(0);
        application.webConfigurationIndex = 1;
        application.cookieAppId = "shop";
        static_cast<void>(request.url.parse("http://shop.example/"));
    }
    // Returns the stored entry, not the constructor's local. Settings changed through it must be
    // in place before decide() runs.
    UemApplicationConfiguration& shop() { return *config.uemSensorConfig.uemApplications.get()[0]; }
    void cookie(const std::string& header) { request.requestHeaders.emplace_back("Cookie", header); }
    // Adds the header and replaces the whole rule list with one rule. The rules are assigned
    // before configureUserAgent because that call is handed the list.
    void userAgent(const std::string& text, bool ignoreRestrictions = false) {
        request.requestHeaders.emplace_back("User-Agent", text);
        agent::configuration::UserAgentRule rule;
        rule.pattern.set("", 1, false, 1);
        rule.ignoreRestrictions = ignoreRestrictions;
        config.userAgentRules.get() = {rule};
        request.configureUserAgent(config.userAgentRules.get());
    }
    // Builds the state and runs the decisions the sensor runs.
    std::unique_ptr<uem::UemSessionState> decide(bool forced = true) {
        // The session keeps the pointer to request, since its cookie writers later change that
        // request without being passed it, so the Visit must outlive the session. The client
        // address is read here, so a test has to set clientIp before calling decide().
        auto session =
            std::make_unique<uem::UemSessionState>(&request, true, false, format, debugSettings, request.getClientIp());
        // The overload verdict comes first, as a blocked session also ends with the application
        // excluded: the "blocked session" case expects state 0.
        session->decideOverloadPrevention(agentContext, shop());
        session->decideAppState(application, config, agentContext, forced);
        return session;
    }
};

using technologytest::documentationRange;

// The cases rely on a match inside the text and regardless of letter case: "msie" has to hit
// "Mozilla MSIE 6".
technology::ws::config::BrowserMatcher browser(const std::string& name) {
    util::UrlPattern pattern;
    pattern.set(name, 3, true, 1);
    return technology::ws::config::BrowserMatcher(0, "", -1, {pattern});
}

TEST(UemSessionStateTest, RestrictionsDecideTheVisitState) {
    struct Case {
        const char* name;
        std::function<void(Visit&)> setUp;
        // In these cases 1 is an included visit, 2 one blocked by a restriction, and 0 one
        // excluded by percentage or overload.
        std::int32_t storedState;
        // Null when the decision leaves no status name.
        const char* status;
        bool injected;
    };
    const std::vector<Case> cases = {
        {"new visit", [](Visit&) {}, 1, nullptr, true},
        {"DNT 1", [](Visit& v) { v.request.requestHeaders.emplace_back("DNT", "1"); }, 2, "DO_NOT_TRACK", false},
        {"DNT 0", [](Visit& v) { v.request.requestHeaders.emplace_back("DNT", "0"); }, 1, nullptr, true},
        {"DNT true", [](Visit& v) { v.request.requestHeaders.emplace_back("DNT", "true"); }, 1, nullptr, true},
        {"DNT 1 ignored by the application",
         [](Visit& v) {
             // The loop turns respectDoNotTrack on before setUp runs, so this case has to turn it
             // off itself.
             v.shop().respectDoNotTrack.get() = false;
             v.request.requestHeaders.emplace_back("DNT", "1");
         },
         1, nullptr, true},
        {"inclusion mode without browsers",
         [](Visit& v) {
             // With block mode off, the matcher list names the browsers that are let in. The list
             // is empty here, so no browser qualifies and Firefox is blocked.
             v.shop().browserBlockMode.get() = false;
             v.userAgent("Firefox/120");
         },
         2, "OK_BUT_BROWSER_RESTRICTION", false},
        {"excluded browser",
         [](Visit& v) {
             v.shop().browserMatchers.get() = {browser("msie")};
             v.userAgent("Mozilla MSIE 6");
         },
         2, "OK_BUT_BROWSER_RESTRICTION", false},
        {"included browser",
         [](Visit& v) {
             v.shop().browserBlockMode.get() = false;
             v.shop().browserMatchers.get() = {browser("firefox")};
             v.userAgent("Firefox/120");
         },
         1, nullptr, true},
        {"browser only checked for a new visit",
         [](Visit& v) {
             v.shop().browserMatchers.get() = {browser("msie")};
             v.userAgent("MSIE 6");
             // The cookie already holds app:shop=1, so the visit is not new and the excluded
             // browser no longer matters. The value itself starts with "=3", which is why two
             // equals signs follow the cookie name.
             v.cookie("qvCookie==3=sn=S=ol=0=app:shop=1");
         },
         1, nullptr, true},
        {"DNT blocks an included visit",
         [](Visit& v) {
             // Unlike the browser check, Do Not Track is applied again to a visit the cookie
             // already includes, turning state 1 into 2.
             v.cookie("qvCookie==3=sn=S=ol=0=app:shop=1");
             v.request.requestHeaders.emplace_back("DNT", "1");
         },
         2, "DO_NOT_TRACK", false},
        {"IPv6 client in an excluded range",
         [](Visit& v) {
             v.shop().ipRestrictions.get() = {documentationRange()};
             v.request.clientIp = "2001:db8::7";
         },
         2, "OK_IPRANGE", false},
        {"IPv6 client outside the excluded range",
         [](Visit& v) {
             v.shop().ipRestrictions.get() = {documentationRange()};
             // Differs from the previous case only in the second group of the address, which is
             // enough to leave the range.
             v.request.clientIp = "2001:db9::7";
         },
         1, nullptr, true},
        {"user agent ignoring restrictions",
         [](Visit& v) {
             // The rule overrides both Do Not Track and a percentage of 0: the visit is stored as
             // 1 and injected. The status still reads OK_BUT_PERCENTAGE, so a status name alone
             // does not mean the visit was left out.
             v.request.requestHeaders.emplace_back("DNT", "1");
             v.shop().injectionPercentage.get().setPercentage(0);
             v.userAgent("Monitor", true);
         },
         1, "OK_BUT_PERCENTAGE", true},
        {"excluded visit stays excluded", [](Visit& v) { v.cookie("qvCookie==3=sn=S=ol=0=app:shop=0"); }, 0,
         "OK_BUT_PERCENTAGE", false},
        {"blocked session", [](Visit& v) { v.cookie("qvCookie==3=sn=S=ol=1"); }, 0, "OK_BUT_PERCENTAGE", false},
    };
    for (const Case& c : cases) {
        Visit visit;
        // Must precede setUp, so that a case can still override it.
        visit.shop().respectDoNotTrack.get() = true;
        c.setUp(visit);
        auto session = visit.decide();
        EXPECT_EQ(session->getState().getAppState("shop"), c.storedState) << c.name;
        if (c.status == nullptr) {
            EXPECT_EQ(session->getStatusName(), nullptr) << c.name;
        } else {
            // Compares the characters; EXPECT_EQ on two C strings would compare pointers.
            EXPECT_STREQ(session->getStatusName(), c.status) << c.name;
        }
        EXPECT_EQ(session->isInjectionAllowed(true), c.injected) << c.name;
    }
}

TEST(UemSessionStateTest, PercentagesAndOverloadPrevention) {
    // With 30000 the first 3 of every 10 new visits of the application are kept.
    std::string pattern;
    // One Visit serves all ten rounds because the share is counted across sessions. No cookie is
    // written back in between, so each decide() sees a new visit.
    Visit visit;
    // Percentages are scaled so that 100000 is the whole: 30000 / 100000 gives 3 of 10.
    visit.shop().injectionPercentage.get().setPercentage(30000);
    for (int i = 0; i < 10; ++i) {
        auto session = visit.decide();
        pattern += session->getState().getAppState("shop") == 1 ? 'k' : 'x';
        EXPECT_EQ(session->isExcludedByPercentage(), pattern.back() == 'x');
    }
    EXPECT_EQ(pattern, "kkkxxxxxxx");

    // Not forced: the new visit is included for this request only.
    auto once = visit.decide(false);
    EXPECT_TRUE(once->isInjectionAllowed(false));
    // The visit may be injected now, yet nothing is stored for the application, so the state stays
    // undecided.
    EXPECT_EQ(once->getState().getAppState("shop"), SessionStateFields::UNDECIDED);

    // A session blocked by overload prevention keeps its verdict; unforced
    // percentages still let the tag in.
    Visit blocked;
    // The ol field carries the overload verdict; 1 reads back as BLOCKED_BY_OVERLOAD.
    blocked.cookie("qvCookie==3=sn=S=ol=1");
    auto session = blocked.decide(false);
    EXPECT_EQ(session->getState().overloadVerdict, SessionStateFields::BLOCKED_BY_OVERLOAD);
    EXPECT_TRUE(session->isInjectionAllowed(false));
    // The same session gives opposite answers depending on the argument: only the forced question
    // takes the block into account.
    EXPECT_FALSE(session->isInjectionAllowed(true));

    // Adaptive 25000: one session in four passes, standing for four visits,
    // and every session gets an id and the percentage.
    Visit adaptive;
    adaptive.shop().visitThrottle.get() = uem::Percentage(25000);
    std::string verdicts;
    for (int i = 0; i < 8; ++i) {
        auto fresh = adaptive.decide();
        verdicts += fresh->getState().overloadVerdict == SessionStateFields::PASSED ? 'p' : 'b';
        // The multiplicity is 100000 / 25000 = 4 and is checked only for sessions that passed.
        if (verdicts.back() == 'p') {
            EXPECT_EQ(fresh->getState().multiplicity, 4);
        }
        EXPECT_EQ(fresh->getState().sessionId.size(), 32u);
        EXPECT_EQ(fresh->getState().percentage, 25000);
    }
    // Eight sessions at one in four give two passes, the second and the sixth, one in each group
    // of four.
    EXPECT_EQ(verdicts, "bpbbbpbb");
}

// The cookies of one request, as the response carries them.
struct CookieRun {
    std::vector<std::string> setCookies;
    // Reads "<absent>" when the request has no such header.
    std::string requestCookie;
};

// Runs one request through decision, request cookie and response cookies, in that order. The
// results are copied out because the Visit ends with this function.
CookieRun runCookies(const std::function<void(Visit&)>& setUp, const std::string& domain, bool secure, bool suppress) {
    Visit visit;
    setUp(visit);
    auto session = visit.decide();
    session->writeToRequest();
    session->writeResponseCookies(domain, secure, suppress);
    return CookieRun{visit.request.setCookies, TestRequestContext::valueOf(visit.request.requestHeaders, "Cookie")};
}

TEST(UemSessionStateTest, StateCookiesAreWrittenOnlyWhenTheStateChanged) {
    // A first visit: the state cookie with Path=/ and the domain, the request too.
    CookieRun first = runCookies([](Visit&) {}, "example.com", false, false);
    ASSERT_EQ(first.setCookies.size(), 1u);
    // rfind with position 0 is a prefix test. The text is checked in two pieces because the
    // generated session id between them is not known in advance.
    EXPECT_EQ(first.setCookies[0].rfind("qvCookie==3=sn=", 0), 0u) << first.setCookies[0];
    // The domain is passed without a leading dot and written with one.
    EXPECT_NE(first.setCookies[0].find("=ol=0=mul=1=app:shop=1; Path=/; Domain=.example.com; SameSite=Lax"),
              std::string::npos)
        << first.setCookies[0];
    EXPECT_EQ(first.requestCookie.rfind("qvCookie==3=sn=", 0), 0u) << first.requestCookie;

    // An unchanged state writes neither.
    const std::string known = "qvCookie==3=sn=S=perc=100000=ol=0=mul=1=app:shop=1";
    // The cookie must already hold every field the decision would fill in, such as perc and mul;
    // the shorter "=3=sn=S" further down does get rewritten.
    CookieRun unchanged = runCookies([&](Visit& v) { v.cookie(known); }, "", true, false);
    EXPECT_TRUE(unchanged.setCookies.empty());
    EXPECT_EQ(unchanged.requestCookie, known);

    // A blocked visit never gets the cookie.
    CookieRun blocked = runCookies(
        [](Visit& v) {
            // runCookies does not turn respectDoNotTrack on as the case loop does, so both the
            // header and the setting are needed.
            v.request.requestHeaders.emplace_back("DNT", "1");
            v.shop().respectDoNotTrack.get() = true;
        },
        "", false, false);
    EXPECT_TRUE(blocked.setCookies.empty());

    // Suppressed for a first visit, written when the browser brought a state.
    EXPECT_TRUE(runCookies([](Visit&) {}, "", false, true).setCookies.empty());
    // A cookie with an empty value does not count as a state brought by the browser, so
    // suppression still applies.
    CookieRun emptyCookie = runCookies([](Visit& v) { v.cookie("qvCookie="); }, "", false, true);
    EXPECT_TRUE(emptyCookie.setCookies.empty());
    CookieRun brought = runCookies([](Visit& v) { v.cookie("qvCookie==3=sn=S"); }, "", true, true);
    ASSERT_EQ(brought.setCookies.size(), 1u);
    // An empty domain leaves out the Domain attribute, and secure stands between Path and
    // SameSite.
    EXPECT_NE(brought.setCookies[0].find("; Path=/; secure; SameSite=Lax"), std::string::npos) << brought.setCookies[0];

    // The mobile ADK cookie wins over the state cookie.
    Visit mobile;
    mobile.cookie("qvCookie==3=sn=S; qvAdk=1_2_App_m");
    // Built directly rather than through decide(), since reading the cookies in the constructor is
    // all that is checked.
    uem::UemSessionState state(&mobile.request, true, false, mobile.format, mobile.debugSettings, "");
    EXPECT_TRUE(state.hasMobileAdkState());
    EXPECT_EQ(state.getState().sessionId, "");
    // The first two parts of "1_2_App_m" become mvisitor=1 and msn=2.
    EXPECT_EQ(state.getReportText(), "=3=mvisitor=1=msn=2");
}

TEST(UemSessionStateTest, TheStateTextFollowsChangesMadeAfterTheRequestCookie) {
    // The state's text is made once for the request's cookie and kept: a
    // later change must still reach the text, and the response's cookie.
    const std::vector<std::function<void(uem::UemSessionState&)>> changes = {
        [](uem::UemSessionState& s) { s.setAppState("other", SessionStateFields::EXCLUDED); },
        [](uem::UemSessionState& s) { s.resetFromText("=3=sn=T=perc=5=ol=0=mul=1=app:shop=1"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        Visit visit;
        auto session = visit.decide();
        session->writeToRequest();
        // Has to be a copy, as it is compared with the text after the session has changed.
        const std::string before = session->getStateText();
        EXPECT_EQ(TestRequestContext::valueOf(visit.request.requestHeaders, "Cookie"), "qvCookie=" + before);
        changes[i](*session);
        // Builds the text afresh from the fields, bypassing the one the session keeps, so a stale
        // kept text would show up in the comparison below.
        const std::string after = uem::sessionStateText(session->getState(), visit.format);
        // Makes sure the change altered the text at all; otherwise the next check would prove
        // nothing.
        EXPECT_NE(after, before);
        EXPECT_EQ(session->getStateText(), after);
        session->writeResponseCookies("", false, false);
        // A state read from a text counts as received: no response cookie then.
        const std::vector<std::string> expected =
            i == 0 ? std::vector<std::string>{"qvCookie=" + after + "; Path=/; SameSite=Lax"}
                   : std::vector<std::string>{};
        EXPECT_EQ(visit.request.setCookies, expected);
    }
}

TEST(UemSessionStateTest, DebugCookieAndSuppressedRequestRewrite) {
    Visit visit;
    visit.debugSettings.parse("isDebugJavaScriptAgentConsole=true|isDebugJavaScriptAgentPostback=true");
    // A complete, unchanged state writes no state cookie, which leaves the debug cookie as the
    // only one. Both debug settings share that single entry.
    visit.cookie("qvCookie==3=sn=S=perc=100000=ol=0=mul=1=app:shop=1");
    auto session = visit.decide();
    session->writeResponseCookies("", false, false);
    EXPECT_EQ(visit.request.setCookies, std::vector<std::string>{"qv_dbg_console=true; qv_dbg_post_url=QVMON"});

    const auto table = technology::ws::getWebserverDebugFlagTable();
    // The flag lives outside Visit, so it must be on while the cookies are written and is cleared
    // again before the checks, or later tests in the same process would run with it.
    technology::ws::setDebugFlag(table, "debugSuppressWebRequestHeaderModificationNative", true);
    Visit suppressed;
    auto changed = suppressed.decide();
    changed->writeToRequest();
    changed->writeResponseCookies("", false, false);
    technology::ws::setDebugFlag(table, "debugSuppressWebRequestHeaderModificationNative", false);
    EXPECT_EQ(TestRequestContext::valueOf(suppressed.request.requestHeaders, "Cookie"), "<absent>");
    // The flag holds back only the request header; the state cookie still goes into the response.
    EXPECT_EQ(suppressed.request.setCookies.size(), 1u);
}

}  // namespace
