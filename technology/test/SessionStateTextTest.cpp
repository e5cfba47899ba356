/*
 * Checks session state texts by value: a text goes through a parser into a SessionStateFields
 * object, and the fields, or the text written from them, are compared with literals. Tables of
 * rows cover version 3, version 2 and the mobile ADK cookie, and a row that names a log line must
 * find it in the log recorded for that row. Other tests start from fields set by hand or at random
 * and compare the written text with literals, with the base64 program or with the state read back.
 * Table rows share no state, because log and fields are made anew for each one.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RecordingConditionalLog.h"
#include "agent/configuration/SessionStateFormat.h"
#include "testsupport/ChildProcess.h"
#include "uem/SessionStateFields.h"
#include "uem/SessionStateText.h"

namespace {

using agent::configuration::SessionStateFormat;
using technologytest::RecordingConditionalLog;
using uem::SessionStateFields;

// The fields that the version 2 texts carry, in one line.
std::string describe(const SessionStateFields& state) {
    // The id comes from getSessionIdText(), so a mobile pair shows as one text such as "42_-7".
    // The mobile name is added only when it is set, which is why some expected lines end in
    // "apps=".
    std::string text = "srv=" + std::to_string(state.serverId) + " id=" + state.getSessionIdText() + " apps=";
    for (const auto& entry : state.appStates) text += entry.name + ":" + std::to_string(entry.state) + ",";
    if (!state.mobileAppName.empty()) text += " mobileApp=" + state.mobileAppName;
    return text;
}

TEST(SessionStateTextTest, VersionThreeTextsReadBackAsTheirCanonicalForm) {
    // An empty `line` means that no log line is looked for, not that the log has to be empty.
    struct Case {
        std::string text;
        std::string written;
        std::string line;
    };
    // A refused value costs its own parameter, and the text written still starts with "=3=". A raw
    // "+" decodes to a blank and "%2B" to "+"; neither is allowed in a session id, so both rows
    // lose it. 2147483648 is one more than a signed 32-bit number holds. Of a repeated "sn" the
    // last value counts, while repeated "app:" entries are both kept. The unknown key "foo" is
    // carried through, but "x!y" is not. The writer has its own order, so "sn" moves ahead of
    // "mvisitor".
    const std::vector<Case> cases = {
        {"=3=", "=3=", ""},
        {"=3=sn", "=3=", ""},
        {"=3=sn=a.b%3A1", "=3=sn=a.b%3A1", ""},
        {"=3=sn=a+b", "=3=", "Malformed session state: session id 'a b' invalid"},
        {"=3=sn=a%2Bb", "=3=", "Malformed session state: session id 'a+b' invalid"},
        {"=3=perc=12x", "=3=", ""},
        {"=3=perc=30000", "=3=perc=30000", ""},
        {"=3=srv=12x", "=3=", "Ignoring unparsable srv param in v3 session state: 12x"},
        {"=3=srv=-5", "=3=srv=-5", ""},
        {"=3=srv=2147483648", "=3=", "Ignoring unparsable srv param in v3 session state: 2147483648"},
        {"=3=ol=0", "=3=ol=0", ""},
        {"=3=ol=7", "=3=ol=1", ""},
        {"=3=ol=", "=3=ol=1", ""},
        {"=3=app:A=1=app:A=0", "=3=app:A=1=app:A=0", ""},
        {"=3=app:A=12", "=3=", "Ignoring unparsable app stat ein v3 session state: 12"},
        {"=3=app:=2", "=3=app:=2", ""},
        {"=3=app:A=9", "=3=", "Session state: Ignoring invalid app state: A"},
        {"=3=foo=bar=x!y=z", "=3=foo=bar", ""},
        {"=3=sn=X=srv=1=sn=Y", "=3=srv=1=sn=Y", ""},
        {"=3=mvisitor=12=msn=-3=sn=S", "=3=sn=S=mvisitor=12=msn=-3", ""},
        {"=3=mvisitor=1a", "=3=", "Ignoring malformed mvisitor param in v3 session state: 1a"},
        {"=3=msn=1_", "=3=", "Ignoring malformed msn param in v3 session state: 1_"},
        // Client-made numbers are bounded to 0..100000.
        {"=3=perc=100001=mul=-1", "=3=", ""},
        {"=3=perc=100000=mul=4", "=3=perc=100000=mul=4", ""},
    };
    for (const Case& c : cases) {
        RecordingConditionalLog log;
        // The second argument lets the server id be written. The third is on wherever this file
        // reads or writes version 3 fields in earnest, and off for the older formats.
        SessionStateFields state(&log, true, true);
        uem::parseSessionState(state, c.text);
        EXPECT_EQ(state.toV3Text(), c.written) << c.text;
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line)) << c.text << "\n" << log.text();
        }
    }
}

TEST(SessionStateTextTest, VersionThreeWriterAndTheFieldsItCarries) {
    SessionStateFields state(nullptr, true, true);
    state.serverId = 7;
    state.sessionId = "ABC12";
    state.overloadVerdict = SessionStateFields::PASSED;
    state.setMultiplicity(3);
    state.setAppState("my app", 1);
    // The order is the writer's, not that of the assignments above, and the blank in the name
    // becomes "+". PASSED is written as "ol=0", so a zero verdict still appears in the text.
    EXPECT_EQ(state.toV3Text(), "=3=srv=7=sn=ABC12=ol=0=mul=3=app:my+app=1");

    // Without the server-id switch the id is never written, but it is read.
    SessionStateFields plain(nullptr, false, true);
    plain.serverId = 7;
    EXPECT_EQ(plain.toV3Text(), "=3=");
    plain.parseV3("=3=srv=9");
    EXPECT_EQ(plain.serverId, 9);

    // Both a session id and a mobile pair: both are written, the pair is the id text.
    SessionStateFields both(nullptr, false, true);
    both.parseV3("=3=sn=S=mvisitor=1=msn=2");
    EXPECT_EQ(both.getSessionIdText(), "1_2");
    EXPECT_EQ(both.getAppState("A"), SessionStateFields::UNDECIDED);
    // Parsing appends both entries under the one name. getAppState() answers from the first, hence
    // 1 and not 0, while the size counts both.
    both.parseV3("=3=app:A=1=app:A=0");
    EXPECT_EQ(both.getAppState("A"), 1);
    EXPECT_EQ(both.appStates.size(), 2u);
}

TEST(SessionStateTextTest, VersionTwoTextsAndTheirRefusals) {
    struct Case {
        std::string text;
        std::string state;
        std::string line;
    };
    // This is what describe() prints for the fields set before parsing. A row that expects it
    // asserts that the text was refused as a whole and changed none of them.
    const std::string old = "srv=0 id=OLD apps= mobileApp=Kept";
    // An id of 32 characters is still accepted; the row that adds "B" makes 33 and is refused.
    const std::string thirtyTwo(32, 'A');
    // After the id, a list without a further "|" is read as Base64: "c2hvcHwx" is "shop|1", while
    // "!!!" fails to decode and leaves only the id. A list that breaks off keeps the entries read
    // so far, and so does "1x", which ends the reading before blog. State 7 drops just shop, and
    // blog is still read. "ab_cd" has the underscore of a mobile pair but no numbers, so the old
    // id is cleared and nothing replaces it. "$" counts as the server id separator only ahead of
    // the first "|".
    const std::vector<Case> cases = {
        {"ABC|shop|1", "srv=0 id=ABC apps=shop:1, mobileApp=Kept", ""},
        {"ABC|c2hvcHwx", "srv=0 id=ABC apps=shop:1, mobileApp=Kept", ""},
        {"ABC|c2hvcHwxfGJsb2d8MA", "srv=0 id=ABC apps=shop:1,blog:0, mobileApp=Kept", ""},
        {"12$ABC", "srv=12 id=ABC apps= mobileApp=Kept", ""},
        {"x$ABC", "srv=0 id=ABC apps= mobileApp=Kept", ""},
        {"ABC|x$1", old, "Malformed state cookie, wrong order of separators: ABC|x$1"},
        {thirtyTwo, "srv=0 id=" + thirtyTwo + " apps= mobileApp=Kept", ""},
        {thirtyTwo + "B|shop|1", old, "is too big; ignoring it"},
        {"ABC|shop|1|blog", "srv=0 id=ABC apps=shop:1, mobileApp=Kept",
         "Malformed state cookie (unterminated app name): ABC|shop|1|blog"},
        {"ABC|shop|1|blog|", "srv=0 id=ABC apps=shop:1, mobileApp=Kept",
         "Malformed state cookie (truncated before app state): ABC|shop|1|blog|"},
        {"ABC|shop|1x|blog|0", "srv=0 id=ABC apps=shop:1, mobileApp=Kept",
         "Malformed state cookie (name separator missing): ABC|shop|1x|blog|0"},
        {"ABC|shop|7|blog|0", "srv=0 id=ABC apps=blog:0, mobileApp=Kept", "Ignoring invalid app state: shop"},
        {"ABC|!!!", "srv=0 id=ABC apps= mobileApp=Kept", "Deobfuscating applications list failed with"},
        {"123_456|shop|1", "srv=0 id=123_456 apps=shop:1, mobileApp=Kept", ""},
        {"ab_cd", "srv=0 id= apps= mobileApp=Kept", ""},
        {"", "srv=0 id= apps= mobileApp=Kept", ""},
        {std::string("AB\nC\x80"), old,
         "Malformed state cookie (contains unexpected characters): 41 42 0A 43 FFFFFF80 "},
        {"=3", old, "Unrecognized session state format: =3"},
        {"=4=x", old, "Unrecognized session state format: =4=x"},
        {"=", old, "Unrecognized session state format: ="},
        {std::string(2049, 'A'), old, "too long"},
    };
    for (const Case& c : cases) {
        RecordingConditionalLog log;
        SessionStateFields state(&log, true, false);
        // Both fields are filled first so that a row can tell "left alone" from "cleared". The
        // mobile name survives even the accepted texts, since version 2 does not carry it.
        state.sessionId = "OLD";
        state.mobileAppName = "Kept";
        uem::parseSessionState(state, c.text);
        EXPECT_EQ(describe(state), c.state) << c.text;
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line)) << c.text << "\n" << log.text();
        }
    }
}

TEST(SessionStateTextTest, WrittenFormsAndTheCharacterCheck) {
    RecordingConditionalLog log;
    SessionStateFields state(&log, true, false);
    state.sessionId = "ABC";
    state.setAppState("shop", 1);
    state.setAppState("blog", 0);
    // Version 1 and 2 differ only in the list: the same "shop|1|blog|0" is plain in one and
    // unpadded Base64 in the other.
    EXPECT_EQ(uem::sessionStateText(state, SessionStateFormat::VERSION_1), "ABC|shop|1|blog|0");
    EXPECT_EQ(uem::sessionStateText(state, SessionStateFormat::VERSION_2), "ABC|c2hvcHwxfGJsb2d8MA");
    // For the two older formats the cookie holds the id without the application list; for version
    // 3 it is the full text.
    EXPECT_EQ(uem::sessionCookieText(state, SessionStateFormat::VERSION_1), "ABC");
    EXPECT_EQ(uem::sessionCookieText(state, SessionStateFormat::VERSION_2), "ABC");
    EXPECT_EQ(uem::sessionCookieText(state, SessionStateFormat::VERSION_3), state.toV3Text());
    // A format number outside the three known ones gives an empty text.
    EXPECT_EQ(uem::sessionStateText(state, 7), "");
    state.serverId = 7;
    EXPECT_EQ(uem::sessionStateText(state, SessionStateFormat::VERSION_1), "7$ABC|shop|1|blog|0");

    // "*" survives the form encoding and the check, so such a name keeps its state.
    state.setAppState("a*b", 2);
    EXPECT_EQ(uem::sessionStateText(state, SessionStateFormat::VERSION_1), "7$ABC|shop|1|blog|0|a*b|2");
    // One unexpected character empties the whole text; it is not cut out or escaped. The same
    // holds for the two bytes above 0x7F further down.
    EXPECT_EQ(uem::sanitizeSessionStateText(state, "ABC;x"), "");
    EXPECT_TRUE(log.contains("Discarding session state with unexpected characters: ABC;x")) << log.text();
    EXPECT_EQ(uem::sanitizeSessionStateText(state, "ABC\xC3\xA4"), "");

    // The number is taken only from a "$" ahead of the first "|", so "ABC|7$x" gives 0. A prefix
    // that is not a number gives 0 too, which makes it look the same as no prefix.
    EXPECT_EQ(uem::serverIdFromSessionCookie("7$ABC|shop|1"), 7);
    EXPECT_EQ(uem::serverIdFromSessionCookie("ABC|7$x"), 0);
    EXPECT_EQ(uem::serverIdFromSessionCookie("ABC"), 0);
    EXPECT_EQ(uem::serverIdFromSessionCookie("x$ABC"), 0);
}

TEST(SessionStateTextTest, Base64ListsAgreeWithTheBase64Program) {
    SessionStateFields state(nullptr, false, false);
    state.sessionId = "S";
    const std::vector<std::string> names = {"shop", "my app", "a|b", "\xC3\xA4-x", "ab", "abc"};
    // Each round adds one more name, so the list takes several lengths and the last Base64 group
    // is not always full.
    for (std::size_t count = 1; count <= names.size(); ++count) {
        state.appStates.clear();
        std::string plain;
        for (std::size_t i = 0; i < count; ++i) state.setAppState(names[i], static_cast<std::int32_t>(i % 3));
        const std::string plainText = uem::toV2Text(state, false);
        // substr(2) takes off "S|", which relies on the one-letter id and on the server id switch
        // being off. The list is written without padding, but the program expects groups of four:
        // 13 bytes such as "shop|1|blog|0" give 18 characters and need two "=".
        std::string list = uem::toV2Text(state, true).substr(2);
        while (list.size() % 4 != 0) list += '=';
        const testsupport::ChildResult decoded = testsupport::runShell("printf '%s' '" + list + "' | base64 -d");
        EXPECT_EQ(decoded.output, plainText.substr(2)) << list;
    }
}

// Random states survive their own text in every format.
TEST(SessionStateTextTest, ParsingTheWrittenTextGivesTheSameState) {
    // The fixed seed makes each run draw the same states, so a failure can be repeated.
    std::mt19937 random(20261214);
    // The bound must be above zero, because it is the divisor; results run from 0 to bound - 1.
    auto pick = [&random](int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); };
    // The underscore is left out here and added for version 3 only, since in the older formats it
    // marks a mobile pair and such an id would not read back as a session id.
    const std::string idCharacters = "ABCXYZabcz0189-.:";
    auto text = [&](const std::string& alphabet, int maxLength) {
        std::string out;
        for (int i = pick(maxLength + 1); i > 0; --i) out += alphabet[pick(static_cast<int>(alphabet.size()))];
        return out;
    };
    for (int format = SessionStateFormat::VERSION_1; format <= SessionStateFormat::VERSION_3; ++format) {
        const bool extended = format == SessionStateFormat::VERSION_3;
        for (int round = 0; round < 2000; ++round) {
            SessionStateFields state(nullptr, true, extended);
            state.serverId = pick(3) == 0 ? 0 : static_cast<std::int32_t>(random());
            if (pick(2) == 0) {
                state.sessionId = text(idCharacters + (extended ? "_" : ""), 32);
            } else {
                // The leading "1" and "2" keep both halves from being empty or starting with "-",
                // whatever the random rest is.
                state.mobileVisitorId = "1" + text("0123456789-", 10);
                state.mobileSessionNumber = "2" + text("0123456789-", 10);
            }
            for (int i = pick(6); i > 0; --i) {
                std::string name;
                // Names may be empty and may hold any byte except zero, so separators, blanks and
                // bytes that are not UTF-8 all go through the encoding.
                for (int j = pick(8); j > 0; --j) name += static_cast<char>(1 + pick(255));
                state.setAppState(name, pick(3));
            }
            // The older formats do not carry these fields, so setting them there would make the
            // comparison fail. pick(100001) reaches 100000, the upper bound for client-made
            // numbers.
            if (extended) {
                if (pick(2) == 0) state.setPercentage(pick(100001));
                state.overloadVerdict = pick(3);
                state.multiplicity = pick(100001);
            }
            const std::string written = uem::sessionStateText(state, format);
            SessionStateFields read(nullptr, true, extended);
            uem::parseSessionState(read, written);
            // ASSERT ends the test at the first mismatch instead of reporting up to 6000 of them.
            ASSERT_TRUE(read == state) << written;
        }
    }
}

TEST(SessionStateTextTest, MobileAdkCookieAndSessionIdTexts) {
    struct Case {
        std::string value;
        std::string state;
        std::string line;
    };
    // The value must have exactly four parts and end in "m"; "1_2_m", "1_2_My_App_m" and the "_n"
    // ending are ignored without a change. An empty visitor is accepted: the old id goes and the
    // application name is still taken.
    const std::vector<Case> cases = {
        {"42_-7_Shop%20App_m", "srv=0 id=42_-7 apps= mobileApp=Shop App", ""},
        {"1_2_App_m", "srv=0 id=1_2 apps= mobileApp=App", ""},
        {"_2_App_m", "srv=0 id= apps= mobileApp=App", ""},
        {"1_2_App_n", "srv=0 id=OLD apps=", ""},
        {"1_2_m", "srv=0 id=OLD apps=", ""},
        {"1_2_My_App_m", "srv=0 id=OLD apps=", ""},
        {"x_2_App_m", "srv=0 id=OLD apps=", "Malformed mobile ADK cookie: visitor invalid in 'x_2_App_m'"},
        {"1_y_App_m", "srv=0 id=OLD apps=", "Malformed mobile ADK cookie: session invalid in '1_y_App_m'"},
    };
    for (const Case& c : cases) {
        RecordingConditionalLog log;
        SessionStateFields state(&log, false, false);
        state.sessionId = "OLD";
        state.applyMobileAdkCookie(c.value);
        EXPECT_EQ(describe(state), c.state) << c.value;
        if (!c.line.empty()) {
            EXPECT_TRUE(log.contains(c.line)) << c.value << "\n" << log.text();
        }
    }

    SessionStateFields state(nullptr, false, false);
    state.setSessionIdText("123_456");
    EXPECT_EQ(state.mobileVisitorId, "123");
    EXPECT_TRUE(state.sessionId.empty());
    state.sessionId = "S";
    // Unlike the version 2 parser, which clears the id for "ab_cd", this setter leaves both the
    // session id and the earlier mobile pair as they were.
    state.setSessionIdText("ab_cd");
    EXPECT_EQ(state.sessionId, "S");
    EXPECT_EQ(state.mobileSessionNumber, "456");
}

}  // namespace
