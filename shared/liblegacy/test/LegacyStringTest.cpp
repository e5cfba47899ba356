/*
 * Pins down the behaviour of String that its callers can observe: which strings own a buffer, how
 * large it is, when copies separate, and what the searches, parsers and editing methods return at
 * their limits. The capacity and reference count getters make the sharing visible. The last test
 * copies and changes one shared text on several threads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "util/BaseException.h"
#include "util/String.h"

using util::String;

namespace {

// Passes only if the action throws a BaseException with the exact message; returning normally is
// recorded as a failure.
void expectOutOfRange(const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "no exception";
    } catch (const util::BaseException& e) {
        EXPECT_EQ("Out of range", e.getMessage());
    }
}

// Converts to std::string so that whole vectors can be compared and printed on failure.
std::vector<std::string> texts(const std::vector<String>& strings) {
    std::vector<std::string> result;
    for (const String& s : strings) result.push_back(s.toStdString());
    return result;
}

}  // namespace

// An empty string may or may not own a buffer, and the difference must not show in comparisons.
TEST(LegacyStringTest, emptyFormsCompareEqual) {
    String byDefault;
    String fromEmpty("");
    String fromNull(static_cast<const char*>(nullptr));
    String assigned("x");
    // Assigning "" keeps a buffer, unlike constructing from "".
    assigned = "";
    EXPECT_FALSE(byDefault.hasRepresentation());
    EXPECT_FALSE(fromEmpty.hasRepresentation());
    EXPECT_FALSE(fromNull.hasRepresentation());
    ASSERT_TRUE(assigned.hasRepresentation());
    EXPECT_EQ(0, assigned.length());
    EXPECT_EQ(32, assigned.capacity());
    const String* all[] = {&byDefault, &fromEmpty, &fromNull, &assigned};
    for (const String* a : all) {
        EXPECT_TRUE(a->equals(""));
        EXPECT_FALSE(a->equals(static_cast<const char*>(nullptr)));
        EXPECT_TRUE(a->equalsIgnoreCase(""));
        for (const String* b : all) EXPECT_TRUE(a->equals(*b));
    }
    // Only assigning null takes the buffer away again.
    assigned = static_cast<const char*>(nullptr);
    EXPECT_FALSE(assigned.hasRepresentation());
}

TEST(LegacyStringTest, capacitiesArePowersOfTwoFrom32) {
    EXPECT_EQ(32, String(std::string(31, 'a')).capacity());
    // 32 characters and the closing zero need 33 bytes, so the size doubles.
    EXPECT_EQ(64, String(std::string(32, 'a')).capacity());
    EXPECT_EQ(1024, String(std::string(1000, 'a')).capacity());
    // The hint sets the size: 100 + 1 bytes round up to 128, though only 3 are used.
    EXPECT_EQ(128, String("abc", 3, 100).capacity());
    EXPECT_EQ("-42", String(-42).toStdString());
    // Needs more than 32 bits, so it shows that the long constructor does not narrow its value.
    EXPECT_EQ("9000000000", String(9000000000L).toStdString());
}

TEST(LegacyStringTest, copiesShareUntilWritten) {
    String first("hello");
    String second(first);
    EXPECT_EQ(2, first.referenceCount());
    // The write gives second its own buffer, which takes both counts from 2 back to 1.
    second.append(" world", 6);
    EXPECT_EQ("hello", first.toStdString());
    EXPECT_EQ("hello world", second.toStdString());
    EXPECT_EQ(1, first.referenceCount());
    EXPECT_EQ(1, second.referenceCount());

    String third(first);
    third.setCharAt(0, 'j');
    EXPECT_EQ("hello", first.toStdString());
    EXPECT_EQ("jello", third.toStdString());
    // Shares again, so that fill is tested on a shared buffer too.
    third = first;
    third.fill('z', 3);
    EXPECT_EQ("hello", first.toStdString());
    EXPECT_EQ("zzz", third.toStdString());
}

// The source of an append or a format may lie in the buffer being changed, so the old text must
// stay readable until it has been copied.
TEST(LegacyStringTest, appendHandlesItsOwnText) {
    String s("abc");
    // Sole owner with room to spare: the text doubles inside the same 32 bytes.
    s.append(s);
    EXPECT_EQ("abcabc", s.toStdString());
    // This copy makes the next append detach first, and it must keep the shorter text.
    String shared(s);
    s.append(s);
    EXPECT_EQ("abcabcabcabc", s.toStdString());
    EXPECT_EQ("abcabc", shared.toStdString());
    // A part of its own buffer, with the buffer growing on the way.
    String grown(std::string(31, 'x').c_str());
    // Marks the first character, so that index 31 shows whether the second half was copied from
    // the start.
    grown.setCharAt(0, 'a');
    // 31 + 31 characters need 63 bytes, more than the 32 at hand, so the text moves to a buffer of
    // 64.
    grown.append(grown.c_str(), 31);
    EXPECT_EQ(62, grown.length());
    EXPECT_EQ('a', grown.charAt(31));
    String formatted("abc");
    formatted.format("%s-%s", formatted.c_str(), formatted.c_str());
    EXPECT_EQ("abc-abc", formatted.toStdString());
}

TEST(LegacyStringTest, rangeErrorsThrowOutOfRange) {
    String s("abcdef");
    // An empty range is allowed and allocates nothing.
    EXPECT_FALSE(s.substring(3, 3).hasRepresentation());
    EXPECT_EQ("cd", s.substring(2, 4).toStdString());
    EXPECT_EQ("def", s.substring(3).toStdString());
    expectOutOfRange([&] { s.substring(2, 1); });
    expectOutOfRange([&] { s.substring(-1, 2); });
    expectOutOfRange([&] { s.substring(0, 7); });
    expectOutOfRange([&] { s.charAt(6); });
    expectOutOfRange([&] { s.charAt(-1); });
    expectOutOfRange([&] { s.fill('x', -1); });
    // The failed calls, fill among them, must leave the text as it was.
    EXPECT_EQ("abcdef", s.toStdString());
    // Zero is a valid count; it empties the text but keeps the buffer.
    s.fill('x', 0);
    EXPECT_EQ(0, s.length());
    EXPECT_TRUE(s.hasRepresentation());
}

TEST(LegacyStringTest, formatCutsAtTheBuffer) {
    String s;
    // 2000 characters meet a buffer of 1024 bytes, so 1023 remain beside the closing zero, and no
    // error is raised.
    s.format("%s", std::string(2000, 'q').c_str());
    EXPECT_EQ(1024, s.capacity());
    EXPECT_EQ(1023, s.length());
}

TEST(LegacyStringTest, searches) {
    String abc("abc");
    // A start equal to the length is already out of range, even though the terminator sits there.
    EXPECT_EQ(-1, abc.indexOf('a', 3));
    // The zero character is found at the terminator, index 3.
    EXPECT_EQ(3, abc.indexOf('\0', 0));
    EXPECT_EQ(2, abc.indexOf('c', 1));
    EXPECT_EQ(-1, abc.indexOf('a', -1));
    EXPECT_EQ(-1, String().indexOf('a', 0));
    EXPECT_EQ(2, String("abab").lastIndexOf("ab"));
    EXPECT_EQ(-1, String("b").lastIndexOf("ab"));
    EXPECT_EQ(-1, abc.lastIndexOf(""));
    EXPECT_EQ(-1, abc.lastIndexOf(nullptr));
    // The search starts behind the match at 1, so it finds the one at 3.
    EXPECT_EQ(3, String("abcbc").strstr("bc", 2));
    EXPECT_EQ(-1, abc.strstr(nullptr, 0));
    EXPECT_TRUE(abc.equalsPrefix("ab"));
    EXPECT_FALSE(abc.equalsPrefix("abcd"));
    EXPECT_TRUE(abc.startsWith(String("bc"), 1));
    EXPECT_FALSE(abc.startsWith(String("bc"), 2));
    // Offset 4 is past the end, and that fails even for an empty prefix.
    EXPECT_FALSE(abc.startsWith(String(""), 4));
    EXPECT_TRUE(abc.endsWith("bc", 2));
    EXPECT_FALSE(abc.endsWith("abcd", 4));
    EXPECT_TRUE(String("HeLLo").equalsIgnoreCase("hello"));
    EXPECT_FALSE(String("hello").equalsIgnoreCase("hell"));
    EXPECT_FALSE(String().equalsIgnoreCase(static_cast<const char*>(nullptr)));
    EXPECT_EQ("abcdef", abc.concat("def").toStdString());
    EXPECT_EQ(32, abc.concat("def").capacity());
}

TEST(LegacyStringTest, parsesBooleansAndNumbers) {
    bool flag = false;
    EXPECT_TRUE(String::parseBool("TRUE", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(String::parseBool("False", flag));
    EXPECT_FALSE(flag);
    // Set to true beforehand, to show that failed parses leave the output alone.
    flag = true;
    EXPECT_FALSE(String::parseBool("  true", flag));
    EXPECT_FALSE(String::parseBool(nullptr, flag));
    EXPECT_TRUE(flag);
    int32_t number = 0;
    // Digits followed by other text are accepted, but "x1" below has no number to start with.
    EXPECT_TRUE(String::parseInt("12abc", number));
    EXPECT_EQ(12, number);
    EXPECT_TRUE(String::parseInt("  -7", number));
    EXPECT_EQ(-7, number);
    EXPECT_FALSE(String::parseInt("x1", number));
    EXPECT_FALSE(String::parseInt(nullptr, number));
    uint32_t hex = 0;
    // The unsigned output picks the hexadecimal overload.
    EXPECT_TRUE(String::parseInt("ff", hex));
    EXPECT_EQ(255u, hex);
}

TEST(LegacyStringTest, trimLowerAndSplit) {
    String s(" \tMiXed \n");
    s.trim();
    EXPECT_EQ("MiXed", s.toStdString());
    s.toLowerCase();
    EXPECT_EQ("mixed", s.toStdString());
    // Nothing but blanks: both ends meet and the result is empty.
    String blanks("   ");
    blanks.trim();
    EXPECT_EQ(0, blanks.length());

    // Separators at the end and a lone separator produce empty pieces, and an empty text gives one
    // empty piece, not none.
    struct Case {
        const char* text;
        bool trim;
        std::vector<std::string> pieces;
    } cases[] = {{"a, b ,c", true, {"a", "b", "c"}},
                 {"a, b ,c", false, {"a", " b ", "c"}},
                 {"a,b,", false, {"a", "b", ""}},
                 {"", false, {""}},
                 {"abc", true, {"abc"}},
                 {",", false, {"", ""}}};
    for (const Case& c : cases) {
        // The old element must be gone afterwards, because split clears the vector first.
        std::vector<String> out{String("stale")};
        String(c.text).split(',', c.trim, out);
        EXPECT_EQ(c.pieces, texts(out)) << c.text;
    }
}

TEST(LegacyStringTest, sharedCopiesAcrossThreads) {
    String shared(std::string(100, 'k'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Captures shared by value, so each thread starts with its own String object on the common
        // buffer; one object may not be used by two threads.
        threads.emplace_back([shared, t] {
            for (int i = 0; i < 2000; ++i) {
                String copy(shared);
                String other = copy;
                // One pass in three writes to other, which has to detach, while copy must still
                // read 'k'.
                if (i % 3 == 0) {
                    other.append("x", 1);
                    other.setCharAt(0, static_cast<char>('a' + t));
                }
                EXPECT_EQ('k', copy.charAt(0));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The captured and local copies are gone once the threads are joined, so a count other than 1
    // would mean a lost or extra release.
    EXPECT_EQ(1, shared.referenceCount());
    EXPECT_EQ(std::string(100, 'k'), shared.toStdString());
}
