// The bounded map: replacing, evicting the oldest key, and time stamps.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <memory>

#include "util/RobinHoodBoundedMap.h"

namespace {

struct Payload {
    int id;
};

TEST(BoundedMapTest, ReplacesAndEvicts) {
    // Room for two keys, without time stamps: both times read 0 below.
    util::RobinHood::BoundedMap<Payload> map(2, false);
    auto a = std::make_shared<Payload>(Payload{1});
    auto b = std::make_shared<Payload>(Payload{2});
    auto c = std::make_shared<Payload>(Payload{3});
    EXPECT_TRUE(map.put(10, a));
    EXPECT_TRUE(map.put(20, b));
    // One reference is the test's and one the map's, which is how the test sees the map let go of
    // a value.
    EXPECT_EQ(2, a.use_count());
    EXPECT_FALSE(map.put(10, c)) << "an existing key is replaced";
    EXPECT_EQ(1, a.use_count());
    EXPECT_EQ(2u, map.size());
    // Replacing also moves the key to the back, from 10, 20 to 20, 10. That is why the next new
    // key evicts 20, although 10 was put first.
    EXPECT_EQ((std::list<std::uint64_t>{20, 10}), map.getOrder());
    EXPECT_EQ(3, map.find(10)->value->id);
    EXPECT_EQ(0, map.find(10)->firstTime);
    EXPECT_EQ(0, map.find(10)->lastTime);

    EXPECT_TRUE(map.put(30, a));
    EXPECT_EQ(nullptr, map.find(20)) << "the oldest key is evicted";
    EXPECT_EQ(1, b.use_count());
    EXPECT_EQ((std::list<std::uint64_t>{10, 30}), map.getOrder());

    util::RobinHood::BoundedMap<Payload> timed(4, true);
    timed.put(1, a);
    EXPECT_GT(timed.find(1)->firstTime, 0);
    EXPECT_EQ(timed.find(1)->firstTime, timed.find(1)->lastTime);
}

TEST(BoundedMapTest, touchMovesAKeyToTheBackSoThatEvictionTakesTheLeastRecentlyUsed) {
    util::RobinHood::BoundedMap<Payload> map(3, true);
    auto a = std::make_shared<Payload>(Payload{1});
    for (std::uint64_t key : {1, 2, 3}) map.put(key, a);
    const std::int64_t firstTime = map.find(1)->firstTime;
    // A hit returns the entry and moves its key to the back; an unknown key gives null and is not
    // added.
    ASSERT_NE(nullptr, map.touch(1));
    EXPECT_EQ(nullptr, map.touch(99));
    EXPECT_EQ((std::list<std::uint64_t>{2, 3, 1}), map.getOrder());
    EXPECT_EQ(firstTime, map.find(1)->firstTime);
    EXPECT_GE(map.find(1)->lastTime, firstTime);
    // The map is full with the order 2, 3, 1, so key 4 pushes out 2; erasing 3 then leaves 1, 4.
    map.put(4, a);
    EXPECT_EQ(nullptr, map.find(2)) << "the least recently used key goes";
    EXPECT_TRUE(map.erase(3));
    EXPECT_FALSE(map.erase(3));
    EXPECT_EQ((std::list<std::uint64_t>{1, 4}), map.getOrder());
    map.clear();
    EXPECT_EQ(0u, map.size());
    // All keys shared this one object, so a count of 1 proves that eviction, erase and clear each
    // dropped their references.
    EXPECT_EQ(1, a.use_count());
}

}  // namespace
