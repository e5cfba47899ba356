#include <gtest/gtest.h>

#include "util/Url.h"
#include "util/UrlPattern.h"

namespace {

TEST(UrlTest, ParseTable) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        const char* path;
        const char* query;
        const char* fragment;
    } cases[] = {
        {"s://h", true, "h", "/", "", ""},        {"s://h:8080/a/b?x=1#f", true, "h:8080", "/a/b", "x=1", "f"},
        {"s://h?x=1", true, "h", "/", "x=1", ""}, {"http://[::1]:81/p", true, "[::1]:81", "/p", "", ""},
        {"s://h/#", true, "h", "/", "", ""},      {"h/path", false, "", "", "", ""},
        {"://h", false, "", "", "", ""},          {"s:///p", false, "", "", "", ""},
        {"s://", false, "", "", "", ""},          {"a#b://c", false, "", "", "", "b://c"},
    };
    for (const Case& c : cases) {
        util::Url url;
        EXPECT_EQ(c.ok, url.parse(c.text)) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(c.host, url.getHost()) << c.text;
        EXPECT_EQ(c.path, url.getPath()) << c.text;
        EXPECT_EQ(c.query, url.getQuery()) << c.text;
        EXPECT_EQ(c.fragment, url.getFragment()) << c.text;
        EXPECT_EQ(c.text, url.toString()) << "unchanged text right after parse";
    }
}

TEST(UrlTest, HostAndDefaultPorts) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* withoutPort;
    } cases[] = {
        {"https://h/", true, "h", 443, "h"},
        {"http://h:8081/", true, "h", 8081, "h"},
        {"ajp://h/", true, "h", 8009, "h"},
        {"ftp://h/", true, "h", 0, "h"},
        {"HTTP://h/", true, "h", 0, "h"},
        {"http://h:x/", false, "h", 80, "h"},
        {"http://h:/", false, "h", 80, "h"},
        {"http://h:99999999999/", false, "h", 80, "h"},
        {"http://h:999999999/", true, "h", 999999999, "h"},
        {"http://h:0000000081/", true, "h", 81, "h"},
        {"http://h:-81/", true, "h", -81, "h"},
        {"http://[::1]/", true, "[::1]", 80, "[::1]"},
        {"http://[::1]:81/", true, "[::1]", 81, "[::1]"},
    };
    for (const Case& c : cases) {
        util::Url url;
        ASSERT_TRUE(url.parse(c.url)) << c.url;
        std::string host;
        int port = -5;
        EXPECT_EQ(c.ok, url.parseWithDefaults(host, port)) << c.url;
        EXPECT_EQ(c.host, host) << c.url;
        EXPECT_EQ(c.port, port) << c.url;
        EXPECT_EQ(c.withoutPort, url.getHostWithoutPort()) << c.url;
    }
}

TEST(UrlTest, RebuildsAfterChange) {
    util::Url url;
    ASSERT_TRUE(url.parse("http://h:1//x?#"));
    EXPECT_EQ("http://h:1//x?#", url.toString());
    url.setPath("a/b");
    url.setFragment("frag");
    EXPECT_EQ("http://h:1/a/b#frag", url.toString());
    url.setScheme("");
    url.setPath("");
    url.setQuery("q=1");
    EXPECT_EQ("h:1?q=1#frag", url.toString());
}

TEST(UrlPatternTest, MatchTable) {
    struct Case {
        const char* pattern;
        int kind;
        bool ignoreCase;
        int target;
        const char* text;
        bool matches;
    } cases[] = {
        {"b.c", 5, false, 1, "b.c", true},
        {"b.c", 5, false, 1, "a.b.c", true},
        {"b.c", 5, false, 1, "ab.c", false},
        {"b.c", 5, false, 2, "s://a.b.c:8443/x", true},
        {"b.c", 5, false, 2, "not a url", false},
        {"abcdef", 1, false, 1, "abc", false},
        {"", 1, false, 1, "anything", true},
        {"", 3, false, 1, "anything", true},
        {"/api", 1, false, 1, "/api/v1", true},
        {"/API", 1, true, 1, "/api/v1", true},
        {"/API", 1, false, 1, "/api/v1", false},
        {".js", 2, false, 1, "app.js", true},
        {"mid", 3, false, 1, "amidst", true},
        {"exact", 4, false, 1, "exact", true},
        {"exact", 4, false, 1, "exactly", false},
        {"x", 9, false, 1, "xyz", true},
        {"EXAMPLE.com", 4, true, 2, "https://www.Example.COM/", false},
        {"EXAMPLE.com", 5, true, 2, "https://www.Example.COM/", true},
    };
    for (const Case& c : cases) {
        util::UrlPattern pattern;
        pattern.set(c.pattern, c.kind, c.ignoreCase, c.target);
        EXPECT_EQ(c.matches, pattern.matches(c.text)) << c.pattern << " ~ " << c.text;
    }
    util::UrlPattern defaults;
    EXPECT_EQ(1, defaults.getKind());
    EXPECT_EQ(1, defaults.getTarget());
    EXPECT_TRUE(defaults.matches("x"));
}

}  // namespace
