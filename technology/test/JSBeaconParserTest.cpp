/*
 * Checks the beacon signal parser with a table of signals, each with the suffix, the parsed values
 * and the debug lines it must produce. Values are compared as one line of text, so a wrong field
 * shows up next to all the others. The same parser object serves many parses in a row, which also
 * shows that a parse leaves nothing behind for the next one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RecordingConditionalLog.h"
#include "uem/JSBeaconParser.h"

namespace {

using uem::JSBeaconParser;

// The results as one comparable text.
std::string results(const JSBeaconParser& parser) {
    // The (+) and (-) marks tell a value that was present but empty from one that was absent,
    // which the text alone could not show.
    return "svrid=" + std::to_string(parser.getServerId()) + " session=" + parser.getSessionCookie() +
           (parser.hasSessionCookie() ? "(+)" : "(-)") + " latency=" + parser.getLatencyCookie() +
           " referer=" + parser.getReferer() + " visit=" + parser.getVisitId() + " app=" + parser.getApp() +
           (parser.hasApp() ? "(+)" : "(-)");
}

// Has to build exactly the format of results(); a change to one needs the same change in the
// other.
std::string expected(std::int32_t serverId, const std::string& session, bool hasSession, const std::string& latency,
                     const std::string& referer, const std::string& visit, const std::string& app, bool hasApp) {
    return "svrid=" + std::to_string(serverId) + " session=" + session + (hasSession ? "(+)" : "(-)") +
           " latency=" + latency + " referer=" + referer + " visit=" + visit + " app=" + app + (hasApp ? "(+)" : "(-)");
}

TEST(JSBeaconParserTest, ReadsBothFormsOfTheSignal) {
    struct Case {
        std::string signal;
        std::string suffix;
        std::string results;
        std::vector<std::string> lines;  // debug lines written
    };
    // What a parse gives when it finds nothing usable: server id 0, empty texts and both presence
    // flags off.
    const std::string none = expected(0, "", false, "", "", "", "", false);
    // A signal with '&' and no ';' takes the split form, anything else the classic one. For "x"
    // with the suffix "$svrid=-5" the classic form reads "x$svrid=-5" and gives -5. In the split
    // form the first svrid wins: -2147483648 stays although svrid=3 follows. The id has to fit a
    // signed 32-bit number, so 2147483648 fails, leaves 0 and writes one line.
    const std::vector<Case> cases = {
        // The split form: only svrid and app; the suffix is not used.
        {"a=1&svrid=7&app=X1", "$svrid=9", expected(7, "", false, "", "", "", "X1", true), {}},
        {"qvCookie=abc&referer=x&visitID=V&app=%41+b", "", expected(0, "", false, "", "", "", "A b", true), {}},
        {"a=1&svrid=abc", "", none, {"JSBeaconParser::parseSplitSignal: Parsing serverId (abc) failed"}},
        {"svrid=-5&x", "", expected(-5, "", false, "", "", "", "", false), {}},
        {"svrid=2147483648&x", "", none, {"JSBeaconParser::parseSplitSignal: Parsing serverId (2147483648) failed"}},
        {"svrid=-2147483648&svrid=3", "", expected(-2147483647 - 1, "", false, "", "", "", "", false), {}},
        // The classic form, with the suffix appended.
        {"qvCookie=abc%7C1;referer=%2Fshop%2Fcart;visitID=V1;app=Y",
         "$svrid=12$x=1",
         expected(12, "abc|1", true, "", "/shop/cart", "V1", "Y", true),
         {}},
        {"qvCookie=null;qvLatC=123p45", "", expected(0, "", true, "123p45", "", "", "", false), {}},
        {"qvCookie=nullx", "", expected(0, "nullx", true, "", "", "", "", false), {}},
        {"a;svrid=5$svrid=abc",
         "",
         expected(0, "", false, "", "", "", "", false),
         {"JSBeaconParser::parseUrlParamString: Parsing serverId (abc) failed"}},
        {"x", "$svrid=2147483648", none, {"JSBeaconParser::parseUrlParamString: Parsing serverId (2147483648) failed"}},
        {"x", "$svrid=-5", expected(-5, "", false, "", "", "", "", false), {}},
        {"x", "$svrid= 5", none, {"JSBeaconParser::parseUrlParamString: Parsing serverId ( 5) failed"}},
        // Several dollar sections: the last convertible value wins.
        {"x$svrid=1$svrid=2",
         "$svrid=zz$other=1",
         expected(2, "", false, "", "", "", "", false),
         {"JSBeaconParser::parseUrlParamString: Parsing serverId (zz) failed"}},
        // Both ';' and '&': classic; '&' means nothing there.
        {"referer=/a?b=1&c=2;app=Z&svrid=4", "", expected(0, "", false, "", "/a?b=1&c=2", "", "Z&svrid=4", true), {}},
        // A later token of a kind overwrites; "app" alone carries nothing;
        // the fourth character of an app token is skipped unread.
        {"visitID=1;visitID=2;app;appXQ;Referer=no;qvcookie=no",
         "",
         expected(0, "", false, "", "", "2", "Q", true),
         {}},
        {"app", "", none, {}},
        {"", "", none, {}},
        {";;$$", "", none, {}},
    };
    // Shared by all cases on purpose: a value left over from one case would break the next.
    JSBeaconParser parser("qvCookie", "qvLatC");
    for (const Case& item : cases) {
        SCOPED_TRACE(item.signal + " | " + item.suffix);
        // A new log for each case, so the comparison below also proves that cases with no expected
        // lines write none.
        technologytest::RecordingConditionalLog log;
        parser.parse(&log, item.signal, item.suffix);
        EXPECT_EQ(results(parser), item.results);
        EXPECT_EQ(log.lines, item.lines);
        // Without a log the results are the same.
        parser.parse(nullptr, item.signal, item.suffix);
        EXPECT_EQ(results(parser), item.results);
    }
}

// Covers what the table cannot: other cookie names, the state before the first parse, and a second
// parse that finds less than the first.
TEST(JSBeaconParserTest, EachParseStartsFromNothingAndKeepsTheCookieNames) {
    // One name comes without and one with a trailing equals sign; both prefixes have to end in
    // exactly one.
    JSBeaconParser parser("qjsession", "qjlatency=");
    EXPECT_EQ(parser.getSessionCookiePrefix(), "qjsession=");
    EXPECT_EQ(parser.getLatencyCookiePrefix(), "qjlatency=");
    EXPECT_EQ(results(parser), expected(0, "", false, "", "", "", "", false));

    // qvCookie is an ordinary unknown token here, since this parser was given another session
    // cookie name; its value must not show up.
    parser.parse(nullptr, "qjsession=s1;qjlatency=7;qvCookie=other;referer=r", "$svrid=3");
    EXPECT_EQ(results(parser), expected(3, "s1", true, "7", "r", "", "", false));
    // The second parse of a request (query with the body) replaces the first.
    parser.parse(nullptr, "visitID=v", "");
    // The session, latency, referer and server id of the first parse are all gone, not merely
    // overwritten where the new signal has a value.
    EXPECT_EQ(results(parser), expected(0, "", false, "", "", "v", "", false));
    EXPECT_EQ(parser.getSessionCookiePrefix(), "qjsession=");
}

}  // namespace
