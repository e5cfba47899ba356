/*
 * Checks the reduction of a JSON object to its shape, in which top-level keys stay and their
 * values give way to a placeholder, and the parts beneath it: the token list, the bounded appender
 * and the record of open brackets. Result 0 means a whole document, 1 one that ends too early or
 * does not start with a container, 2 a malformed one and 3 null input. On failure the output stays
 * empty and nothing counts as consumed. Long input is tested apart because it takes another path
 * to the same result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/JsonNormalizer.h"
#include "util/StringBuilderAppender.h"

namespace {

class StringAppender : public util::JsonNormalizer::IStringAppender {
public:
    void append(const char* text, size_t length) override { out.append(text, length); }
    void append(char c) override { out += c; }
    std::string out;
};

struct NormalizedJson {
    int result;
    std::string text;
    // Offset just past the root container, so trailing text is left out: 8 for {"a": 1} whatever
    // follows it.
    size_t consumed;
};

NormalizedJson normalize(const std::string& document) {
    util::JsonNormalizer normalizer;
    StringAppender appender;
    const char* end = nullptr;
    const int result = normalizer.normalize(document.data(), document.size(), end, appender, "[L]");
    // The subtraction relies on normalize setting end on failure too, to the start of the
    // document, which gives 0.
    return NormalizedJson{result, appender.out, static_cast<size_t>(end - document.data())};
}

}  // namespace

TEST(JsonNormalizerTest, shapesOfDocuments) {
    struct Case {
        const char* input;
        int result;
        const char* text;
        size_t consumed;
    };
    // An array as root shrinks to the bare placeholder. A member without a value, such as "a" in
    // {"a", "b": 1}, is replaced as a whole, so its text does not reach the output.
    const Case cases[] = {
        {"{\"a\": 1, \"b\": [2, 3]}", 0, "{\"a\":[L],\"b\":[L]}", 21},
        {"[1, {\"a\": 2}]", 0, "[L]", 13},
        {"{'a': {'x': [1]}, 'b': 'y'}", 0, "{\"a\":[L],\"b\":[L]}", 27},
        {"{\"a\": \"\", \"b\": 1}", 0, "{\"a\":[L],\"b\":[L]}", 17},
        {"{\"a\", \"b\": 1}", 0, "{[L],\"b\":[L]}", 13},
        {"{}", 0, "{}", 2},
        // Bare containers as members lose their content, keys and values alike.
        {"{{\"password\": \"hunter2\"}: 1}", 0, "{[L],[L]}", 28},
        {"{\"a\": 1, [\"secret\", 2], \"b\": 3}", 0, "{\"a\":[L],[L],\"b\":[L]}", 31},
        {"{{{}{{}{{} {{}}}}}}", 0, "{[L]}", 19},
        {"{\"a\": 1} trailing ]]", 0, "{\"a\":[L]}", 8},
        {"\"root\"", 1, "", 0},
        {"42", 1, "", 0},
        {"", 1, "", 0},
        {"{\"a\": \"open", 1, "", 0},
        {"{\"a\": \"\\x\"}", 2, "", 0},
        {"{\"a\": \"\\u12\"}", 2, "", 0},
        {"{\"a\": \"\\u12", 1, "", 0},
        {"{\"a\": [1}", 2, "", 0},
        {"}", 2, "", 0},
        {"{\"a\": 1", 1, "", 0},
        {"{\"a\": 1\0}", 1, "", 0},
    };
    for (const Case& c : cases) {
        const NormalizedJson outcome = normalize(std::string(c.input, std::strlen(c.input)));
        EXPECT_EQ(c.result, outcome.result) << c.input;
        EXPECT_EQ(c.text, outcome.text) << c.input;
        EXPECT_EQ(c.consumed, outcome.consumed) << c.input;
    }
}

TEST(JsonNormalizerTest, tokensOfADocument) {
    util::JsonNormalizer normalizer;
    const std::string document = "{\"k\": [1, true], \"m\": {}}";
    ASSERT_EQ(0, normalizer.parse(document.data(), document.data() + document.size()));
    // Tokens stand in document order: the object, "k", the array, 1, true, "m" and the empty
    // object make seven.
    ASSERT_EQ(7u, normalizer.tokenCount());
    const util::JsonNormalizer::Token* tokens = normalizer.tokensBegin();
    EXPECT_EQ(util::JsonNormalizer::OBJECT, tokens[0].kind);
    // The size of an object counts its members, that of a key its single value and that of an
    // array its elements, while length counts characters of the text.
    EXPECT_EQ(2u, tokens[0].size);
    EXPECT_EQ(static_cast<ptrdiff_t>(document.size()), tokens[0].length);
    EXPECT_EQ(util::JsonNormalizer::STRING, tokens[1].kind);
    EXPECT_EQ(1u, tokens[1].size);
    EXPECT_EQ(util::JsonNormalizer::ARRAY, tokens[2].kind);
    EXPECT_EQ(2u, tokens[2].size);
    EXPECT_EQ(util::JsonNormalizer::PRIMITIVE, tokens[4].kind);
    EXPECT_EQ(4, tokens[4].length);
    EXPECT_EQ(3, normalizer.parse(nullptr, nullptr));
    // An empty range is fine for parse, although normalize answers 1 for an empty document. It
    // also clears the seven earlier tokens.
    EXPECT_EQ(0, normalizer.parse(document.data(), document.data()));
    EXPECT_EQ(0u, normalizer.tokenCount());
}

TEST(JsonNormalizerTest, appenderRespectsTheWindow) {
    std::string target(5, '\0');
    util::StringBuilder builder(target);
    util::StringBuilderAppender appender(&builder);
    appender.append("abcd", 4);
    EXPECT_FALSE(builder.overflow);
    // One byte is left, so the pair is dropped whole instead of being cut to "x".
    appender.append("xy", 2);
    EXPECT_TRUE(builder.overflow);
    // Overflow does not close the builder: a single character still fits and takes the fifth byte,
    // hence "abcdz".
    appender.append('z');
    EXPECT_EQ(5u, builder.length);
    EXPECT_EQ("abcdz", target);
    appender.append('!');
    EXPECT_EQ(5u, builder.length);
}

// The open-bracket record keeps evenly spaced positions as runs; pushes, pops
// and in-order questions must answer as a plain list of the positions would.
TEST(JsonNormalizerTest, openBracketRunsAnswerLikeAPlainList) {
    std::mt19937 random(13);
    // Only addresses within this buffer matter; its contents are not read here.
    static const char text[4096] = {};
    for (int round = 0; round < 300; ++round) {
        util::JsonNormalizer::OpenBrackets brackets;
        std::vector<const char*> plain;
        const char* position = text;
        const int steps = static_cast<int>(random() % 200);
        const size_t period = 1 + random() % 3;
        for (int step = 0; step < steps; ++step) {
            // One step in four pops, if there is something to pop. The position does not move back
            // with it, so pushed positions keep strictly rising.
            if (!plain.empty() && random() % 4 == 0) {
                ASSERT_EQ(plain.back(), brackets.back());
                brackets.pop_back();
                plain.pop_back();
                continue;
            }
            position += random() % 3 == 0 ? 1 + random() % 5 : period;  // mostly periodic
            if (position >= text + sizeof text) break;
            brackets.push(position);
            plain.push_back(position);
        }
        EXPECT_EQ(plain.empty(), brackets.empty());
        // The cursor carries the search from one question to the next, so the questions must come
        // in rising order; index plays the same part for the plain list.
        util::JsonNormalizer::OpenBrackets::Cursor cursor;
        size_t index = 0;
        // Strides of one to three skip some open positions, which the cursor has to pass over
        // without losing its place.
        for (const char* question = text; question < text + sizeof text; question += 1 + random() % 3) {
            while (index < plain.size() && plain[index] < question) ++index;
            const bool expected = index < plain.size() && plain[index] == question;
            ASSERT_EQ(expected, brackets.contains(question, cursor)) << "round " << round;
        }
    }
}

// Past a few hundred tokens the normaliser follows only the brackets, then
// tokenises a document that turns out whole: the outcome is the same as for a
// short one, and a failure still names the containers left open.
TEST(JsonNormalizerTest, longDocumentsNormalizeLikeShortOnes) {
    std::string members;
    std::string expected = "{";
    // Each member costs six tokens, so with the root the document has 18001, far beyond the limit
    // for the short path.
    for (int i = 0; i < 3000; ++i) {
        const std::string key = "k" + std::to_string(i);
        members += (i == 0 ? "\"" : ", \"") + key + "\": {\"n\": [" + std::to_string(i) + ", true]}";
        expected += (i == 0 ? "\"" : ",\"") + key + "\":[L]";
    }
    expected += '}';
    const std::string whole = "{" + members + "} rest";
    const NormalizedJson outcome = normalize(whole);
    EXPECT_EQ(0, outcome.result);
    EXPECT_EQ(expected, outcome.text);
    // The five characters of " rest" follow the closing brace and are not consumed.
    EXPECT_EQ(whole.size() - 5, outcome.consumed);

    const std::string unclosed = "{" + members + ", \"last\": [{\"x\": 1";
    // Called directly instead of through the helper, because the normalizer must outlive the call
    // to be asked for its open brackets.
    util::JsonNormalizer normalizer;
    StringAppender appender;
    const char* end = nullptr;
    EXPECT_EQ(1, normalizer.normalize(unclosed.data(), unclosed.size(), end, appender, "[L]"));
    EXPECT_EQ("", appender.out);
    util::JsonNormalizer::OpenBrackets::Cursor cursor;
    const util::JsonNormalizer::OpenBrackets& open = normalizer.openAtFailure();
    // The last '[' opens the array of "last" and the '{' right after it the object inside; with
    // the root at 0 these are the three containers left open.
    const size_t array = unclosed.rfind('[');
    // Asks about every byte, so the thousands of brackets already closed must answer no as well.
    for (size_t i = 0; i < unclosed.size(); ++i) {
        const bool expectedOpen = i == 0 || i == array || i == array + 1;
        EXPECT_EQ(expectedOpen, open.contains(unclosed.data() + i, cursor)) << i;
    }
}
