/*
 * Checks the JSON parser and writer mainly by round trips: text is parsed into a tree, written
 * back and compared with the expected form. Numbers get extra care because a value has both an
 * integer and a double view, and the writer chooses between them. Further tests cover lookups in
 * the tree, the nesting limit and a comparison of fixture files by a Python script. The parse
 * helper takes ownership of the raw pointer the parser returns, which is null for invalid text.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JSONValue.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

namespace {

std::unique_ptr<JSONValue> parse(const std::string& text) {
    return std::unique_ptr<JSONValue>(JSON::parse(text.c_str()));
}

std::string roundTrip(const std::string& text) {
    auto value = parse(text);
    // The marker is not valid JSON itself, so it cannot be mistaken for written output.
    return value ? value->stringify() : "<invalid>";
}

TEST(JsonValueTest, ParseAndWriteTable) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"", "<invalid>"},
        {" \t\r\n", "<invalid>"},
        {"{} x", "<invalid>"},
        {"{}", "{}"},
        {"[ ]", "[]"},
        {"{ }", "{}"},
        {"[1,]", "<invalid>"},
        {"{\"a\":1,}", "<invalid>"},
        {"TRUE", "true"},
        {"False", "false"},
        {"NULL", "null"},
        {"trueX", "<invalid>"},
        {"[tru]", "<invalid>"},
        {"-0", "0"},
        {"1e2", "100"},
        {"0.1", "0.1"},
        {"3.0", "3"},
        {"012", "<invalid>"},
        {"1e400", "null"},
        {"1e-400", "0"},
        {"1.5e2", "150"},
        {"1e21", "1e+21"},
        {"1E+2", "100"},
        {"-", "<invalid>"},
        {"1.", "<invalid>"},
        {"1e", "<invalid>"},
        {"1e+", "<invalid>"},
        {"\"\\u0041\"", "\"A\""},
        {"\"\\u20ac\"", "\"\xe2\x82\xac\""},
        {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
        {"\"\\ud83d\"", "\"\xef\xbf\xbd\""},
        {"\"\\u12\"", "<invalid>"},
        {"\"\\u12", "<invalid>"},
        {"\"\\x\"", "<invalid>"},
        {"\"a\tb\"", "\"a\\tb\""},
        {"\"a\nb\"", "<invalid>"},
        {"\"abc", "<invalid>"},
        {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
        {"{\"b\":1,\"a\":2,\"B\":3}", "{\"B\":3,\"a\":2,\"b\":1}"},
        {"\"x\\n/\\u0001\"", "\"x\\n\\/\\u0001\""},
        {"\"\xc3\xa9\"", "\"\xc3\xa9\""},
        {"{a\":1}", "<invalid>"},
        {"{\"a\" 1}", "<invalid>"},
        {"{\"a\":", "<invalid>"},
        {"[", "<invalid>"},
        {"{", "<invalid>"},
        {"[1 2]", "<invalid>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.written, roundTrip(c.text)) << c.text;
    }
}

TEST(JsonValueTest, NumberViews) {
    auto value = parse("1.5e2");
    ASSERT_TRUE(value);
    // The integer view leaves out the fraction before applying the exponent: 1 times 100 is 100,
    // while the double view keeps 150.
    EXPECT_EQ(100, value->asInteger());
    EXPECT_DOUBLE_EQ(150.0, value->asNumber());
    value = parse("1e2");
    EXPECT_EQ(100, value->asInteger());
    EXPECT_EQ("100", value->stringify());
    value = parse("-9223372036854775807");
    EXPECT_EQ(-INT64_MAX, value->asInteger());
    // A double would round this to a power of two, so the exact digits show that the integer view
    // was written.
    EXPECT_EQ("-9223372036854775807", value->stringify());
    // Digits beyond the 64-bit range are written from the double view.
    EXPECT_EQ("1.84467440737096e+19", roundTrip("18446744073709551616"));

    // 2^53 + 1 is the first positive integer a double cannot hold. Stored as an integer it keeps
    // all its digits; as a double it is rounded and written with 15 significant digits.
    const std::int64_t big = (1LL << 53) + 1;
    EXPECT_EQ("9007199254740993", JSONValue(big).stringify());
    EXPECT_EQ("9.00719925474099e+15", JSONValue(static_cast<double>(big)).stringify());
    // JSON has no notation for NaN, so it is written as null.
    EXPECT_EQ("null", JSONValue(std::nan("")).stringify());
    // Absurd exponents finish quickly.
    value = parse("1e99999999999999999999999");
    ASSERT_TRUE(value);
    EXPECT_EQ("null", value->stringify());
    value = parse("123456789012345678901234567890");
    ASSERT_TRUE(value);
    // Thirty digits do not fit into 64 bits, so only the double view is compared here.
    EXPECT_DOUBLE_EQ(1.2345678901234568e29, value->asNumber());
}

// The double view is the double nearest to the text (the C library's reading),
// so that a written number reads back as itself. Not so at the ends of the
// range: the largest doubles written with 15 digits exceed the range, and a
// negative zero is written "-0", which reads as the integer 0.
TEST(JsonValueTest, DoubleViewIsTheNearestDouble) {
    struct Case {
        const char* text;
        bool readsBackAsWritten;
    } cases[] = {{"9.00719925474034e+24", true},
                 {"0.1", true},
                 {"123.456", true},
                 {"-0.000123", true},
                 {"9007199254740993", true},
                 {"2.2250738585072014e-308", true},
                 {"5e-324", true},
                 {"0.3e1", true},
                 {"1e-400", true},
                 {"1.7976931348623157e308", false},
                 {"179769313486231570000000000000000000000e270", false},
                 {"-1e-400", false}};
    for (const Case& c : cases) {
        auto value = parse(c.text);
        ASSERT_TRUE(value) << c.text;
        // Exact equality on purpose: EXPECT_DOUBLE_EQ would let through a value that is a few
        // units in the last place off.
        EXPECT_EQ(std::strtod(c.text, nullptr), value->asNumber()) << c.text;
        const std::string written = value->stringify();
        // Compares the text of two successive writes, not the numbers. The largest double is
        // written as 1.79769313486232e+308, which lies beyond the range, reads as infinity and
        // comes back as "null".
        EXPECT_EQ(c.readsBackAsWritten, written == roundTrip(written)) << c.text;
    }
}

TEST(JsonValueTest, Accessors) {
    auto value = parse("{\"list\":[1,\"two\",null],\"inner\":{\"x\":true},\"s\":\"v\"}");
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->isObject());
    EXPECT_EQ(3u, value->countChildren());
    EXPECT_TRUE(value->hasChild("list"));
    EXPECT_FALSE(value->hasChild("nope"));
    EXPECT_EQ(nullptr, value->child("nope"));
    // This pointer leads into the tree held by value, so it must not be used once value is reset
    // or parsed anew.
    const JSONValue* list = value->child("list");
    ASSERT_NE(nullptr, list);
    EXPECT_TRUE(list->hasIndex(2));
    EXPECT_FALSE(list->hasIndex(3));
    EXPECT_EQ(nullptr, list->child(3));
    EXPECT_EQ("two", list->child(1)->asString());
    EXPECT_TRUE(list->child(2)->isNull());
    EXPECT_FALSE(value->hasIndex(0));
    const JSONObject* object = &value->asObject();
    EXPECT_NE(nullptr, JSON::findObjectChild(object, "inner"));
    // The typed lookups also check the kind: "list" exists but is an array, so the object lookup
    // yields null.
    EXPECT_EQ(nullptr, JSON::findObjectChild(object, "list"));
    EXPECT_NE(nullptr, JSON::findArrayChild(object, "list"));
    EXPECT_EQ(nullptr, JSON::findArrayChild(object, "s"));
    EXPECT_EQ(nullptr, JSON::findChild(nullptr, "s"));
    // No value at all gives an empty string, whereas a JSON null gives the word "null".
    EXPECT_EQ("", JSON::stringify(nullptr));
    JSONValue null;
    EXPECT_EQ("null", JSON::stringify(&null));

    JSONObject built;
    // The cast selects the 64-bit integer constructor for the literal. "n" goes in first, yet "a"
    // is written first because keys are sorted.
    built["n"] = new JSONValue(static_cast<std::int64_t>(7));
    built["a"] = new JSONValue(JSONArray{new JSONValue(true), new JSONValue("x")});
    EXPECT_EQ("{\"a\":[true,\"x\"],\"n\":7}", JSONValue(built).stringify());
}

TEST(JsonValueTest, DeepNestingIsRefusedNotOverflowed) {
    // The brackets balance, so the refusal must come from the depth and not from the syntax.
    // Recursing once per level without a limit could exhaust the stack.
    const int depth = 1000000;
    EXPECT_EQ(nullptr, JSON::parse((std::string(depth, '[') + std::string(depth, ']')).c_str()));
    std::string objects;
    // These objects are left unclosed and would be invalid at any depth; what counts is that the
    // parser returns instead of crashing on the object path.
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_EQ(nullptr, JSON::parse(objects.c_str()));
    // Exactly MAX_DEPTH levels must still parse, which fixes the limit as inclusive.
    const std::string fits = std::string(JSON::MAX_DEPTH, '[') + std::string(JSON::MAX_DEPTH, ']');
    EXPECT_NE(nullptr, parse(fits));
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    // A directory that cannot be opened looks like an empty one, so the caller has to check the
    // number of names.
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        // Skips "." and ".." along with hidden files. The name is copied because a later readdir
        // may overwrite the entry.
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

TEST(JsonValueTest, RoundTripsAgreeWithPython) {
    const std::string fixtures = testsupport::testDataPath("json");
    testsupport::ScratchDirectory outputs("kestrova-json");
    const auto valid = listDirectory(fixtures + "/valid");
    // Keeps a missing or nearly empty fixture directory from passing as success with nothing
    // compared.
    ASSERT_GE(valid.size(), 10u);
    for (const std::string& name : valid) {
        auto value = parse(testsupport::readFile(fixtures + "/valid/" + name));
        ASSERT_TRUE(value) << name;
        // Each result is stored under the name of its fixture, and the script then receives both
        // directories.
        outputs.write(name, value->stringify());
    }
    for (const std::string& name : listDirectory(fixtures + "/invalid")) {
        EXPECT_EQ(nullptr, parse(testsupport::readFile(fixtures + "/invalid/" + name))) << name;
    }
    // The single quotes keep paths with spaces in one piece, and merging stderr into the output
    // lets a Python error show up in the failure message.
    const testsupport::ChildResult report =
        testsupport::runShell("python3 '" + fixtures + "/compare.py' '" + fixtures + "' '" + outputs.path() + "' 2>&1");
    EXPECT_EQ(0, report.exitCode) << report.output;
}

}  // namespace
