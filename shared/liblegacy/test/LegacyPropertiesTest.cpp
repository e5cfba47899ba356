/*
 * Checks the property map through its typed getters: replacing values, falling back to defaults,
 * converting text to booleans and integers, and use from several threads. Each test builds its map
 * on the fixture's own pool.
 */
#include <gtest/gtest.h>

#include <apr_general.h>

#include <string>
#include <thread>
#include <vector>

#include "util/AprPool.h"
#include "util/Properties.h"

using util::String;

namespace {

// Googletest makes a new fixture object for each test, so each gets a fresh parent_. The maps are
// locals of the test bodies and are destroyed before that pool.
class LegacyPropertiesTest : public ::testing::Test {
protected:
    // Runs before the first fixture object exists, so APR is initialized by the time parent_ is
    // constructed.
    static void SetUpTestSuite() { apr_initialize(); }
    util::AprPool parent_;
};

}  // namespace

TEST_F(LegacyPropertiesTest, putReplacesAndGettersConvert) {
    util::Properties properties(parent_.get(), false);
    EXPECT_TRUE(properties.put(String("os.name"), String("Linux")));
    EXPECT_TRUE(properties.put(String("os.name"), String("GNU/Linux")));
    EXPECT_EQ(1u, properties.size());
    EXPECT_STREQ("GNU/Linux", properties.getString(String("os.name"), nullptr));
    const char* fallback = "fallback";
    // Compares the pointers, not the text: the getter must hand back the caller's own default.
    EXPECT_EQ(fallback, properties.getString(String("absent"), fallback));
    properties.put(String("empty"), String(""));
    // A stored empty value counts as present and is not replaced by the default.
    EXPECT_STREQ("", properties.getString(String("empty"), fallback));

    struct BoolCase {
        const char* value;
        bool defaultValue;
        bool expected;
    } bools[] = {{"TRUE", false, true}, {"False", true, false}, {"yes", false, false}, {" true", false, false}};
    // Letter case is ignored, but other words and a leading blank give the default.
    for (const BoolCase& c : bools) {
        properties.put(String("flag"), String(c.value));
        EXPECT_EQ(c.expected, properties.getBool(String("flag"), c.defaultValue)) << c.value;
    }
    properties.put(String("flag"), String("FALSE"));
    EXPECT_FALSE(properties.getBool(String("flag"), true));
    EXPECT_TRUE(properties.getBool(String("absent"), true));

    struct IntCase {
        const char* value;
        int expected;
    } ints[] = {{"42", 42},    {"0x10", 16},        {"010", 8},         {" 7", 7}, {"7 ", -1},
                {"12abc", -1}, {"99999999999", -1}, {"3000000000", -1}, {"", 0},   {"-2147483648", -2147483647 - 1}};
    // The prefix selects the base, so "0x10" is 16 and "010" is 8. Trailing characters and values
    // outside int give the default -1, while an empty value gives 0. The smallest int is written
    // as a subtraction because 2147483648 itself does not fit an int.
    for (const IntCase& c : ints) {
        properties.put(String("n"), String(c.value));
        EXPECT_EQ(c.expected, properties.getInt(String("n"), -1)) << c.value;
    }
    EXPECT_EQ(5, properties.getInt(String("absent"), 5));
}

// Four threads write and read the same keys. i % 20 limits them to key.0 through key.19, so 20
// entries remain whichever thread wrote last.
TEST_F(LegacyPropertiesTest, threadSafeMapAcrossThreads) {
    util::Properties properties(parent_.get(), true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&properties, t] {
            for (int i = 0; i < 200; ++i) {
                String key(("key." + std::to_string(i % 20)).c_str());
                properties.put(key, String(t * 1000 + i));
                properties.getInt(key, 0);
                properties.getBool(String("key.0"), false);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(20u, properties.size());
}
