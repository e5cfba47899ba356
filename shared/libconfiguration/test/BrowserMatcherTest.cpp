#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "technology/ws/config/BrowserMatcher.h"

namespace {

using technology::ws::config::BrowserMatcher;

TEST(BrowserMatcherTest, PatternsAndVersionBounds) {
    util::UrlPattern firefox;
    firefox.set("firefox", 3, true, 1);
    struct Case {
        std::int32_t comparator;
        std::string prefix;
        std::int32_t bound;
        std::string userAgent;
        bool matches;
    };
    const std::vector<Case> cases = {
        {BrowserMatcher::NO_VERSION, "", -1, "Mozilla Firefox/120.0", true},
        {BrowserMatcher::NO_VERSION, "", -1, "Mozilla Chrome/120.0", false},
        {BrowserMatcher::LESS_EQUALS, "Firefox/", 100, "Mozilla Firefox/99.0", true},
        {BrowserMatcher::LESS_EQUALS, "Firefox/", 100, "Mozilla Firefox/120.0", false},
        {BrowserMatcher::EQUALS, "firefox/", 120, "Mozilla FIREFOX/120.1", true},
        {BrowserMatcher::GREATER_EQUALS, "Firefox/", 100, "Mozilla Firefox/120", true},
        {BrowserMatcher::GREATER_EQUALS, "Firefox/", 100, "Mozilla Firefox/ 120", false},
        {BrowserMatcher::GREATER_EQUALS, "rv:", 100, "Mozilla Firefox", false},
        // A bound of -1 or an empty name is no version condition.
        {BrowserMatcher::EQUALS, "Firefox/", -1, "Mozilla Firefox/1", true},
        {BrowserMatcher::EQUALS, "", 5, "Mozilla Firefox/1", true},
    };
    for (const Case& c : cases) {
        const BrowserMatcher matcher(c.comparator, c.prefix, c.bound, {firefox});
        EXPECT_EQ(matcher.matches(c.userAgent), c.matches) << c.userAgent << " " << c.prefix << c.bound;
    }
    EXPECT_EQ(BrowserMatcher(2, "Firefox/", 3, {firefox}).toString().rfind("BrowserMatcher[", 0), 0u);
}

}  // namespace
