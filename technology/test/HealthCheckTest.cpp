/*
 * Drives the health check against a fake request and looks at its two results: the x-qvHealthCheck
 * and x-qvAgentId response headers written for a monitoring user agent, and the numeric failure
 * reason given for an ordinary one. The fixture sets up the user agent rule first, then starts the
 * health check on the request and a status table. The tests set statuses after that and read the
 * results last.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRequestContext.h"
#include "uem/HealthCheck.h"
#include "uem/InjectionStatusTable.h"

namespace {

using technologytest::TestRequestContext;

// A request whose user agent is (or is not) a health-check user agent.
struct Check {
    // Declared before health, which is started with pointers to request and table, so both are
    // destroyed after it.
    TestRequestContext request;
    uem::InjectionStatusTable table;
    uem::HealthCheck health;

    explicit Check(bool monitor) {
        agent::configuration::UserAgentRule rule;
        rule.pattern.set("Monitor", 1, false, 1);
        rule.healthcheck = true;
        request.requestHeaders.emplace_back("User-Agent", monitor ? "Monitor/1" : "Firefox/1");
        request.configureUserAgent({rule});
        health.start(&request, &table);
    }
};

TEST(HealthCheckTest, HeadersTellTheStatusAndTheAgent) {
    struct Case {
        std::vector<std::string> statuses;
        // What the application had already put in the response; an empty string means the header
        // is not added at all.
        std::string applicationStatus;
        std::string applicationAgentId;
        std::uint32_t agentId;
        std::string healthCheck;
        std::string agentIds;
        bool written;
    };
    // An application's "NO_HTML|17" is kept and writeHeaders() returns false, but "NO_HTML"
    // without an id is replaced. Agent ids join up, so 17 and 42 give "17|42". NO_HTML wins over
    // an OK_ status whichever is set first.
    const std::vector<Case> cases = {
        {{}, "", "", 42, "OK|42", "42", true},
        {{}, "INJECTION_OFF|17", "17", 42, "OK|42", "17|42", true},
        {{}, "CAPTURING_OFF_APP_CONF|17", "", 42, "OK|42", "42", true},
        {{}, "NO_HTML|17", "", 42, "NO_HTML|17", "42", false},
        {{}, "NO_HTML", "", 42, "OK|42", "42", true},
        {{"NO_HTML", "OK_BUT_PERCENTAGE"}, "", "", 42, "NO_HTML|42", "42", true},
        {{"OK_IPRANGE", "NO_HTML"}, "", "", 42, "NO_HTML|42", "42", true},
        {{}, "", "", 4294967295u, "OK|-1", "-1", true},
    };
    for (const Case& c : cases) {
        Check check(true);
        ASSERT_TRUE(check.health.isEnabled());
        for (const std::string& status : c.statuses) check.health.setStatus(status);
        if (!c.applicationStatus.empty())
            check.request.responseHeaders.emplace_back("x-qvHealthCheck", c.applicationStatus);
        if (!c.applicationAgentId.empty())
            check.request.responseHeaders.emplace_back("x-qvAgentId", c.applicationAgentId);
        // The id is shown signed: 4294967295 becomes -1 here and appears as "OK|-1".
        EXPECT_EQ(check.health.writeHeaders(check.request, static_cast<std::int32_t>(c.agentId)), c.written)
            << c.healthCheck;
        EXPECT_EQ(TestRequestContext::valueOf(check.request.responseHeaders, "x-qvHealthCheck"), c.healthCheck);
        EXPECT_EQ(TestRequestContext::valueOf(check.request.responseHeaders, "x-qvAgentId"), c.agentIds);
    }
}

TEST(HealthCheckTest, FailureReasonsNeedReportingAndNotAMonitor) {
    Check browser(false);
    EXPECT_FALSE(browser.health.isEnabled());
    // With neither a monitor nor reporting, a status is dropped and getStatus() stays empty.
    browser.health.setStatus("NO_HTML");
    EXPECT_EQ(browser.health.getStatus(), "");

    browser.health.setReportingEnabled(true);
    std::int32_t reason = -1;
    browser.health.setStatus("OK");
    EXPECT_FALSE(browser.health.getFailureReason(reason));
    browser.health.setStatus("NO_HTML");
    EXPECT_TRUE(browser.health.getFailureReason(reason));
    EXPECT_EQ(reason, 2);
    EXPECT_TRUE(browser.health.isFinal());

    Check monitor(true);
    EXPECT_EQ(monitor.health.getStatus(), "TAGGING_STARTED");
    EXPECT_FALSE(monitor.health.getFailureReason(reason));
    // After clear() a new status no longer gets through, so the starting one remains.
    monitor.health.clear();
    monitor.health.setStatus("NO_HTML");
    EXPECT_EQ(monitor.health.getStatus(), "TAGGING_STARTED");
}

}  // namespace
