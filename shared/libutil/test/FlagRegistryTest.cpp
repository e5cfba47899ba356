/*
 * Exercises a registry of named bool, int and string flags by asking for handles, changing values
 * through the registry and reading them back through the handles. A get either creates the flag
 * from its default or finds the value already set, and in both cases records the first default. A
 * reset goes back to that default, or removes the flag when none was recorded. Set and reset
 * return true only when they changed something. The last test runs a reader thread against a
 * writer, because handles are meant to be read while the registry changes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "util/FlagRegistry.h"

TEST(FlagRegistryTest, firstDefaultWinsAndHandlesAreShared) {
    util::FlagRegistry registry;
    util::FlagRegistry::BoolHandle first = registry.getBoolFlag("debugTimerNative", true);
    EXPECT_TRUE(first->get());
    util::FlagRegistry::BoolHandle second = registry.getBoolFlag("debugTimerNative", false);
    // Equal handles mean both callers share one flag object, so a later set reaches everyone who
    // asked earlier. The second default, false, is dropped.
    EXPECT_EQ(first, second);
    EXPECT_TRUE(second->get());
    // the recorded default is still true: a reset restores true
    registry.setBoolFlag("debugTimerNative", false, false, -1);
    // Both outputs start with the opposite of what is expected, so the checks below also prove
    // that the reset wrote them.
    bool removed = true;
    bool newValue = false;
    EXPECT_TRUE(registry.resetBoolFlag("debugTimerNative", removed, newValue, -1));
    EXPECT_FALSE(removed);
    EXPECT_TRUE(newValue);
    EXPECT_TRUE(first->get());
}

TEST(FlagRegistryTest, booleanSetsHonourPriorities) {
    util::FlagRegistry registry;
    util::FlagRegistry::BoolHandle handle = registry.getBoolFlag("debugFeatureNative", true);
    EXPECT_TRUE(registry.setBoolFlag("debugFeatureNative", false, false, 2));
    // The value was set at priority 2, so priority 1 is refused, while an equal priority of 2 is
    // accepted two lines further down.
    EXPECT_FALSE(registry.setBoolFlag("debugFeatureNative", true, false, 1));
    EXPECT_FALSE(handle->get());
    EXPECT_TRUE(registry.setBoolFlag("debugFeatureNative", true, false, 2));
    EXPECT_TRUE(handle->get());
    EXPECT_FALSE(registry.setBoolFlag("debugFeatureNative", true, false, 3));  // same value

    bool removed = false;
    bool newValue = false;
    EXPECT_TRUE(registry.setBoolFlag("debugFeatureNative", false, false, 3));
    // The last set used priority 3, so a reset at 2 is refused and the flag stays false. Priority
    // 3 is enough to restore the default.
    EXPECT_FALSE(registry.resetBoolFlag("debugFeatureNative", removed, newValue, 2));
    EXPECT_FALSE(handle->get());
    EXPECT_TRUE(registry.resetBoolFlag("debugFeatureNative", removed, newValue, 3));
    EXPECT_TRUE(newValue);
    EXPECT_TRUE(handle->get());
    // A name the registry does not know gives false whatever the priority.
    EXPECT_FALSE(registry.resetBoolFlag("unknownNative", removed, newValue, 9));
}

TEST(FlagRegistryTest, resetRemovesAFlagThatNeverHadADefault) {
    util::FlagRegistry registry;
    // The set comes before any get, so the flag exists with value 5 and no default. The get that
    // follows returns 5 and not its own argument 1.
    EXPECT_TRUE(registry.setIntFlag("subPathSender.sendFinishedPathsDelayUsec", 5, false));
    util::FlagRegistry::IntHandle old = registry.getIntFlag("subPathSender.sendFinishedPathsDelayUsec", 1);
    EXPECT_EQ(5, old->get());
    // asking recorded the default 1, so this reset restores it
    bool removed = true;
    int32_t newValue = 0;
    EXPECT_TRUE(registry.resetIntFlag("subPathSender.sendFinishedPathsDelayUsec", removed, newValue));
    EXPECT_FALSE(removed);
    EXPECT_EQ(1, newValue);

    EXPECT_TRUE(registry.setIntFlag("tuning", 5, false));
    util::FlagRegistry::IntHandle stale = registry.getIntFlag("tuning", 0);
    EXPECT_TRUE(registry.setIntFlag("other", 5, false));
    // Nobody has asked for "other", so no default exists and the reset drops the flag. The
    // variable removed still holds false from the earlier reset, so the next check shows that it
    // was written.
    EXPECT_TRUE(registry.resetIntFlag("other", removed, newValue));
    EXPECT_TRUE(removed);
    EXPECT_FALSE(registry.hasIntFlag("other"));
    // After the removal the get starts afresh: it creates the flag again with the default 3, and
    // the old value 5 is gone.
    EXPECT_EQ(3, registry.getIntFlag("other", 3)->get());
    EXPECT_TRUE(registry.hasIntFlag("other"));
    // Removing one flag leaves the handle of another untouched.
    EXPECT_EQ(5, stale->get());
}

TEST(FlagRegistryTest, integerResetWritesTheDefaultBack) {
    util::FlagRegistry registry;
    util::FlagRegistry::IntHandle handle = registry.getIntFlag("limit", 3);
    EXPECT_TRUE(registry.setIntFlag("limit", 9, false));
    EXPECT_EQ(9, handle->get());
    bool removed = true;
    int32_t newValue = 0;
    EXPECT_TRUE(registry.resetIntFlag("limit", removed, newValue));
    EXPECT_FALSE(removed);
    EXPECT_EQ(3, newValue);
    EXPECT_EQ(3, handle->get());
    EXPECT_FALSE(registry.resetIntFlag("limit", removed, newValue));  // already the default

    // With true as the last argument the set replaces the default as well. The default moves from
    // 3 to 4, the plain set of 8 leaves it there, and the reset gives 4.
    EXPECT_TRUE(registry.setIntFlag("limit", 4, true));
    EXPECT_TRUE(registry.setIntFlag("limit", 8, false));
    EXPECT_TRUE(registry.resetIntFlag("limit", removed, newValue));
    EXPECT_EQ(4, newValue);
}

TEST(FlagRegistryTest, textFlagsAndSortedListings) {
    util::FlagRegistry registry;
    for (const char* name : {"c", "a", "b"}) EXPECT_TRUE(registry.setStringFlag(name, name, false));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), registry.listStringFlagNames());
    registry.getBoolFlag("Zeta", false);
    registry.getBoolFlag("alpha", false);
    registry.getBoolFlag("Beta", false);
    // Names are ordered by character code, so capitals come before small letters: "Zeta" precedes
    // "alpha".
    EXPECT_EQ((std::vector<std::string>{"Beta", "Zeta", "alpha"}), registry.listBoolFlagNames());
    EXPECT_TRUE(registry.listIntFlagNames().empty());

    // The set value "a" wins over "ignored", but the default is still recorded, and the reset
    // below restores it.
    util::FlagRegistry::StringHandle handle = registry.getStringFlag("a", "ignored");
    EXPECT_EQ("a", handle->get());
    EXPECT_FALSE(registry.setStringFlag("a", "a", false));
    EXPECT_TRUE(registry.setStringFlag("a", "new text", false));
    EXPECT_EQ("new text", handle->get());
    bool removed = false;
    std::string newValue;
    EXPECT_TRUE(registry.resetStringFlag("a", removed, newValue));
    EXPECT_FALSE(removed);
    EXPECT_EQ("ignored", newValue);
    EXPECT_EQ("ignored", handle->get());
}

TEST(FlagRegistryTest, handlesSeeChangesFromOtherThreads) {
    util::FlagRegistry registry;
    util::FlagRegistry::StringHandle text = registry.getStringFlag("text", "");
    util::FlagRegistry::IntHandle number = registry.getIntFlag("number", 0);
    std::atomic<bool> torn(false);
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            const std::string value = text->get();
            // Each text written below repeats a single letter, so a value with two different
            // letters would be a mix of two writes. The initial empty text has no first letter to
            // compare with.
            if (!value.empty() && value != std::string(value.size(), value[0])) torn = true;
        }
    });
    for (int i = 1; i <= 2000; ++i) {
        // Length and letter change together: i = 27 gives 28 times 'b', i = 28 gives 29 times 'c'.
        // Lengths run from 1 to 50, so the text keeps growing and shrinking under the reader.
        registry.setStringFlag("text", std::string(i % 50 + 1, static_cast<char>('a' + i % 26)), false);
        registry.setIntFlag("number", i, false);
    }
    // The reader uses locals of this test by reference, so it must end before they go away, and
    // before its verdict in torn is read.
    reader.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(2000, number->get());
}
