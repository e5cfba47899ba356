// Entity tags and conditional headers of injected pages, on an in-memory
// request context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRequestContext.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "uem/ETagModifier.h"

namespace {

using technologytest::TestRequestContext;
using HeaderList = technology::ws::RequestContext::HeaderList;

const char S[] = "-k1";
// Sun, 06 Nov 1994 08:49:37 GMT
const std::string seconds = "784111777";

// An absent header reads as <absent>, which lets the tables below demand that no header was added.
std::string header(const HeaderList& headers, const char* name) { return TestRequestContext::valueOf(headers, name); }

TEST(ETagModifierTest, SuffixAndDateOperations) {
    TestRequestContext request;
    const uem::ETagModifier modifier(request, S);
    const std::string quoted = "\"abc\"", weak = "W/\"abc\"", bare = "abc", empty;
    // The suffix goes inside the closing quote, so the result is still a well-formed tag, and the
    // weak prefix stays in front.
    EXPECT_EQ(modifier.addSuffix(&quoted), "\"abc-k1\"");
    EXPECT_EQ(modifier.addSuffix(&weak), "W/\"abc-k1\"");
    EXPECT_EQ(modifier.addSuffix(&bare), "abc-k1");
    // Empty and null differ: an empty tag counts as a bare one and gives only the suffix, while
    // null gives a quoted tag.
    EXPECT_EQ(modifier.addSuffix(&empty), "-k1");
    EXPECT_EQ(modifier.addSuffix(nullptr), "\"-k1\"");
    const std::string marked = "\"abc-k1\"", markedBare = "abc-k1";
    EXPECT_EQ(modifier.removeSuffix(&marked), quoted);
    EXPECT_EQ(modifier.removeSuffix(&markedBare), bare);
    // A tag without the suffix comes back unchanged, so removal can be applied to tags that were
    // never marked.
    EXPECT_EQ(modifier.removeSuffix(&quoted), quoted);
    EXPECT_EQ(modifier.removeSuffix(nullptr), "");

    struct DateCase {
        const char* text;
        std::string shifted;
        std::string created;
    };
    // All three HTTP date forms are read, and the shifted date is written in the first form. Text
    // that does not parse comes back as it was and yields no tag.
    const std::vector<DateCase> dates = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:36 GMT", "\"" + seconds + "-k1\""},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:36 GMT", "\"" + seconds + "-k1\""},
        {"Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:36 GMT", "\"" + seconds + "-k1\""},
        {"yesterday", "yesterday", ""},
        {"", "", ""},
        // The epoch itself counts as no date.
        {"Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 GMT", ""},
    };
    for (const DateCase& d : dates) {
        SCOPED_TRACE(d.text);
        const std::string text = d.text;
        // The shift is in microseconds: -1000000 turns 08:49:37 into 08:49:36. The tag is made
        // from the unshifted date and so holds 784111777.
        EXPECT_EQ(uem::ETagModifier::shiftDate(&text, -1000000), d.shifted);
        EXPECT_EQ(modifier.createETagFromDate(text), d.created);
    }
    EXPECT_EQ(uem::ETagModifier::shiftDate(nullptr, 1), "");
}

TEST(ETagModifierTest, ResponseValidatorsAreMarked) {
    struct Case {
        const char* name;
        HeaderList in;
        std::string etag;
        std::string lastModified;
    };
    // A tag of the response is marked and wins over one made from the date, as in the row with
    // both. The date is moved one second back whether or not there is a tag.
    const std::vector<Case> cases = {
        {"quoted tag", {{"ETag", "\"abc\""}}, "\"abc-k1\"", "<absent>"},
        {"weak tag", {{"ETag", "W/\"abc\""}}, "W/\"abc-k1\"", "<absent>"},
        {"date only",
         {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}},
         "\"" + seconds + "-k1\"",
         "Sun, 06 Nov 1994 08:49:36 GMT"},
        {"both",
         {{"ETag", "\"x\""}, {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}},
         "\"x-k1\"",
         "Sun, 06 Nov 1994 08:49:36 GMT"},
        // No empty ETag from a date that does not parse.
        {"unparsable date", {{"Last-Modified", "soon"}}, "<absent>", "soon"},
        {"neither", {}, "<absent>", "<absent>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRequestContext request;
        request.responseHeaders = c.in;
        uem::ETagModifier(request, S).modifyResponseHeaders();
        EXPECT_EQ(header(request.responseHeaders, "ETag"), c.etag);
        EXPECT_EQ(header(request.responseHeaders, "Last-Modified"), c.lastModified);
    }
}

TEST(ETagModifierTest, ConditionalRequestHeadersGoBackToTheApplicationsValues) {
    const std::string created = "\"" + seconds + "-k1\"";
    struct Case {
        const char* name;
        HeaderList in;
        HeaderList out;
    };
    // The reverse of the response side: the suffix is removed and the date moved one second
    // forward. A created tag is dropped when the date stands beside it, because 08:49:36 plus one
    // second is 784111777 again and the application never sent that tag. Alone it only loses its
    // suffix. Without a marked If-None-Match, that header and If-Modified-Since are both removed,
    // so the application sees no condition and answers in full. If-Match and its date stay
    // untouched when unmarked.
    const std::vector<Case> cases = {
        {"marked tag with the shifted date",
         {{"If-None-Match", "\"abc-k1\""}, {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}},
         {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}},
        {"created tag with its date",
         {{"If-None-Match", created}, {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}},
         {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}},
        {"created tag without a date", {{"If-None-Match", created}}, {{"If-None-Match", "\"" + seconds + "\""}}},
        {"unmarked tag", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, {}},
        {"date alone", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, {}},
        {"unmarked If-Match",
         {{"If-Match", "\"abc\""}, {"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}},
         {{"If-Match", "\"abc\""}, {"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}},
        {"marked If-Range", {{"If-Range", "\"abc-k1\""}}, {{"If-Range", "\"abc\""}}},
        {"If-Range date",
         {{"If-Range", "Sun, 06 Nov 1994 08:49:36 GMT"}},
         {{"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}}},
        {"other If-Range", {{"If-Range", "whatever"}}, {{"If-Range", "whatever"}}},
        {"list whose last entry is marked",
         {{"If-None-Match", "\"a-k1\", \"b-k1\""}},
         {{"If-None-Match", "\"a-k1\", \"b\""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRequestContext request;
        request.requestHeaders = c.in;
        uem::ETagModifier(request, S).rewriteConditionalRequestHeaders();
        // Compares the whole list, so a header left behind or added fails as well, not only a
        // wrong value.
        EXPECT_EQ(request.requestHeaders, c.out);
    }
    TestRequestContext request;
    request.requestHeaders = {{"If-None-Match", "\"abc-k1\""}};
    // With this flag set the headers have to stay as the client sent them, the marked tag
    // included.
    technology::ws::setDebugFlag(technology::ws::getWebserverDebugFlagTable(),
                                 "debugSuppressWebRequestHeaderModificationNative", true);
    uem::ETagModifier(request, S).rewriteConditionalRequestHeaders();
    // The table is shared by the whole process, so the flag has to be cleared again or later tests
    // would find the rewriting switched off.
    technology::ws::setDebugFlag(technology::ws::getWebserverDebugFlagTable(),
                                 "debugSuppressWebRequestHeaderModificationNative", false);
    EXPECT_EQ(request.requestHeaders, (HeaderList{{"If-None-Match", "\"abc-k1\""}}));
}

}  // namespace
