/*
 * Checks text helpers against tables and literal strings: version parsing and printing, hex dumps,
 * quoting, escaping for logs, bounded printf formatting and vector output, plus an optional bool
 * that can be set once. The cases are independent, but the version test switches a global flag and
 * has to put it back. Failures are recognised by the exception's text, which is the condition that
 * did not hold.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <sstream>

#include "agent/OrdwinModeFlag.h"
#include "kestrova/BuildVersion.h"
#include "util/AgentVersion.h"
#include "util/AssertionErrorException.h"
#include "util/IllegalStateException.h"
#include "util/ImmutableOptionalBool.h"
#include "util/TextFormat.h"
#include "util/Version.h"

namespace {

// A part without digits is -1. Printing ends at the first such part, which is shown only if it is
// the major one: "1..3" keeps revision 3 yet prints "1", while "x.5" prints "-1".
TEST(VersionTest, ParseAndPrintTable) {
    struct Case {
        const char* text;
        const char* printed;
        int major, minor, revision;
    } cases[] = {
        {"1.153.228.20180924-162843", "1.153.228.20180924-162843", 1, 153, 228},
        {"0.0.0.20000101-000000", "0.0.0.20000101-000000", 0, 0, 0},
        {"2.5", "2.5", 2, 5, -1},
        {"x.5", "-1", -1, 5, -1},
        {"1.2.", "1.2", 1, 2, -1},
        {"1..3", "1", 1, -1, 3},
        {" 7x.1", "7.1", 7, 1, -1},
        {"", "-1", -1, -1, -1},
    };
    for (const Case& c : cases) {
        util::Version version(c.text);
        EXPECT_EQ(c.printed, version.toString()) << c.text;
        EXPECT_EQ(c.major, version.getMajor()) << c.text;
        EXPECT_EQ(c.minor, version.getMinor()) << c.text;
        EXPECT_EQ(c.revision, version.getRevision()) << c.text;
    }
    util::Version stamped("1.153.228.20180924-162843");
    EXPECT_EQ("20180924-162843", stamped.getTimestamp());
    EXPECT_EQ(0, stamped.getBuild());
    try {
        util::Version("1.2.3.4.5");
        FAIL() << "no exception";
    } catch (const util::AssertionErrorException& e) {
        EXPECT_EQ("curVersionPart <= 3", e.getMessage());
    }
    // The flag outlives this test, so it is cleared again below; EXPECT_EQ, unlike ASSERT_EQ, does
    // not return early and leave it set.
    agent::setOrdwinModeFlag(true);
    EXPECT_EQ(-1, util::Version("1.2.3").getBuild());
    agent::setOrdwinModeFlag(false);
}

TEST(VersionTest, BuildVersionComesFromTheBuild) {
    EXPECT_EQ(KESTROVA_VERSION_MAJOR, util::version::getMajor());
    EXPECT_EQ(KESTROVA_VERSION_BUILD, util::version::getBuild());
    const std::string full = util::version::getFullVersion();
    EXPECT_EQ(full, std::to_string(util::version::getMajor()) + "." + std::to_string(util::version::getMinor()) + "." +
                        std::to_string(util::version::getRevision()) + "." + util::version::getTimestamp());
    EXPECT_EQ(full, util::Version(full).toString());
    EXPECT_EQ(19u, util::version::getBuildDate().size());
}

TEST(TextFormatTest, HexDump) {
    const unsigned char three[] = {0x00, 0xff, 0x10};
    EXPECT_EQ("00ff10", util::hexDump(three, three + 3, 0, 0, false, ' '));
    EXPECT_EQ("", util::hexDump(three, three, 4, 0, true, ' '));
    const char letters[] = "ABCDEFGHIJ";
    // Two bytes make a group and four a line, so ten bytes give lines of 4, 4 and 2; a 0 turns off
    // grouping or line breaks.
    EXPECT_EQ("4142 4344 ABCD\n4546 4748 EFGH\n494a IJ", util::hexDump(letters, letters + 10, 2, 4, true, ' '));
    EXPECT_EQ("41424344 45 ABCDE", util::hexDump(letters, letters + 5, 4, 0, true, ' '));
    const char unprintable[] = {'a', '\n', '\x7f'};
    EXPECT_EQ("610a7f a..", util::hexDump(unprintable, unprintable + 3, 0, 0, true, ' '));
}

TEST(TextFormatTest, Quoted) {
    EXPECT_EQ("\"\"", util::quoted(""));
    // The literal is split because a hex escape swallows every hex digit after it: "\x01A" would
    // be one character. quoted() breaks its output the same way before "A" or "0", but not before
    // "G".
    EXPECT_EQ("\"\\x01\"\"A\"", util::quoted(std::string("\x01"
                                                         "A")));
    EXPECT_EQ("\"\\x01G\"", util::quoted(std::string("\x01"
                                                     "G")));
    EXPECT_EQ("\"\\\"\\'\\\\ok\\xff\"", util::quoted(std::string("\"'\\ok\xff")));
    EXPECT_EQ("\"\\x00\"\"0\"", util::quoted(std::string("\0"
                                                         "0",
                                                         2)));
}

TEST(TextFormatTest, EscapedForLog) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // A text longer than the limit is cut and marked with dots, one of exactly that length is not.
    // Doubling the backslash keeps a literal "\x0a" distinct from an escaped newline.
    const Case cases[] = {
        {"FW4;1;2", 64, "FW4;1;2"},
        {std::string("a\nb\rc\0d", 7), 64, "a\\x0ab\\x0dc\\x00d"},
        {"back\\slash \x1b[31m\xff", 64, "back\\\\slash \\x1b[31m\\xff"},
        {"abcdef", 4, "abcd..."},
        {"abcd", 4, "abcd"},
        {"", 4, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, util::escapedForLog(c.text, c.limit)) << c.text;
}

// The attribute lets the compiler check the arguments against the format string; it needs this
// separate declaration because GCC rejects it behind the parameter list of a definition.
int format(char* buffer, std::size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int format(char* buffer, std::size_t size, const char* fmt, ...) {
    va_list arguments;
    va_start(arguments, fmt);
    const int first = util::vsnprintfCopy(buffer, size, fmt, arguments);
    // The caller's list is still usable.
    char again[64];
    const int second = util::vsnprintfCopy(again, sizeof again, fmt, arguments);
    va_end(arguments);
    EXPECT_STREQ(std::string(buffer).substr(0, size ? size - 1 : 0).c_str(),
                 std::string(again).substr(0, size ? size - 1 : 0).c_str());
    (void)second;
    return first;
}

TEST(TextFormatTest, VsnprintfCopyAndVectors) {
    char buffer[8];
    EXPECT_EQ(5, format(buffer, sizeof buffer, "%s-%d", "ab", 42));
    EXPECT_STREQ("ab-42", buffer);
    // The result is the count stored, 7 in a buffer of 8, not the 10 that vsnprintf itself would
    // return.
    EXPECT_EQ(7, format(buffer, sizeof buffer, "%s", "0123456789"));
    EXPECT_STREQ("0123456", buffer);

    std::ostringstream out;
    // Called by its full name because lookup by argument type searches std, not util, for these
    // operands.
    util::operator<<(out, std::vector<std::string>{});
    EXPECT_EQ("[]", out.str());
    out.str("");
    util::operator<<(out, std::vector<std::string>{"a", "b"});
    EXPECT_EQ("[a, b]", out.str());
}

TEST(ImmutableOptionalBoolTest, SetOnce) {
    util::ImmutableOptionalBool value;
    try {
        value.getBool();
        FAIL() << "no exception";
    } catch (const util::IllegalStateException& e) {
        EXPECT_EQ("state != UNSET", e.getMessage());
    }
    // none leaves the value unset, so the set(false) below is still the first one; false then
    // counts as set and blocks the later true.
    value.setFromBoostOptional(boost::none);
    EXPECT_FALSE(value.isSet());
    value.set(false);
    EXPECT_FALSE(value.getBool());
    try {
        value.set(true);
        FAIL() << "no exception";
    } catch (const util::IllegalStateException& e) {
        EXPECT_EQ("state == UNSET", e.getMessage());
    }
    EXPECT_FALSE(value.getBool());
    util::ImmutableOptionalBool fromOptional;
    fromOptional.setFromBoostOptional(true);
    EXPECT_TRUE(fromOptional.getBool());
}

}  // namespace
