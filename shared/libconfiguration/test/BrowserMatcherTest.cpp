#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "technology/ws/config/BrowserMatcher.h"

namespace {

using technology::ws::config::BrowserMatcher;

TEST(BrowserMatcherTest, PatternsAndVersionBounds) {
    const util::UrlPattern firefox("firefox", 3, true, 1);
    const util::UrlPattern anything("", 3, false, 1);
    struct Case {
        std::int32_t comparator;
        std::string prefix;
        std::int32_t bound;
        util::UrlPattern pattern;
        std::string userAgent;
        bool matches;
    };
    const std::vector<Case> cases = {
        {BrowserMatcher::NO_VERSION, "", -1, firefox, "Mozilla Firefox/120.0", true},
        {BrowserMatcher::NO_VERSION, "", -1, firefox, "Mozilla Chrome/120.0", false},
        {BrowserMatcher::LESS_EQUALS, "Firefox/", 100, firefox, "Mozilla Firefox/99.0", true},
        {BrowserMatcher::LESS_EQUALS, "Firefox/", 100, firefox, "Mozilla Firefox/120.0", false},
        {BrowserMatcher::EQUALS, "firefox/", 120, firefox, "Mozilla FIREFOX/120.1", true},
        {BrowserMatcher::GREATER_EQUALS, "Firefox/", 100, firefox, "Mozilla Firefox/ 120", true},
        {BrowserMatcher::GREATER_EQUALS, "rv:", 100, firefox, "Mozilla Firefox", false},
        // A bound of -1 or an empty name is no version condition.
        {BrowserMatcher::EQUALS, "Firefox/", -1, firefox, "Mozilla Firefox/1", true},
        {BrowserMatcher::EQUALS, "", 5, firefox, "Mozilla Firefox/1", true},
        // The number behind the name's last occurrence counts.
        {BrowserMatcher::EQUALS, "x/", 9, anything, "x/1 x/9", true},
        {BrowserMatcher::EQUALS, "x/", 9, anything, "x/9 x/1", false},
        {BrowserMatcher::LESS_EQUALS, "msie", 8, anything, "Mozilla/4.0 (compatible; MSIE 7.0)", true},
        {BrowserMatcher::LESS_EQUALS, "msie", 8, anything, "Mozilla/4.0 (compatible; MSIE 9.0)", false},
        {BrowserMatcher::LESS_EQUALS, "msie", 8, anything, "Mozilla/4.0 (compatible; MSIE beta)", false},
        {BrowserMatcher::LESS_EQUALS, "v", 0, anything, "v-3", true},
        {BrowserMatcher::GREATER_EQUALS, "v", 2147483647, anything, "v99999999999999999999", true},
        // A comparator of an unknown number accepts any number behind the name.
        {7, "x/", 9, anything, "x/1", true},
        {7, "x/", 9, anything, "x/", false},
        {7, "x/", 9, anything, "y/1", false},
    };
    for (const Case& c : cases) {
        const BrowserMatcher matcher(c.comparator, c.prefix, c.bound, {c.pattern});
        EXPECT_EQ(matcher.matches(c.userAgent), c.matches) << c.userAgent << " " << c.prefix << c.bound;
    }
    const BrowserMatcher none;
    EXPECT_TRUE(none.matches("any agent"));
    EXPECT_TRUE(none.matches(""));
    EXPECT_EQ(none.toString(), "BrowserMatcher[0,,-1,{}]");
}

TEST(BrowserMatcherTest, TextFormListsThePatterns) {
    EXPECT_EQ(BrowserMatcher(3, "firefox/", 52, {util::UrlPattern("firefox", 3, true, 1)}).toString(),
              "BrowserMatcher[3,firefox/,52,{(3,0,firefox)}]");
    EXPECT_EQ(
        BrowserMatcher(1, "Edg/", 90, {util::UrlPattern("Chrome", 1, true, 1), util::UrlPattern("Win", 4, false, 1)})
            .toString(),
        "BrowserMatcher[1,Edg/,90,{(1,0,chrome)(4,1,Win)}]");
}

}  // namespace
