/*
 * Tests how cookies and headers are read and changed, first on CookieCollection alone and then
 * through a request context. The collection turns a header text into cookies plus a prefix and
 * writes them back; the context picks the header to parse, and stores the changed text in that
 * same header. TestRequestContext keeps its headers and set cookies in plain lists, which the
 * tests fill before a call and inspect after it. Log lines run from the context through
 * DumbConditionalLog into a RecordingLog, so refusals and suppressed cookies can be asserted too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRequestContext.h"
#include "technology/ws/CookieCollection.h"
#include "technology/ws/DumbConditionalLog.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "testsupport/RecordingLog.h"

namespace {

using technology::ws::CookieCollection;
using technology::ws::DumbConditionalLog;
using technologytest::TestRequestContext;
using testsupport::RecordingLog;

// Cookies as "name=value|q|attributes" texts ("q" marks a quoted value; a
// bare cookie is its name alone).
std::vector<std::string> describe(const CookieCollection& collection) {
    std::vector<std::string> out;
    for (const auto& cookie : collection.getCookies()) {
        // The "=" depends on the bare flag and not on the value, so "a" gives "a||" while "a="
        // gives "a=||". Both have an empty value, and writing one back as the other would change
        // the header.
        out.push_back(cookie.name + (cookie.bare ? "" : "=" + cookie.value) + "|" + (cookie.quoted ? "q" : "") + "|" +
                      cookie.attributes);
    }
    return out;
}

// One header with its expected parse: the cookies in the form of describe(), the prefix written
// ahead of them, and the text of toHeaderValue(), or the marker below when that equals the input.
struct ParseCase {
    std::string header;
    std::vector<std::string> cookies;
    std::string prefix;
    std::string written;
};

const std::string same = "<written back unchanged>";

// A semicolon ends a cookie. A comma after an unquoted value does so only before a space or at the
// end of the header, so "a=1, b=2" holds two cookies while "a=1,b=2" is one with the value
// "1,b=2". Inside quotes both are plain text, and what follows the closing quote up to the
// separator is dropped. An opening quote that is never closed yields no cookies.
TEST(CookieCollectionTest, ParsesAndWritesBackTheHeaderGrammar) {
    // Names starting with "$" are no cookies of their own. After an ordinary cookie they become
    // its attributes; ahead of the first cookie they form the prefix. A bare name followed by one
    // goes into the prefix as well: "a; $P=1; b=2" leaves just b in the list.
    const std::vector<ParseCase> cases = {
        {"a=1; b=2", {"a=1||", "b=2||"}, "", same},
        {"a=1;b=2", {"a=1||", "b=2||"}, "", "a=1; b=2"},
        {"a=1 ; b=2", {"a=1 ||", "b=2||"}, "", same},
        {"a=1, b=2", {"a=1||", "b=2||"}, "", "a=1; b=2"},
        {"a=1,b=2", {"a=1,b=2||"}, "", same},
        {"a=1,", {"a=1||"}, "", "a=1"},
        {"a=\"x; y, z\"; b=2", {"a=x; y, z|q|", "b=2||"}, "", same},
        {"a=\"x\"y; b=2", {"a=x|q|", "b=2||"}, "", "a=\"x\"; b=2"},
        {"a=\"x\", b=2", {"a=x|q|", "b=2||"}, "", "a=\"x\"; b=2"},
        {"a=\"unterminated; b=2", {}, "", ""},
        {"$Version=1; a=1; $Path=/; b=2", {"a=1||; $Path=/", "b=2||"}, "$Version=1", same},
        {"a=1; $Path=/; $Domain=x", {"a=1||; $Path=/; $Domain=x"}, "", same},
        {" $x=1; a=2", {"a=2||"}, " $x=1", same},
        {"a", {"a||"}, "", same},
        {"a; b=2", {"a||", "b=2||"}, "", same},
        {"a=; b", {"a=||", "b||"}, "", same},
        {"a; $P=1; b=2", {"b=2||"}, "a; $P=1", same},
        {";;", {}, "", ""},
        {"a=1; ;b=2", {"a=1||", "b=2||"}, "", "a=1; b=2"},
        {"a=1; =2", {"a=1||", "=2||"}, "", same},
        {"=; ==; a", {"=||", "==||", "a||"}, "", same},
        {"$V=1; b", {"b||"}, "$V=1", same},
        {std::string("a=1\0b=2", 7), {"a=1||", "b=2||"}, "", "a=1; b=2"},
        {"", {}, "", ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE("header: " + c.header);
        const CookieCollection collection = CookieCollection::parse(c.header);
        EXPECT_EQ(describe(collection), c.cookies);
        EXPECT_EQ(collection.getPrefix(), c.prefix);
        // Separators are normalized to "; " when written, so "a=1;b=2" does not come back as it
        // was, whereas a space before the semicolon belongs to the value and survives.
        EXPECT_EQ(collection.toHeaderValue(), c.written == same ? c.header : c.written);
    }
}

// What is written back reads back to the same header, also where the header
// was not written in the usual form.
TEST(CookieCollectionTest, WritingBackIsStable) {
    // Right after a closing quote a comma separates even without a space: a="x",=y holds two
    // cookies and is written with "; " between them. In =="" the value begins with "=", so its
    // quotes and the comma behind them are ordinary characters.
    const struct {
        std::string header;
        std::string written;
    } rows[] = {
        {"=\"\",==\"\",;", "=\"\"; ==\"\",;"},
        {"a=\"x\",=y; b=2", "a=\"x\"; =y; b=2"},
        {"a=\"x\", =y", "a=\"x\"; =y"},
        {"=1; a=2", "=1; a=2"},
        {"a=1;;b=2", "a=1; b=2"},
        {"$V=1; =x, b=2", "$V=1; =x; b=2"},
        {"a=\"x\",$P=1; c=3", "a=\"x\",$P=1; c=3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("header: " + row.header);
        const std::string once = CookieCollection::parse(row.header).toHeaderValue();
        EXPECT_EQ(once, row.written);
        // The written form must be a fixed point: parsing it once more may neither split nor merge
        // cookies differently.
        EXPECT_EQ(CookieCollection::parse(once).toHeaderValue(), once);
    }
}

// Names are case-sensitive and duplicates are allowed. A lookup takes the first match and gives an
// empty string for a missing name, which therefore looks the same as an empty cookie.
TEST(CookieCollectionTest, LookupsAndCopyUseExactNames) {
    CookieCollection collection = CookieCollection::parse("a=1; A=2; a=3; ab=4");
    EXPECT_EQ(collection.getValue("a"), "1");
    EXPECT_EQ(collection.getValue("A"), "2");
    EXPECT_EQ(collection.getValue("b"), "");
    std::map<std::string, std::string> map;
    collection.copyTo(map);
    // Copying into a map leaves the last duplicate, 3, where getValue() returns the first, 1.
    EXPECT_EQ(map["a"], "3");
    // Setting a value changes the first match in place and appends a name that is not there yet,
    // so the second a keeps its 3 and c lands at the end.
    collection.setValue("a", "x");
    collection.setValue("c", "5");
    EXPECT_TRUE(collection.remove("A"));
    EXPECT_FALSE(collection.remove("zz"));
    EXPECT_EQ(collection.toHeaderValue(), "a=x; a=3; ab=4; c=5");
}

// Each test gets a new fixture, so the recorded log starts empty. The debug mask is global to the
// process: it is switched on for the messages that tests look for, and cleared afterwards so that
// it doesn't leak into other tests.
class RequestContextTest : public ::testing::Test {
protected:
    void SetUp() override { technology::ws::debugCategoryMask.store(1); }
    void TearDown() override { technology::ws::debugCategoryMask.store(0); }

    // The order of these three members matters: each one is handed the address of the one before,
    // so it must be built later and destroyed earlier.
    RecordingLog agentLog_{util::Log::LOG_FINEST};
    DumbConditionalLog webserverLog_{&agentLog_};
    TestRequestContext context_{&webserverLog_};
};

TEST_F(RequestContextTest, CookiesComeFromTheRumHeaderBeforeCookieAndGoBackThere) {
    // The RUM header wins over Cookie although it comes second in the list, and its name is
    // matched without regard to case.
    context_.requestHeaders = {{"Cookie", "a=cookie"}, {"X-QVRUM", "a=rum; b=2"}};
    std::string value;
    EXPECT_TRUE(context_.getRequestCookie("a", value));
    EXPECT_EQ(value, "rum");
    // A missing cookie clears the output as well as returning false; the "rum" from the call
    // before must not remain in it.
    EXPECT_FALSE(context_.getRequestCookie("missing", value));
    EXPECT_EQ(value, "");
    context_.setRequestCookie("b", "3");
    EXPECT_EQ(TestRequestContext::valueOf(context_.requestHeaders, "x-qvRUM"), "a=rum; b=3");
    EXPECT_EQ(TestRequestContext::valueOf(context_.requestHeaders, "Cookie"), "a=cookie");
    EXPECT_TRUE(agentLog_.contains("TestRequest[/] setRequestCookie, new cookie value: a=rum; b=3"));

    TestRequestContext plain(&webserverLog_);
    // An empty RUM header counts as absent, so the cookies come from Cookie, and that is also the
    // header name reported afterwards.
    plain.requestHeaders = {{"x-qvRUM", ""}, {"Cookie", "a=1"}};
    EXPECT_TRUE(plain.getRequestCookie("a", value));
    EXPECT_EQ(value, "1");
    EXPECT_STREQ(plain.getCookieHeaderName(), "Cookie");
}

// Browsers send bare ("b") and nameless ("=c") cookies beside ordinary ones;
// when the agent adds, changes or removes its own, the application still gets
// every other cookie as it was sent, in order.
TEST_F(RequestContextTest, EveryCookieReachesTheApplicationUnchangedWhenTheAgentSetsItsOwn) {
    // "b" and "e=" differ only in the equals sign, and "==x=" is a nameless cookie with the value
    // "=x=". A rewrite that dropped or added an equals sign would show up in these.
    const std::vector<std::string> odd = {"b", "=c", "=", "==x=", "e=", "q=\"x y\"", "f=1=2", "g h=i j"};
    std::vector<std::vector<std::string>> headers;
    // Every odd cookie is tried alone, first, last, in the middle and doubled. That makes 5
    // headers for each of the 8 cookies, and 41 with the one that joins them all.
    for (const std::string& cookie : odd) {
        headers.push_back({cookie});
        headers.push_back({cookie, "a=1"});
        headers.push_back({"a=1", cookie});
        headers.push_back({"a=1", cookie, "z=2"});
        headers.push_back({cookie, cookie});
    }
    headers.push_back(odd);
    for (const auto& cookies : headers) {
        std::string header;
        for (const std::string& cookie : cookies) header += (header.empty() ? "" : "; ") + cookie;
        SCOPED_TRACE("header: " + header);
        const std::pair<std::string, std::string> changes[] = {
            {header, header + "; qvCookie=v"},                     // added at the end
            {header + "; qvCookie=old", header + "; qvCookie=v"},  // changed in place
            {"qvCookie=old; " + header, "qvCookie=v; " + header},
        };
        for (const auto& change : changes) {
            TestRequestContext request{&webserverLog_};
            request.requestHeaders = {{"Cookie", change.first}};
            request.setRequestCookie("qvCookie", "v");
            EXPECT_EQ(TestRequestContext::valueOf(request.requestHeaders, "Cookie"), change.second);
            // An empty value removes the cookie again. What remains must be the original header
            // with no leftover separator, wherever the agent's cookie stood.
            request.setRequestCookie("qvCookie", "");
            EXPECT_EQ(TestRequestContext::valueOf(request.requestHeaders, "Cookie"), header);
        }
    }
}

// Removing a takes its $Path attribute along, but leaves the $Version prefix and the second a. A
// cookie added later goes behind all of them, and a request without a Cookie header gets one.
TEST_F(RequestContextTest, SetRequestCookieWithEmptyValueRemovesOnlyTheFirst) {
    context_.requestHeaders = {{"Cookie", "$Version=1; a=1; $Path=/; b=2; a=3"}};
    context_.setRequestCookie("a", "");
    EXPECT_EQ(TestRequestContext::valueOf(context_.requestHeaders, "Cookie"), "$Version=1; b=2; a=3");
    context_.setRequestCookie("c", "new");
    EXPECT_EQ(TestRequestContext::valueOf(context_.requestHeaders, "Cookie"), "$Version=1; b=2; a=3; c=new");

    TestRequestContext empty(&webserverLog_);
    empty.setRequestCookie("qvCookie", "v");
    EXPECT_EQ(TestRequestContext::valueOf(empty.requestHeaders, "Cookie"), "qvCookie=v");
}

// Empty pieces leave no trace in the text. Otherwise the order is fixed as path, domain, secure,
// extra, and the domain gets a leading dot.
TEST_F(RequestContextTest, ResponseCookieFromPiecesInBothForms) {
    context_.setResponseCookieFromPieces("name", "value", "", "", "", false);
    context_.setResponseCookieFromPieces("full", "value", "/p", "shop.zz", "extra", true);
    ASSERT_EQ(context_.setCookies.size(), 2u);
    EXPECT_EQ(context_.setCookies[0], "name=value");
    EXPECT_EQ(context_.setCookies[1], "full=value; Path=/p; Domain=.shop.zz; secure; extra");
}

TEST_F(RequestContextTest, UpstreamCookieOfTheSameNameSuppressesOurs) {
    // The whole name up to the "=" has to match: "ab=1" is no cookie a, and a header without "="
    // sets none.
    context_.responseHeaders = {{"set-cookie", "ab=1"}, {"Set-Cookie", "noequals"}};
    EXPECT_FALSE(context_.isResponseCookieSet("a"));
    context_.setResponseCookieFromPieces("a", "mine", "", "", "", false);
    EXPECT_EQ(context_.setCookies, std::vector<std::string>{"a=mine"});

    // Emptied so that the check below sees only what the second call does, which must be nothing,
    // because upstream already set a.
    context_.setCookies.clear();
    context_.responseHeaders = {{"Set-Cookie", "a=1; Path=/"}};
    EXPECT_TRUE(context_.isResponseCookieSet("a"));
    context_.setResponseCookieFromPieces("a", "mine", "", "", "", false);
    EXPECT_TRUE(context_.setCookies.empty());
    EXPECT_TRUE(agentLog_.contains(
        "Suppressing setResponseCookieFromPieces(\"a\"), same cookie already arrived from upstream"));
}

// Five calls each carry a CR, LF or NUL, in a header name, a header value or a cookie value. Each
// is dropped whole and logged once, and what was there before stays as it was.
TEST_F(RequestContextTest, HeaderBreaksAreRefusedAndOddDomainsDropped) {
    context_.requestHeaders = {{"Cookie", "a=1"}};
    context_.setRequestHeader("X-Test", "ok\r\nInjected: yes");
    context_.setResponseHeader(std::string("X-\nTest"), "v");
    context_.setResponseHeader("X-Nul", std::string("a\0b", 3));
    context_.setRequestCookie("a", "1\r\nSet-Cookie: evil=1");
    context_.setResponseCookieFromPieces("c", "v\n", "", "", "", false);
    EXPECT_EQ(context_.requestHeaders.size(), 1u);
    EXPECT_EQ(TestRequestContext::valueOf(context_.requestHeaders, "Cookie"), "a=1");
    EXPECT_TRUE(context_.responseHeaders.empty());
    EXPECT_TRUE(context_.setCookies.empty());
    EXPECT_EQ(agentLog_.count("refused: the name or value holds CR, LF or NUL"), 5u);

    // An unusual domain costs just the Domain attribute; the cookie itself is still set. Letters,
    // digits, dots and hyphens pass, as the next call shows.
    context_.setResponseCookieFromPieces("d", "v", "/", "evil.zz; HttpOnly", "", false);
    context_.setResponseCookieFromPieces("e", "v", "/", "shop-1.zz", "", false);
    EXPECT_EQ(context_.setCookies, (std::vector<std::string>{"d=v; Path=/", "e=v; Path=/; Domain=.shop-1.zz"}));
}

// Long texts are checked a word at a time: a break at any offset is found,
// and other low or high bytes are no break.
TEST_F(RequestContextTest, HeaderBreaksAreFoundAtEveryOffsetOfALongText) {
    // These bytes are near misses: 0x09 and 0x0b lie around LF, 0x0c and 0x0e around CR, and 0x8a
    // and 0x8d are LF and CR with the top bit set. The "~" also ends the last hex escape, which
    // would otherwise take in the letters that follow.
    const std::string plain = "\t\x0b\x0c\x0e\x1f \x7f\x80\xff\xfe\x8d\x8a~abcdefghijklmnop";
    context_.setResponseHeader("X-Plain", plain);
    EXPECT_EQ(TestRequestContext::valueOf(context_.responseHeaders, "X-Plain"), plain);
    std::size_t refused = 0;
    for (const char brk : {'\r', '\n', '\0'}) {
        for (std::size_t at = 0; at < plain.size(); ++at) {
            std::string text = plain;
            text[at] = brk;
            context_.setResponseHeader("X-Break", text);
            ++refused;
        }
    }
    EXPECT_EQ(TestRequestContext::valueOf(context_.responseHeaders, "X-Break"), "<absent>");
    // The text has 29 bytes, so three kinds of break give 87 refusals. Equal counts mean that none
    // was missed and that the plain text was not refused.
    EXPECT_EQ(agentLog_.count("refused: the name or value holds CR, LF or NUL"), refused);
}

TEST_F(RequestContextTest, ClientAddressComesFromTheFirstPresentHeaderAndIsKept) {
    // The list order of the names decides, not that of the headers. The empty and the absent name
    // are passed over, then the first address of X-Forwarded-For is taken without its quotes,
    // brackets and port.
    context_.requestHeaders = {{"X-Forwarded-For", "\"[2001:db8::1]:443\", 10.0.0.2"}, {"X-Real-IP", "10.9.9.9"}};
    const std::vector<std::string> names = {"", "X-Client", "x-forwarded-for", "X-Real-IP"};
    EXPECT_EQ(context_.getClientIpFromHeaders(names), "2001:db8::1");
    // With the headers gone the same answer must come from the stored address, and the context's
    // own client address is not asked for.
    context_.requestHeaders.clear();
    EXPECT_EQ(context_.getClientIpFromHeaders(names), "2001:db8::1");
    EXPECT_EQ(context_.clientIpCalls, 0);

    TestRequestContext unknown(&webserverLog_);
    unknown.requestHeaders = {{"Forwarded", "for=unknown"}};
    // "unknown" gives an empty result that is not kept. Once the header is gone the next call
    // falls back to the context's own address, and that one is kept: two calls ask for it once.
    EXPECT_EQ(unknown.getClientIpFromHeaders({"Forwarded"}), "");
    unknown.requestHeaders.clear();
    EXPECT_EQ(unknown.getClientIpFromHeaders({"Forwarded"}), "10.1.1.1");
    EXPECT_EQ(unknown.getClientIpFromHeaders({"Forwarded"}), "10.1.1.1");
    EXPECT_EQ(unknown.clientIpCalls, 1);
}

agent::configuration::UserAgentRule rule(const std::string& pattern, int kind, bool ignoreCase, bool disable,
                                         bool health) {
    agent::configuration::UserAgentRule r;
    r.pattern.set(pattern, kind, ignoreCase, util::UrlPattern::TARGET_URL);
    r.disableAllRUM = disable;
    r.healthcheck = health;
    return r;
}

// The second and the third rule both match "Mozilla/5.0", and the earlier one must win.
// disableAllRUM tells them apart, being false in the second and true in the third. Without a
// user-agent header no rule applies and the defaults stay.
TEST_F(RequestContextTest, FirstMatchingUserAgentRuleWins) {
    const std::vector<agent::configuration::UserAgentRule> rules = {
        rule("bot", util::UrlPattern::CONTAINS, false, true, false),
        rule("MOZILLA", util::UrlPattern::STARTS_WITH, true, false, true),
        rule("Mozilla", util::UrlPattern::STARTS_WITH, false, true, true),
    };
    context_.configureUserAgent(rules);
    EXPECT_TRUE(agentLog_.contains("TestRequest[/]: could not configure user agent; using default settings"));
    EXPECT_FALSE(context_.getUserAgentRule().healthcheck);

    context_.requestHeaders = {{"user-agent", "Mozilla/5.0"}};
    context_.configureUserAgent(rules);
    EXPECT_EQ(context_.getUserAgent(), "Mozilla/5.0");
    EXPECT_TRUE(context_.getUserAgentRule().healthcheck);
    EXPECT_FALSE(context_.getUserAgentRule().disableAllRUM);
    EXPECT_TRUE(agentLog_.contains("TestRequest[/] user-agent header was: Mozilla/5.0"));
}

TEST_F(RequestContextTest, LegacyNamesAndPageContext) {
    EXPECT_STREQ(context_.getSessionCookieName(), "qvCookie");
    EXPECT_STREQ(context_.getPageContextHeaderName(), "x-qvPC");
    // The switch changes the cookie names and the header names together, so the page context below
    // is looked up as qjpc and x-qjpc.
    context_.useLegacyCookieNames(true);
    const std::vector<std::string> legacy = {context_.getSessionCookieName(), context_.getPageContextCookieName(),
                                             context_.getLatencyCookieName(), context_.getRefererHeaderName(),
                                             context_.getPageContextHeaderName()};
    EXPECT_EQ(legacy, (std::vector<std::string>{"qjsession", "qjpc", "qjlatency", "x-qjreferer", "x-qjpc"}));

    std::string suffix = "unchanged";
    // Without a page context the call fails and leaves the output alone, unlike
    // getRequestCookie(), which clears it.
    EXPECT_FALSE(context_.getPageContextSuffix(suffix));
    EXPECT_EQ(suffix, "unchanged");
    context_.requestHeaders = {{"Cookie", "qjpc=12v34v5"}};
    EXPECT_EQ(context_.getPageContext(), "12v34v5");
    EXPECT_TRUE(context_.getPageContextSuffix(suffix));
    // The suffix is what follows the first "v", so later ones stay in it: "12v34v5" gives "34v5".
    EXPECT_EQ(suffix, "34v5");
    // The header takes precedence over the cookie that is still there. Its value has no "v", so
    // there is no suffix.
    context_.requestHeaders.emplace_back("X-QJPC", "header");
    EXPECT_EQ(context_.getPageContext(), "header");
    EXPECT_FALSE(context_.getPageContextSuffix(suffix));
}

}  // namespace

namespace {

// A "$" name after the bare b puts all the text up to and including it into the prefix, also the
// a=1 that was parsed earlier. That cookie must then leave the list, or it would be written twice.
TEST(CookieCollectionTest, PrefixAfterEarlierCookiesDoesNotDuplicateThem) {
    const std::string header = "a=1; b; $P=1; c=2";
    const CookieCollection collection = CookieCollection::parse(header);
    EXPECT_EQ(collection.getPrefix(), "a=1; b; $P=1");
    EXPECT_EQ(describe(collection), std::vector<std::string>{"c=2||"});
    EXPECT_EQ(collection.toHeaderValue(), header);
}

}  // namespace
