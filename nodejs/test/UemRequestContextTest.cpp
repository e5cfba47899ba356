// The Node request context without node: its URL and host from the request
// data, its header maps, cookies, body and text form.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Node/UemRequestContext.h"
#include "util/AddressSanitizer.h"

namespace {

using Node::StringMapI;
using Node::UemRequestContext;

// Builds request contexts from this fixed data and varying headers, then reads them back through
// lookups, changes and the text form. buildUrl comes first: it picks the host from the headers,
// joins it with scheme, path and query, and reports which header it used; the constructor then
// takes both results. The host entry here is a decoy that must not reach a URL. The last test
// looks at the storage blocks that the header maps share within a thread.
const StringMapI requestData = {{"scheme", {"http"}}, {"host", {"ignored"}}, {"url", {"index.html"}},
                                {"query", {"a=1"}},   {"method", {"GET"}},   {"clientIP", {"10.0.0.1"}}};

// No host headers are configured here, so the host comes from the Host header. buildUrl fills
// hostHeaderName, so it has to run before the constructor reads it.
UemRequestContext contextFor(const StringMapI& headers) {
    std::string hostHeaderName;
    const util::Url url =
        UemRequestContext::buildUrl(UemRequestContext::RequestData(requestData), headers, {}, hostHeaderName);
    return UemRequestContext(nullptr, url, "GET", "body", "10.0.0.1", hostHeaderName, headers, false, nullptr);
}

TEST(UemRequestContextTest, HostComesFromTheFirstConfiguredHeaderElseHost) {
    struct Case {
        StringMapI headers;
        std::string host;
        std::string headerName;
    };
    // Ports 80 and 443 are both dropped although the scheme is http; 8080 stays. Of "front-a,
    // front-b" the first entry counts, and an empty X-Front-Host passes the choice on to X-Other.
    // The reported name has the configured spelling, not the request's. Without headers the host
    // is empty and the name is still Host.
    const std::vector<Case> cases = {
        {{{"Host", {"web:80"}}}, "web", "Host"},
        {{{"host", {"web:443"}}}, "web", "Host"},
        {{{"host", {"web:8080"}}}, "web:8080", "Host"},
        {{{"host", {"web"}}, {"x-front-host", {"front-a, front-b"}}}, "front-a", "X-Front-Host"},
        {{{"host", {"web"}}, {"X-Front-Host", {""}}, {"X-Other", {"other:443"}}}, "other", "X-Other"},
        {{}, "", "Host"},
    };
    for (const Case& c : cases) {
        std::string headerName;
        util::Url url = UemRequestContext::buildUrl(UemRequestContext::RequestData(requestData), c.headers,
                                                    {"", "X-Front-Host", "X-Other"}, headerName);
        EXPECT_EQ(url.getHost(), c.host);
        EXPECT_EQ(headerName, c.headerName);
        EXPECT_EQ(url.toString(), "http://" + c.host + "/index.html?a=1");
    }
}

TEST(UemRequestContextTest, RequestDataTextsAreFoundInAnySpellingAmongOtherKeys) {
    struct Case {
        StringMapI data;
        std::vector<std::string> texts;  // clientIP, method, query, scheme, url
    };
    // Keys match in any case, and the first of several values counts, so POST wins over GET. A key
    // without values reads as empty, and near misses such as clientIPs, queryx or ur match
    // nothing.
    const std::vector<Case> cases = {
        {requestData, {"10.0.0.1", "GET", "a=1", "http", "index.html"}},
        {{{"CLIENTIP", {"::1"}}, {"Method", {"POST", "GET"}}, {"URL", {"/p"}}}, {"::1", "POST", "", "", "/p"}},
        {{{"a", {"x"}}, {"method", {}}, {"n", {"y"}}, {"scheme", {"https"}}, {"zz", {"z"}}}, {"", "", "", "https", ""}},
        {{{"clientIPs", {"x"}}, {"queryx", {"y"}}, {"ur", {"z"}}}, {"", "", "", "", ""}},
        {{}, {"", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        const UemRequestContext::RequestData data(c.data);
        // Each field is dereferenced even when its key is absent, so a missing text has to be an
        // empty string and never a null pointer.
        EXPECT_EQ((std::vector<std::string>{*data.clientIp, *data.method, *data.query, *data.scheme, *data.url}),
                  c.texts);
    }
}

TEST(UemRequestContextTest, HeaderMapsIgnoreCaseAndKeepValueOrder) {
    UemRequestContext context = contextFor({{"a", {"1", "2"}}, {"B", {"3"}}, {"empty", {}}});
    // The list has one pair per value, so "a" appears twice and the header without values not at
    // all.
    const UemRequestContext::HeaderList expected = {{"a", "1"}, {"a", "2"}, {"B", "3"}};
    EXPECT_EQ(context.getRequestHeaders(), expected);
    context.setRequestHeader("x-a", "1");
    std::string value;
    EXPECT_TRUE(context.getRequestHeader("X-A", value));
    EXPECT_EQ(value, "1");
    // Setting an existing header replaces its first value only: 1, 2 becomes 9, 2.
    context.setRequestHeader("A", "9");
    EXPECT_EQ(context.getRequestHeaderMap().at("a"), (std::vector<std::string>{"9", "2"}));
    // A header that exists without values has no first value to replace, so it stays empty and the
    // lookup still fails.
    context.setRequestHeader("EMPTY", "x");
    EXPECT_FALSE(context.getRequestHeader("empty", value));
    context.removeRequestHeader("b");
    EXPECT_EQ(context.getRequestHeaderMap().count("B"), 0u);

    context.setResponseHeaders({{"Content-Type", {"text/html"}}});
    context.removeResponseHeader("content-type");
    EXPECT_TRUE(context.getResponseHeader("content-type", value)) << "the application's headers stay";
    // Request and response headers are kept apart; a response header must not answer a request
    // lookup.
    EXPECT_FALSE(context.getRequestHeader("content-type", value));
}

// The sensor reaches the context through the base class, by C texts and by
// strings alike: both forms must find, set and refuse the same headers.
TEST(UemRequestContextTest, NamesByCTextAndByStringReachTheSameHeaders) {
    UemRequestContext context =
        contextFor({{"X-Kestrova-Long-Request-Header", {"first", "second"}}, {"x-\xc3\xa4", {"umlaut \xc3\xa4"}}});
    technology::ws::RequestContext& base = context;
    std::string byText;
    std::string byString;
    // The bytes c3 a4 and c3 84 are the UTF-8 forms of a small and a capital a umlaut. The names
    // cover hits in other spellings, a non-ASCII name and two misses.
    for (const char* name : {"x-kestrova-long-request-header", "X-KESTROVA-LONG-REQUEST-HEADER", "x-\xc3\xa4",
                             "X-\xc3\xa4", "x-\xc3\x84", "absent-header-with-a-long-name"}) {
        // Both outputs start from the same text, so they also compare equal after a miss and no
        // value from the previous name can hide a difference.
        byText = "unchanged";
        byString = "unchanged";
        EXPECT_EQ(base.getRequestHeader(name, byText), base.getRequestHeader(std::string(name), byString)) << name;
        EXPECT_EQ(byText, byString) << name;
    }
    EXPECT_FALSE(base.getRequestHeader("x-\xc3\x84", byText)) << "only ASCII letters fold";

    base.setResponseHeader("X-Kestrova-JS-Injection", "true");
    base.setResponseHeader(std::string("x-kestrova-js-injection"), "block");
    base.setResponseHeader("X-Broken\r\nName", "1");
    base.setRequestHeader("x-kestrova-long-request-header", "replaced");
    // Three calls leave one header: the second replaced the value of the first despite the other
    // spelling, and the name with a line break was refused.
    EXPECT_EQ(context.getChangedResponseHeaders(), (StringMapI{{"X-Kestrova-JS-Injection", {"block"}}}));
    EXPECT_EQ(context.getRequestHeaderMap().at("X-Kestrova-Long-Request-Header"),
              (std::vector<std::string>{"replaced", "second"}));

    // Upstream cookies are found among all values of the response's Set-Cookie headers.
    context.setResponseHeaders({{"Set-Cookie", {"other=1", "qvCookieLonger=2", "qvCookie=3; Path=/"}}});
    // The cookie is only in the third value, after one whose name starts with the same letters.
    // The whole name up to the equals sign must match, so qvCookieLong is not found in
    // qvCookieLonger=2.
    EXPECT_TRUE(base.isResponseCookieSet("qvCookie"));
    EXPECT_TRUE(base.isResponseCookieSet("other"));
    EXPECT_FALSE(base.isResponseCookieSet("qvCookieLong"));
    std::vector<std::string> seen;
    // The callback returns whether to go on. After the second value the size is 2, 2 < 2 is false,
    // and the third value is not visited.
    base.forEachResponseHeader("set-cookie", [&seen](const std::string& value) {
        seen.push_back(value);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"other=1", "qvCookieLonger=2"}));
}

TEST(UemRequestContextTest, SetCookiesOfOtherNamesAreKeptAndOneOfTheSameNameReplaced) {
    UemRequestContext context = contextFor({});
    context.addSetCookieHeader("qvCookie=1; Path=/");
    context.addSetCookieHeader("qvUseDebugAgent=true");
    context.addSetCookieHeader("qvCookie=2; Path=/");
    // The second qvCookie takes the place of the first instead of moving to the end, so the order
    // of the cookies stays.
    EXPECT_EQ(context.getChangedResponseHeaders().at("set-cookie"),
              (std::vector<std::string>{"qvCookie=2; Path=/", "qvUseDebugAgent=true"}));
}

TEST(UemRequestContextTest, BodyStatusAndTextForm) {
    UemRequestContext context = contextFor({{"host", {"web:80"}}});
    std::string body = "unchanged";
    // The limit is inclusive: the four bytes of the body fail at 3 and leave the output untouched,
    // and are copied at 4.
    EXPECT_EQ(context.getRequestBody(body, 3), UemRequestContext::BODY_TOO_LONG);
    EXPECT_EQ(body, "unchanged");
    EXPECT_EQ(context.getRequestBody(body, 4), UemRequestContext::BODY_COPIED);
    EXPECT_EQ(body, "body");
    // Stands for a status that has not been set yet.
    EXPECT_EQ(context.getResponseStatus(), -1);
    EXPECT_EQ(context.toString(), "NodeJsRequest[http://web/index.html?a=1|not injecting]");
    context.setInjecting(true);
    EXPECT_EQ(context.toString(), "NodeJsRequest[http://web/index.html?a=1|injecting]");
    EXPECT_EQ(context.getTechnologyName(), "nodejs");
    EXPECT_EQ(context.getClientIp(), "10.0.0.1");
}

TEST(UemRequestContextTest, HeaderMapsReuseDroppedMapsBlocksEmptyAndBounded) {
#ifdef KESTROVA_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer's build keeps no block";
#endif
    // Maps in use take whatever earlier tests left in the stock.
    std::vector<StringMapI> inUse(40);
    // The stock is bounded below 40 blocks, as a later check shows, so 40 filled maps are enough
    // to empty it. The counts that follow need this known start.
    for (StringMapI& map : inUse) map["k"].push_back("v");
    ASSERT_EQ(StringMapI::stockedBlocks(), 0u);
    {
        StringMapI first;
        first["Set-Cookie"].push_back("a=1");
        first["X-A-Header-Name-Longer-Than-Short"].push_back("a value longer than a short string");
    }
    // One block for the whole map, although it held two headers with long texts.
    ASSERT_EQ(StringMapI::stockedBlocks(), 1u);
    StringMapI second;
    second["b"].push_back("2");
    EXPECT_EQ(StringMapI::stockedBlocks(), 0u);
    // The map took over the dropped map's block, so nothing of the old headers may show through.
    EXPECT_EQ(second, (StringMapI{{"b", {"2"}}}));
    EXPECT_EQ(second.count("Set-Cookie"), 0u);
    inUse.clear();
    // Dropping 40 maps must not stock 40 blocks; those beyond the bound are not kept.
    EXPECT_LT(StringMapI::stockedBlocks(), 40u);
    // Maps of a thread that ends: its stock goes with it (the sanitizer
    // builds report a block left behind).
    std::thread([] {
        StringMapI map;
        map["k"].push_back("v");
    }).join();
}

}  // namespace
