/*
 * Parses small JSON texts and checks what the configuration readers make of them, from single
 * members up to whole records. The lower tests check the member, word and address readers on their
 * own; the later ones fill a global record or the debug settings and compare the fields. The debug
 * settings take a longer way: JSON is read into one object, written as text, parsed into a second
 * object, and both are compared and asked about requests. One mode flag lives outside the records
 * and changes their defaults, so the fixture puts it back after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "JSONValue.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/configuration/GlobalUemConfiguration.h"
#include "agent/configuration/JsonMemberReaders.h"
#include "agent/configuration/UEMDebugSettings.h"

using namespace agent::configuration;

namespace {

// The caller owns the tree. Where a test writes parse(...).get() inside a call, the tree is gone
// at the end of that statement, so the record being filled must hold its own copies by then. A
// text that does not parse is reported here but does not stop the test, and the reader then gets a
// null object.
std::unique_ptr<JSONValue> parse(const std::string& text) {
    std::unique_ptr<JSONValue> value(JSON::parse(text.c_str()));
    EXPECT_NE(value, nullptr) << text;
    return value;
}

typedef std::vector<std::string> Strings;

class UemConfigurationModelTest : public ::testing::Test {
protected:
    // The test of the classic mode ends with the flag still on. Resetting it here instead of in
    // the test body also covers a test that is left early by a failed ASSERT.
    void TearDown() override { agent::setOrdwinModeFlag(false); }
};

}  // namespace

TEST_F(UemConfigurationModelTest, memberReadersTakeOnlyTheirOwnKindAndFallBackToDefaults) {
    const auto object = parse(R"({"s":"text","b":true,"bs":"true","n":-7,"big":8589934592,"f":false,)"
                              R"("list":["a",5,"b",null,"a"],"map":{"k":"v","n":3},"notList":"x"})");
    // The reader sets this on both outcomes: it turns true for "s" and must go back to false for
    // "n", whose value is a number.
    bool found = false;
    EXPECT_EQ(getJsonString(object.get(), "s", found), "text");
    EXPECT_TRUE(found);
    EXPECT_EQ(getJsonString(object.get(), "n", found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(getJsonStringOrEmpty(object.get(), "absent"), "");
    EXPECT_TRUE(getJsonBool(object.get(), false, "b"));
    // The same member is read with both defaults, because one check alone could not tell a
    // converted "true" from a returned default.
    EXPECT_TRUE(getJsonBool(object.get(), true, "bs")) << "the string \"true\" is no boolean";
    EXPECT_FALSE(getJsonBool(object.get(), false, "bs"));
    // The first name holds a string, so the second name is asked, and its false wins over the
    // default true. The default counts only when neither name holds a boolean.
    EXPECT_FALSE(getJsonBoolOrFallback(object.get(), true, "bs", "f"));
    EXPECT_TRUE(getJsonBoolOrFallback(object.get(), false, "b", "f"));
    EXPECT_TRUE(getJsonBoolOrFallback(object.get(), true, "absent", "alsoAbsent"));
    EXPECT_EQ(getJsonInt(object.get(), 9, "n"), -7);
    EXPECT_EQ(getJsonInt(object.get(), 9, "s"), 9);
    // 8589934592 is 2 to the power of 33, so a reader that went through 32 bits would lose it.
    EXPECT_EQ(getJsonInt64(object.get(), 0, "big"), 8589934592LL);
    EXPECT_EQ(getJsonInt64(object.get(), 4, "absent"), 4);

    // The value is set to true beforehand to show that a member of the wrong kind leaves it alone;
    // only a real boolean, as in "f", replaces it and sets found.
    JsonBoolMember member;
    member.value = true;
    readJsonBool(object.get(), "s", member);
    EXPECT_FALSE(member.found);
    EXPECT_TRUE(member.value);
    readJsonBool(object.get(), "f", member);
    EXPECT_TRUE(member.found);
    EXPECT_FALSE(member.value);

    // A list drops elements that are not strings (5 and null) and keeps order and duplicates. A
    // map behaves differently: it keeps the key of a non-string value and gives it an empty text,
    // so "n" is still counted below.
    EXPECT_EQ(getJsonStringList(object.get(), "list"), (Strings{"a", "b", "a"}));
    EXPECT_TRUE(getJsonStringList(object.get(), "notList").empty());
    const auto map = getJsonStringMap(object.get(), "map");
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("k"), "v");
    EXPECT_EQ(map.at("n"), "");
    EXPECT_TRUE(getJsonStringMap(object.get(), "list").empty());

    // A null object, or one that is not an object, reads as having no members.
    EXPECT_EQ(getJsonInt(nullptr, 3, "n"), 3);
    // The child "s" is a string value, so this asks a non-object for a member.
    EXPECT_TRUE(getJsonStringList(object->child("s"), "list").empty());
}

TEST_F(UemConfigurationModelTest, enumerationReadersKnowOnlyTheirExactWords) {
    struct Case {
        // The readers share one signature, which lets a single table drive them all. They return
        // plain numbers, and 0 is the answer for an unknown word.
        int (*reader)(const JSONValue*, const char*);
        const char* word;
        int expected;
    };
    // The words are compared exactly, not without regard to case: "equals" and "Equals" are two
    // accepted spellings of 4, while "EQUALS" gives 0. Different words may share a number, as
    // "Off" and "Manual" do. "DoNotInject" gives 0, so for that reader an unknown word and this
    // one look the same.
    const Case cases[] = {
        {getJsonMatchType, "equals", 4},
        {getJsonMatchType, "Equals", 4},
        {getJsonMatchType, "EQUALS", 0},
        {getJsonMatchType, "starts", 1},
        {getJsonMatchType, "Ends", 2},
        {getJsonMatchType, "contains", 3},
        {getJsonMatchType, "withinDomain", 5},
        {getJsonMatchType, "WithinDomain", 0},
        {getJsonInjectionMode, "Off", 1},
        {getJsonInjectionMode, "Manual", 1},
        {getJsonInjectionMode, "Automatic", 2},
        {getJsonInjectionMode, "automatic", 0},
        {getJsonInjectionBehaviorKind, "DoNotInject", 0},
        {getJsonInjectionBehaviorKind, "BeforeSpecificHtml", 2},
        {getJsonInjectionBehaviorKind, "AfterSpecificHtml", 3},
        {getJsonInjectionBehaviorKind, "DoNotInjectionOnThisAndSubsequent", 4},
        {getJsonVersionComparator, "GreaterEquals", 3},
        {getJsonVersionComparator, "LessEquals", 1},
        {getJsonInjectionStrategy, "dual", 2},
        {getJsonInjectionStrategy, "inline", 1},
        {getJsonDetectionTarget, "domain", 2},
        {getJsonDetectionTarget, "url", 1},
        {getJsonDetectionTarget, "URL", 0},
    };
    for (const Case& example : cases) {
        // The number member is 4 on purpose of the check below: it is also what "equals" yields,
        // so a reader that passed raw numbers through would be noticed.
        const auto object = parse(std::string("{\"m\":\"") + example.word + "\",\"n\":4}");
        EXPECT_EQ(example.reader(object.get(), "m"), example.expected) << example.word;
        EXPECT_EQ(example.reader(object.get(), "n"), 0) << "a number is no word";
        EXPECT_EQ(example.reader(object.get(), "absent"), 0);
    }
    // This one takes the word itself and not an object with a member name. "On" is refused
    // although "ON" is known.
    EXPECT_EQ(parseCaptureMode("ON"), 1);
    EXPECT_EQ(parseCaptureMode("on_if_wifi"), 2);
    EXPECT_EQ(parseCaptureMode("On"), 0);
    EXPECT_EQ(parseCaptureMode(""), 0);
}

TEST_F(UemConfigurationModelTest, sixteenByteAddressesDecodeOnlyFromStrictBase64) {
    // Sixteen bytes need 24 Base64 characters, the last two being "=". The refused members each
    // break one condition: the padding is missing, only four bytes are encoded, a character is
    // outside the alphabet, or the value is no string.
    const auto object = parse(R"({"v6":"AAECAwQFBgcICQoLDA0ODw==","unpadded":"AAECAwQFBgcICQoLDA0ODw",)"
                              R"("v4":"wKgAAQ==","bad":"AAECAwQFBgcICQoLDA0O!w==","number":5})");
    unsigned char address[16] = {0};
    ASSERT_TRUE(getJsonAddress16(object.get(), "v6", address));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(address[i], i);
    unsigned char untouched[16];
    for (const char* name : {"unpadded", "v4", "bad", "number", "absent"}) {
        // Refilled for each name, so that a write made by one refused member cannot be hidden by
        // the previous one. A failed read must leave the caller's buffer as it was.
        std::fill(untouched, untouched + 16, 0xaa);
        EXPECT_FALSE(getJsonAddress16(object.get(), name, untouched)) << name;
        EXPECT_EQ(untouched[0], 0xaa) << name;
    }
}

TEST_F(UemConfigurationModelTest, globalConfigurationDefaultsDependOnPresenceAndClassicMode) {
    GlobalUemConfiguration global;
    // The record is used again for all reads in this test. The stale value shows that a read
    // starts from the defaults and does not lay new members over old ones.
    global.beaconUrl = "stale";
    readGlobalUemConfiguration(global, parse("{}").get());
    EXPECT_EQ(global.beaconUrl, "");
    EXPECT_EQ(global.sessionStateFormat, SessionStateFormat::VERSION_1);
    EXPECT_TRUE(global.sessionStateContainsServerId);
    EXPECT_TRUE(global.detectApplicationsDespiteInactiveSensor);
    EXPECT_TRUE(global.sendJsAgentCompressed);

    // An object that is present but empty is not the same as a missing one:
    // detectApplicationsDespiteInactiveSensor changes from true to false by presence alone.
    readGlobalUemConfiguration(global, parse(R"({"globalUemConfiguration":{}})").get());
    EXPECT_EQ(global.sessionStateFormat, SessionStateFormat::VERSION_1);
    EXPECT_TRUE(global.sessionStateContainsServerId);
    EXPECT_FALSE(global.detectApplicationsDespiteInactiveSensor);

    readGlobalUemConfiguration(global, parse(R"({"globalUemConfiguration":{"sessionStateVersion":3}})").get());
    EXPECT_EQ(global.sessionStateFormat, SessionStateFormat::VERSION_3);
    // 4 is no known version, so the default format is taken: VERSION_1 here, but VERSION_2 for the
    // same text once the mode flag is on.
    readGlobalUemConfiguration(global, parse(R"({"globalUemConfiguration":{"sessionStateVersion":4}})").get());
    EXPECT_EQ(global.sessionStateFormat, SessionStateFormat::VERSION_1);

    // With the flag on, two more defaults of a present object change: the server id is no longer
    // contained, and applications are detected despite an inactive sensor.
    agent::setOrdwinModeFlag(true);
    readGlobalUemConfiguration(global, parse(R"({"globalUemConfiguration":{"sessionStateVersion":4}})").get());
    EXPECT_EQ(global.sessionStateFormat, SessionStateFormat::VERSION_2);
    EXPECT_FALSE(global.sessionStateContainsServerId);
    EXPECT_TRUE(global.detectApplicationsDespiteInactiveSensor);
    readGlobalUemConfiguration(global, parse(R"({"globalUemConfiguration":"not an object"})").get());
    EXPECT_EQ(global.sessionStateFormat, SessionStateFormat::VERSION_1) << "the record default, whatever the mode";
}

TEST_F(UemConfigurationModelTest, globalConfigurationReadsEveryMemberAndTheUserAgentRules) {
    GlobalUemConfiguration global;
    readGlobalUemConfiguration(global, parse(R"({"globalUemConfiguration":{
        "hostDetectionHeaders":["a",5,"b","a"], "clientIPDetectionHeaders":["X-Forwarded-For"],
        "captureAllHeaders":true, "captureAllRequestHeaders":false,
        "jsAgentUrl":"/js", "beaconUrl":"/rb", "beaconUrls":["/rb","/rb2"], "useNewVemorCookies":true,
        "sendJavaScriptAgentCompressed":false, "injectionPreventingRequestURISuffixes":[".css"],
        "captureBeaconCookies":["c"], "sessionStateContainsServerId":false,
        "userAgentRules":[
            {"pattern":"Mozilla/Bot","match":"contains","disableAllRUM":true},
            7,
            {"pattern":"Probe","matchCaseSensitive":true,"healthcheck":true,"ignoreRestrictions":true}]}})")
                                           .get());
    EXPECT_EQ(global.hostDetectionHeaders, (Strings{"a", "b", "a"}));
    EXPECT_EQ(global.clientIpDetectionHeaders, (Strings{"X-Forwarded-For"}));
    // The text sets captureAllHeaders to true and captureAllRequestHeaders to false. The general
    // member switches on both directions, and the specific false does not take it back.
    EXPECT_TRUE(global.captureAllRequestHeaders);
    EXPECT_TRUE(global.captureAllResponseHeaders);
    EXPECT_EQ(global.jsAgentUrl, "/js");
    EXPECT_EQ(global.beaconUrl, "/rb");
    EXPECT_EQ(global.beaconUrls, (Strings{"/rb", "/rb2"}));
    EXPECT_TRUE(global.useNewCookies);
    EXPECT_FALSE(global.sendJsAgentCompressed);
    EXPECT_EQ(global.injectionPreventingRequestUriSuffixes, (Strings{".css"}));
    EXPECT_EQ(global.captureBeaconCookies, (Strings{"c"}));
    EXPECT_FALSE(global.sessionStateContainsServerId);

    // The 7 between the two objects is skipped, so the second object has index 1. The size is
    // asserted because the lines below index into the list.
    ASSERT_EQ(global.userAgentRules.size(), 2u);
    const UserAgentRule& bot = global.userAgentRules[0];
    // A rule ignores case unless matchCaseSensitive is true, and its pattern is then stored in
    // lower case. The second rule is case-sensitive and keeps "Probe" as written.
    EXPECT_EQ(bot.pattern.getPattern(), "mozilla/bot");
    EXPECT_EQ(bot.pattern.getKind(), util::UrlPattern::CONTAINS);
    EXPECT_TRUE(bot.pattern.isIgnoreCase());
    EXPECT_TRUE(bot.pattern.matches("x MOZILLA/BOT y"));
    EXPECT_TRUE(bot.disableAllRUM);
    EXPECT_FALSE(bot.healthcheck);
    const UserAgentRule& probe = global.userAgentRules[1];
    EXPECT_EQ(probe.pattern.getPattern(), "Probe");
    EXPECT_EQ(probe.pattern.getKind(), 0) << "a rule without a match type is kept";
    EXPECT_FALSE(probe.pattern.isIgnoreCase());
    EXPECT_TRUE(probe.healthcheck);
    EXPECT_TRUE(probe.ignoreRestrictions);
}

TEST_F(UemConfigurationModelTest, debugSettingsReadFromJsonAndSurviveTheirTextForm) {
    UEMDebugSettings settings;
    settings.readJson(parse(R"({"uemDebuggingState":{"clientIpFilter":["1.2.3.4","5.6.7.8"],)"
                            R"("debugJavaScriptAgentConsole":true,"debugAgent":true,"debugJavaScriptAgent":"yes"}})")
                          .get());
    // "yes" is a string and no boolean, so the flag stays off and is also absent from the text
    // below.
    EXPECT_FALSE(settings.isDebugJsAgent());
    const std::string text = settings.toString();
    // Each entry starts with a bar, and only filters and flags that are set are written. The names
    // differ from those in the JSON: debugAgent becomes isDebugWebServerAgent.
    EXPECT_EQ(text, "|clientIpFilter=1.2.3.4,5.6.7.8|isDebugJavaScriptAgentConsole=true|isDebugWebServerAgent=true");
    UEMDebugSettings copy;
    copy.parse(text);
    EXPECT_EQ(copy, settings);

    UEMDebugSettings all;
    all.parse(
        "|sessionIdFilter=s1,s2|isDebugJavaScriptAgent=true|isDebugJavaScriptAgentConsole=true"
        "|isDebugJavaScriptAgentPostback=true|isDebugPageEnabledOnBeaconURI=true|isDebugWebServerAgent=true"
        "|isDebugSendEmptyJavaScriptAgent=true|sessionIdFilter=s3");
    // A filter name that occurs twice adds to the list: s1,s2 from the first entry, then s3 from
    // the last one.
    EXPECT_EQ(all.getSessionIdFilter(), (Strings{"s1", "s2", "s3"}));
    EXPECT_TRUE(all.isDebugJsAgent() && all.isDebugJsAgentConsole() && all.isDebugJsAgentPostback() &&
                all.isDebugPageEnabledOnBeaconUri() && all.isDebugWebServerAgent() && all.isDebugSendEmptyJsAgent());
    UEMDebugSettings again;
    again.parse(all.toString());
    EXPECT_EQ(again, all);

    // An entry counts only with a known name and exactly the value "true". In "true=x" the second
    // equals sign spoils the whole entry, so the flag is not set from its first part.
    for (const char* malformed : {"isDebugJavaScriptAgent=yes", "|isDebugJavaScriptAgent=true=x",
                                  "|isDebugJavaScriptAgent=", "|=true", "|unknown=true", ""}) {
        UEMDebugSettings parsed;
        parsed.parse(malformed);
        EXPECT_EQ(parsed, UEMDebugSettings()) << malformed;
        EXPECT_EQ(parsed.toString(), "") << malformed;
    }

    settings.readJson(parse(R"({"uemDebuggingState":5})").get());
    EXPECT_EQ(settings, UEMDebugSettings()) << "a missing state clears what was read before";
}

// Worker processes read the filter from its text form: every element the
// server can send must come back as itself, and a filter the agent could not
// take must not widen to every request.
TEST_F(UemConfigurationModelTest, debugFilterElementsSurviveTheTextFormExactly) {
    // The elements are chosen to collide with the text form: commas, bars, equals signs and
    // percent signs have to come back as data. "%41", for example, must not return as "A". The
    // element with a zero byte is built with its length of 10, since a plain C string would end
    // after "nul".
    const struct {
        const char* json;
        Strings clientIps;
        Strings sessionIds;
    } rows[] = {
        {R"({"clientIpFilter":[""]})", {""}, {}},
        {R"({"sessionIdFilter":["abc="]})", {}, {"abc="}},
        {R"({"clientIpFilter":["a|b"]})", {"a|b"}, {}},
        {R"({"clientIpFilter":["", ""],"sessionIdFilter":[",", "a,b", "|x=1|", "%", "%41", "100%"]})",
         {"", ""},
         {",", "a,b", "|x=1|", "%", "%41", "100%"}},
        {R"({"sessionIdFilter":["nul\u0000inside", "isDebugJavaScriptAgent=true"]})",
         {},
         {std::string("nul\0inside", 10), "isDebugJavaScriptAgent=true"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        UEMDebugSettings settings;
        settings.readJson(parse(std::string(R"({"uemDebuggingState":)") + row.json + "}").get());
        // Checked before the text form is involved, so that a failure further down points to
        // writing or parsing and not to the JSON reader.
        ASSERT_EQ(settings.getClientIpFilter(), row.clientIps);
        ASSERT_EQ(settings.getSessionIdFilter(), row.sessionIds);
        const std::string text = settings.toString();
        EXPECT_EQ(text.find('\0'), std::string::npos) << "a zero byte would end the text in the buffer";
        UEMDebugSettings child;
        child.parse(text);
        EXPECT_EQ(child, settings) << text;
        // One session id reads "isDebugJavaScriptAgent=true". It must stay a filter element and
        // not switch on the flag of that name.
        EXPECT_FALSE(child.isDebugJsAgent()) << text;
        for (const std::string& address : row.clientIps) EXPECT_TRUE(child.matchesRequest(address, "none"));
        for (const std::string& session : row.sessionIds) EXPECT_TRUE(child.matchesRequest("192.0.2.1", session));
        // Neither value occurs in any row, so a match would mean that the filter was lost on the
        // way and every request let through.
        EXPECT_FALSE(child.matchesRequest("192.0.2.1", "none")) << text;
    }
    UEMDebugSettings plain;
    plain.readJson(parse(R"({"uemDebuggingState":{"clientIpFilter":["1.2.3.4","::1"]}})").get());
    EXPECT_EQ(plain.toString(), "|clientIpFilter=1.2.3.4,::1") << "ordinary elements are written as they are";
}

TEST_F(UemConfigurationModelTest, aDebugFilterWhoseElementsWereAllRefusedMatchesNothing) {
    // A filter that was given but has no usable element differs from no filter, although both
    // lists are empty in either case. The text form has to carry that difference, or the parsed
    // child would match every request.
    for (const char* json : {R"({"clientIpFilter":[5, null, {}]})", R"({"sessionIdFilter":"s1"})",
                             R"({"clientIpFilter":[], "sessionIdFilter":[true]})"}) {
        SCOPED_TRACE(json);
        UEMDebugSettings settings;
        settings.readJson(parse(std::string(R"({"uemDebuggingState":)") + json + "}").get());
        EXPECT_TRUE(settings.getClientIpFilter().empty() && settings.getSessionIdFilter().empty());
        EXPECT_FALSE(settings.matchesRequest("", ""));
        EXPECT_FALSE(settings.matchesRequest("1.2.3.4", "s1"));
        UEMDebugSettings child;
        child.parse(settings.toString());
        EXPECT_EQ(child, settings);
        EXPECT_FALSE(child.matchesRequest("", ""));
    }
    UEMDebugSettings partly;
    // One usable element is enough for a working filter. The 7 is dropped and not turned into the
    // text "7".
    partly.readJson(parse(R"({"uemDebuggingState":{"clientIpFilter":[7, "1.2.3.4"]}})").get());
    EXPECT_TRUE(partly.matchesRequest("1.2.3.4", ""));
    EXPECT_FALSE(partly.matchesRequest("7", ""));

    UEMDebugSettings empty;
    // An empty array and a null member both count as no filter, whereas a null inside an array, as
    // above, is a refused element.
    empty.readJson(parse(R"({"uemDebuggingState":{"clientIpFilter":[], "sessionIdFilter":null}})").get());
    EXPECT_TRUE(empty.matchesRequest("1.2.3.4", "s1")) << "no filter at all still lets every request through";

    // A text that holds an element the writer would never write (a broken
    // escape, a bare '=') refuses that element instead of dropping the filter.
    for (const char* text :
         {"|clientIpFilter=%4", "|clientIpFilter=%zz", "|sessionIdFilter=a=b", "|clientIpFilter=%"}) {
        UEMDebugSettings parsed;
        parsed.parse(text);
        EXPECT_FALSE(parsed.matchesRequest("", "")) << text;
        // The session id here is the very text "a=b" from one of the rows, so this also shows that
        // the element was not taken literally.
        EXPECT_FALSE(parsed.matchesRequest("a", "a=b")) << text;
    }
}

TEST_F(UemConfigurationModelTest, debugFilterAndBrowserAgentOptions) {
    UEMDebugSettings settings;
    EXPECT_TRUE(settings.matchesRequest("9.9.9.9", ""));
    settings.parse("|sessionIdFilter=s1");
    EXPECT_TRUE(settings.matchesRequest("9.9.9.9", "s1"));
    EXPECT_FALSE(settings.matchesRequest("9.9.9.9", "s2"));
    settings.parse("|clientIpFilter=1.2.3.4|sessionIdFilter=s1");
    // With both filters set, one match is enough: the address fits although the session id does
    // not.
    EXPECT_TRUE(settings.matchesRequest("1.2.3.4", "other"));
    // Elements are compared whole and with case. The address begins with the filter's text but is
    // longer, and "S1" is not "s1".
    EXPECT_FALSE(settings.matchesRequest("1.2.3.40", "S1"));

    // The two options are joined with "; ". The flag for an empty agent in the last row suppresses
    // both of them.
    const std::pair<const char*, const char*> options[] = {
        {"", ""},
        {"|isDebugJavaScriptAgentConsole=true", "qv_dbg_console=true"},
        {"|isDebugJavaScriptAgentPostback=true", "qv_dbg_post_url=QVMON"},
        {"|isDebugJavaScriptAgentConsole=true|isDebugJavaScriptAgentPostback=true",
         "qv_dbg_console=true; qv_dbg_post_url=QVMON"},
        {"|isDebugJavaScriptAgentConsole=true|isDebugJavaScriptAgentPostback=true"
         "|isDebugSendEmptyJavaScriptAgent=true",
         ""},
    };
    for (const auto& example : options) {
        // The same object is parsed again for each row, so parse must clear the earlier flags.
        // Otherwise the console option of the second row would show up in the third.
        settings.parse(example.first);
        EXPECT_EQ(settings.getJsAgentDebugOptions(), example.second) << example.first;
    }
}
