/*
 * Checks how StringTokenizer splits text. A table of inputs goes through a helper that drains a
 * tokenizer into a vector, so a case compares the full token sequence in order. Two further tests
 * call nextToken directly, to cover the end of the text and the lifetime of the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/BaseException.h"
#include "util/StringTokenizer.h"

using util::String;
using util::StringTokenizer;

namespace {

std::vector<std::string> tokens(const char* text, const char* delimiters, bool returnDelimiters, bool handleQuotes) {
    StringTokenizer tokenizer{String(text), String(delimiters), returnDelimiters, handleQuotes};
    std::vector<std::string> result;
    while (tokenizer.hasMoreTokens()) result.push_back(tokenizer.nextToken().toStdString());
    return result;
}

}  // namespace

// A run of adjacent delimiters counts as one separator: "a,,b" gives a and b, or a, ",," and b
// when delimiters are returned, with no empty token.
TEST(LegacyTokenizerTest, table) {
    struct Case {
        const char* text;
        const char* delimiters;
        bool returnDelimiters;
        bool handleQuotes;
        // With quote handling, quoted delimiters do not split and the quotes stay in the token.
        // One backslash keeps a quote from opening, two leave it active: a\\"b c" stays whole.
        std::vector<std::string> expected;
    } cases[] = {
        {"a, b", ", ", false, false, {"a", "b"}},
        {"a, b", ", ", true, false, {"a", ", ", "b"}},
        {"a,,b", ",", false, false, {"a", "b"}},
        {"a,,b", ",", true, false, {"a", ",,", "b"}},
        {",,,", ",", false, false, {}},
        {"x \"a b\" y", " ", false, true, {"x", "\"a b\"", "y"}},
        {"a\\\"b c\"", " ", false, true, {"a\\\"b", "c\""}},
        {"\"a b\"", " ", false, false, {"\"a", "b\""}},
        {"'a \"b' c", " ", false, true, {"'a \"b'", "c"}},
        {"a\\\\\"b c\" d", " ", false, true, {"a\\\\\"b c\"", "d"}},
        {"abc", "", false, false, {"abc"}},
        {"", ",", false, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, tokens(c.text, c.delimiters, c.returnDelimiters, c.handleQuotes)) << c.text;
    }
}

TEST(LegacyTokenizerTest, nextTokenWithoutHasMoreTokens) {
    StringTokenizer tokenizer{String("one two,"), String(" ,")};
    EXPECT_EQ("one", tokenizer.nextToken().toStdString());
    EXPECT_EQ("two", tokenizer.nextToken().toStdString());
    // The trailing comma is still unread here, yet it must not count as a token.
    EXPECT_FALSE(tokenizer.hasMoreTokens());
    // The second round shows that a failed call leaves the tokenizer exhausted.
    for (int i = 0; i < 2; ++i) {
        try {
            tokenizer.nextToken();
            ADD_FAILURE() << "no exception";
        } catch (const util::BaseException& e) {
            EXPECT_EQ("Out of range", e.getMessage());
        }
    }
}

TEST(LegacyTokenizerTest, keepsItsOwnShareOfTheText) {
    String text("a b");
    StringTokenizer tokenizer{text, String(" ")};
    // Changes the caller's string before the first token is read; the tokens must still come from
    // "a b".
    text.fill('z', 3);
    EXPECT_EQ("a", tokenizer.nextToken().toStdString());
    EXPECT_EQ("b", tokenizer.nextToken().toStdString());
}
