// The runtime configuration's debug text: the flag registry it fills and the
// webserver debug switches it lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "technology/ws/config/WebserverDebugMaps.h"
#include "util/FlagRegistry.h"

namespace technology {
namespace ws {
namespace config {
namespace {

// Joins both kinds of flag into one list, booleans first, so a single comparison covers the whole
// registry. The prefixes keep a boolean and an integer flag of the same name apart.
std::vector<std::string> names(const std::vector<std::string>& bool_, const std::vector<std::string>& int_) {
    std::vector<std::string> all;
    for (const std::string& name : bool_) all.push_back("b:" + name);
    for (const std::string& name : int_) all.push_back("i:" + name);
    return all;
}

TEST(WebserverDebugMapsTest, LongMapFillsTheRegistryAndOnlyTheTextTrueListsASwitch) {
    // The values mix JSON types with texts because the two parsers treat them differently. The
    // "other" object checks that switches are taken from booleanMap alone.
    const std::string text = R"({
        "longMap": {"plain": 42, "digitsFirst": "12abc", "noDigits": "abc", "negative": "-7", "list": [1]},
        "booleanMap": {
            "off": false, "offText": "false", "upperTrue": "TRUE", "on": true, "onText": "true", "number": 1,
            "debugRUMNative": true, "debugHookingNative": "true", "debugTrafficNative": "TRUE"
        },
        "other": {"debugOtherNative": "true"}
    })";
    util::FlagRegistry flags;
    parseDebugLongMap(text, flags, false);

    // The fallback of -1 is none of the expected values, so a flag that was never set cannot pass.
    EXPECT_EQ(flags.getIntFlag("plain", -1)->get(), 42);
    // Text is read up to the first character that is no digit, giving 12 for "12abc". "abc" gives
    // 0 rather than the fallback, so that flag does exist.
    EXPECT_EQ(flags.getIntFlag("digitsFirst", -1)->get(), 12);
    EXPECT_EQ(flags.getIntFlag("noDigits", -1)->get(), 0);
    EXPECT_EQ(flags.getIntFlag("negative", -1)->get(), -7);
    // An array creates no flag at all, unlike text without digits.
    EXPECT_FALSE(flags.hasIntFlag("list"));
    struct Case {
        const char* name;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{"off", false},
                                           {"offText", false},
                                           {"upperTrue", false},
                                           {"on", true},
                                           {"onText", true},
                                           {"debugRUMNative", true},
                                           {"debugHookingNative", true},
                                           {"debugTrafficNative", false}}) {
        // Texts other than "true" still create a flag, with the value false; "TRUE" is one of
        // them.
        ASSERT_TRUE(flags.hasBoolFlag(c.name)) << c.name;
        // The fallback is the opposite of the expected value, so getting it back would fail the
        // check.
        EXPECT_EQ(flags.getBoolFlag(c.name, !c.expected)->get(), c.expected) << c.name;
    }
    EXPECT_FALSE(flags.hasBoolFlag("number"));

    // The JSON boolean sets the flag above but is no switch; "TRUE" is neither.
    EXPECT_EQ(parseDebugBooleanMap(text), std::vector<std::string>{"debugHookingNative=true"});
}

TEST(WebserverDebugMapsTest, BooleanMapAloneListsSwitchesButSetsNoFlag) {
    // Only two names qualify: "rumNative" lacks the leading "debug", "debugRUM" lacks the ending
    // "Native", and "DebugTrafficNative" differs in case.
    const std::string text = R"({"booleanMap": {"debugRUMNative": "true", "rumNative": "true",
        "debugRUM": "true", "debugDumpConfigNative": "true", "DebugTrafficNative": "true"}})";
    util::FlagRegistry flags;
    // Without a longMap in the text the registry stays empty, even though booleanMap has entries.
    // The switch list below does not depend on longMap.
    parseDebugLongMap(text, flags, false);
    EXPECT_EQ(names(flags.listBoolFlagNames(), flags.listIntFlagNames()), std::vector<std::string>{});
    // In the object's order, which is by name.
    EXPECT_EQ(parseDebugBooleanMap(text),
              (std::vector<std::string>{"debugDumpConfigNative=true", "debugRUMNative=true"}));
}

TEST(WebserverDebugMapsTest, TextsThatAreNoObjectChangeNothing) {
    // The third text lacks its closing brace, so its readable part must not be applied either. The
    // last is a valid object whose two members have the wrong type.
    for (const std::string text : {"", "not json", R"({"longMap": {"a": 1})", "[1, 2]", R"("booleanMap")", "null",
                                   R"({"longMap": 5, "booleanMap": []})"}) {
        util::FlagRegistry flags;
        // The preset flag reveals both a cleared registry and an overwrite: the truncated text
        // would turn 3 into 1.
        flags.setIntFlag("a", 3, true);
        parseDebugLongMap(text, flags, false);
        EXPECT_EQ(names(flags.listBoolFlagNames(), flags.listIntFlagNames()), std::vector<std::string>{"i:a"}) << text;
        EXPECT_EQ(flags.getIntFlag("a", 0)->get(), 3) << text;
        EXPECT_TRUE(parseDebugBooleanMap(text).empty()) << text;
    }
}

TEST(WebserverDebugMapsTest, AlsoDefaultDecidesWhatAResetRestores) {
    const std::string text = R"({"longMap": {"limit": 9}, "booleanMap": {"on": true}})";
    // A fresh registry for each pass keeps defaults stored by one from reaching the other.
    for (const bool alsoDefault : {false, true}) {
        util::FlagRegistry flags;
        parseDebugLongMap(text, flags, alsoDefault);
        bool removed = false;
        // These start values differ from 9 and true, so the checks at the end can only pass if the
        // reset wrote the restored values.
        int32_t limit = 0;
        bool on = false;
        flags.resetIntFlag("limit", removed, limit);
        // Without a stored default, a reset deletes the flag and says so through this output. With
        // one, the flag stays and returns to the parsed value.
        EXPECT_EQ(removed, !alsoDefault) << alsoDefault;
        EXPECT_EQ(flags.hasIntFlag("limit"), alsoDefault);
        flags.resetBoolFlag("on", removed, on, -1);
        EXPECT_EQ(flags.hasBoolFlag("on"), alsoDefault);
        // Restored values are compared only where a default exists to restore.
        if (alsoDefault) {
            EXPECT_EQ(limit, 9);
            EXPECT_TRUE(on);
        }
    }
}

}  // namespace
}  // namespace config
}  // namespace ws
}  // namespace technology
