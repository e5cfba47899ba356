// The Robin Hood map against std::unordered_map: growth, erasing, clearing, overflow
// and text keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/HashBytes.h"
#include "util/RobinHoodMap.h"

namespace {

// The map fills in the key on insert; the tests set only the value.
struct MapEntry {
    std::uint64_t key;
    std::uint64_t value;
};

using IntMap = util::RobinHood::Map<std::uint64_t, MapEntry>;

TEST(RobinHoodMapTest, AgreesWithUnorderedMap) {
    IntMap map;
    std::unordered_map<std::uint64_t, std::uint64_t> reference;
    // The fixed seed makes a failing run repeat with the same operations.
    std::mt19937_64 random(42);
    for (int i = 0; i < 1000000; ++i) {
        // A small key space so that inserts, hits and erases all happen often.
        const std::uint64_t key = random() % 20000;
        switch (random() % 3) {
            case 0: {
                // insert returns the node of a new or an existing key, so the assignment
                // overwrites just as reference[key] does.
                MapEntry* entry = map.insert(key);
                entry->value = i;
                reference[key] = i;
                break;
            }
            case 1: {
                const MapEntry* entry = map.find(key);
                const auto found = reference.find(key);
                ASSERT_EQ(found != reference.end(), entry != nullptr) << key;
                if (entry != nullptr) {
                    ASSERT_EQ(found->second, entry->value);
                }
                break;
            }
            default:
                ASSERT_EQ(reference.erase(key) == 1, map.eraseKey(key)) << key;
        }
        ASSERT_EQ(reference.size(), map.size());
    }
    // Looking up the reference's keys is enough: the sizes are equal, so the map can't hold an
    // extra one.
    for (const auto& item : reference) {
        ASSERT_NE(nullptr, map.find(item.first));
        EXPECT_EQ(item.second, map.find(item.first)->value);
    }
}

TEST(RobinHoodMapTest, SearchesAcrossTheEightBucketWindowAndTheTableEnd) {
    // Home bucket = key % 64 and equal hash bits for every key: clusters at
    // the start, in the middle and wrapping round the end of a 64-bucket table,
    // longer than the eight buckets a search looks at first.
    struct Identity {
        std::uint64_t operator()(std::uint64_t key) const { return key; }
    };
    util::RobinHood::Map<std::uint64_t, MapEntry, Identity> map;
    std::vector<std::uint64_t> present;
    // The 13 keys of home 60 don't fit into buckets 60 to 63, so the rest wrap round to the start
    // and meet the cluster of home 0.
    for (std::uint64_t home : {0u, 20u, 60u}) {
        for (std::uint64_t j = 0; j < 13; ++j) present.push_back(home + 64 * j);
    }
    for (std::uint64_t key : present) map.insert(key)->value = key + 1;
    // The homes above hold only for 64 buckets. The 39 keys are too many for 32 buckets, which
    // allow 25, and within the 51 that 64 allow.
    ASSERT_EQ(64u, map.bucketCount());
    for (std::size_t round = 0; round < 3; ++round) {
        for (std::uint64_t key : present) {
            const MapEntry* entry = map.find(key);
            ASSERT_NE(nullptr, entry) << key << " in round " << round;
            EXPECT_EQ(key + 1, entry->value);
        }
        // None of these keys was inserted. Homes 5, 27 and 63 belong to no present key but lie
        // inside the clusters, so their searches start among entries of other homes.
        for (std::uint64_t home : {0u, 5u, 20u, 27u, 60u, 63u}) {
            for (std::uint64_t j = 13; j < 20; ++j) EXPECT_EQ(nullptr, map.find(home + 64 * j)) << home + 64 * j;
        }
        // Erasing shifts the rest of each cluster back one place.
        for (std::size_t i = round; i < present.size(); i += 5) {
            EXPECT_TRUE(map.eraseKey(present[i]));
            EXPECT_EQ(nullptr, map.find(present[i]));
        }
        // Keeps just the keys that the loop above did not erase, by the same index rule: round 0
        // drops indices 0, 5, 10 up to 35, which leaves 31 of 39 keys for the next round.
        std::vector<std::uint64_t> kept;
        for (std::size_t i = 0; i < present.size(); ++i) {
            if ((i < round || (i - round) % 5 != 0)) kept.push_back(present[i]);
        }
        present.swap(kept);
    }
}

TEST(RobinHoodMapTest, GrowthPointsAndNodeStability) {
    IntMap map;
    EXPECT_EQ(0u, map.bucketCount());
    // The table doubles when a key would exceed the limit: 4 buckets take 3 keys, so the fourth
    // key makes 8; those take 6, so the seventh makes 16.
    const std::uint64_t expected[] = {4, 4, 4, 8, 8, 8, 16};
    std::vector<MapEntry*> nodes;
    for (std::uint64_t i = 0; i < 7; ++i) {
        nodes.push_back(map.insert(i * 1000));
        nodes.back()->value = i;
        EXPECT_EQ(expected[i], map.bucketCount()) << "after key " << i + 1;
    }
    EXPECT_EQ(12u, map.getGrowLimit());
    // The pointers were taken before and between the two growths, so a node that moved with its
    // bucket would show here.
    for (std::uint64_t i = 0; i < 7; ++i) EXPECT_EQ(nodes[i], map.find(i * 1000)) << "nodes never move";
    EXPECT_EQ(nodes[3], map.insert(3000)) << "insert finds the existing node";

    for (std::uint64_t n : {4u, 8u, 16u, 32u, 64u, 1024u}) {
        // The limit is slightly below four fifths: 1024 buckets allow 816, which is 16 times the
        // 51 of 64 buckets, not 819.
        static const std::uint64_t limits[] = {3, 6, 12, 25, 51, 816};
        static int index = 0;
        EXPECT_EQ(limits[index++], IntMap::allowed(n));
    }
}

TEST(RobinHoodMapTest, ClearKeepsTableAndPoolForReuse) {
    IntMap map;
    for (std::uint64_t key = 0; key < 100; ++key) map.insert(key)->value = key;
    const std::uint64_t buckets = map.bucketCount();
    const std::size_t blocks = map.getPool().getBlockCount();
    map.clear();
    EXPECT_EQ(0u, map.size());
    EXPECT_EQ(nullptr, map.find(7));
    EXPECT_EQ(buckets, map.bucketCount());
    // Different keys from the first hundred, so an entry that survived the clear would show in the
    // size.
    for (std::uint64_t key = 100; key < 200; ++key) map.insert(key)->value = key;
    EXPECT_EQ(100u, map.size());
    EXPECT_EQ(150u, map.find(150)->value);
    EXPECT_EQ(buckets, map.bucketCount()) << "as many entries again need no growth";
    EXPECT_EQ(blocks, map.getPool().getBlockCount()) << "the cleared nodes are reused";
}

TEST(RobinHoodMapTest, EraseKeepsProbeSequences) {
    // Keys that all share one home bucket form a long cluster.
    struct SameHash {
        std::uint64_t operator()(std::uint64_t) const { return 5; }
    };
    util::RobinHood::Map<std::uint64_t, MapEntry, SameHash> map;
    for (std::uint64_t k = 1; k <= 40; ++k) map.insert(k);
    for (std::uint64_t k = 2; k <= 40; k += 3) {
        ASSERT_TRUE(map.eraseKey(k));
        for (std::uint64_t other = 1; other <= 40; ++other) {
            // Keys 2, 5, 8 and so on go in ascending order. After k = 5, keys 2 and 5 must be
            // missing while 8 is still found.
            const bool erased = other <= k && other % 3 == 2;
            EXPECT_EQ(!erased, map.find(other) != nullptr) << other << " after erasing " << k;
        }
    }
}

TEST(RobinHoodMapTest, OverflowKeepsTheOldTable) {
    // A hash that puts every key home at bucket 0: distances reach 255 long
    // before the table is half full.
    struct Clustered {
        std::uint64_t operator()(std::uint64_t) const { return 0; }
    };
    util::RobinHood::Map<std::uint64_t, MapEntry, Clustered> map;
    std::uint64_t inserted = 0;
    bool overflowed = false;
    // The bound only ends the loop should the map never throw.
    for (std::uint64_t k = 0; k < 100000 && !overflowed; ++k) {
        try {
            map.insert(k)->value = k + 1;
            // Reached only when insert returned, so the count leaves out the key that failed.
            ++inserted;
        } catch (const std::overflow_error& e) {
            EXPECT_STREQ("util::RobinHood::Map overflow", e.what());
            overflowed = true;
        }
    }
    ASSERT_TRUE(overflowed);
    // The failed insert must leave no trace: the size is unchanged and each earlier key keeps its
    // value.
    EXPECT_EQ(inserted, map.size());
    for (std::uint64_t k = 0; k < inserted; ++k) {
        ASSERT_NE(nullptr, map.find(k)) << k;
        EXPECT_EQ(k + 1, map.find(k)->value);
    }
    // Keys count up from 0, so this is the very key that failed; trying it again must fail the
    // same way.
    EXPECT_THROW(map.insert(inserted), std::overflow_error);
    EXPECT_EQ(inserted, map.size());
}

TEST(RobinHoodMapTest, ForEachVisitsEveryEntryOnce) {
    IntMap map;
    for (std::uint64_t key = 0; key < 1000; ++key) map.insert(key)->value = key * 2;
    map.eraseKey(500);
    std::vector<int> seen(1000, 0);
    map.forEach([&](const MapEntry& entry) {
        // A failed ASSERT returns from the lambda, not from the test, and skips the count below,
        // so that key is reported again in the check of seen.
        ASSERT_EQ(entry.key * 2, entry.value);
        ++seen[entry.key];
    });
    for (std::uint64_t key = 0; key < 1000; ++key) EXPECT_EQ(key == 500 ? 0 : 1, seen[key]) << key;
    map.clear();
    map.forEach([](const MapEntry&) { ADD_FAILURE() << "an entry left after clear"; });
}

TEST(RobinHoodMapTest, TextKeys) {
    struct Dimension {
        std::string key;
        int value;
    };
    util::RobinHood::Map<std::string, Dimension, util::RobinHood::TextHash> map;
    // Text keys hash as their bytes do under hashBytes with the shared seed.
    EXPECT_EQ(util::hashBytes("abc", 3, util::kHashBytesSeed), util::RobinHood::TextHash()(std::string("abc")));
    for (int i = 0; i < 1000; ++i) map.insert("dimension-" + std::to_string(i))->value = i;
    for (int i = 0; i < 1000; i += 2) ASSERT_TRUE(map.eraseKey("dimension-" + std::to_string(i)));
    for (int i = 0; i < 1000; ++i) {
        const Dimension* found = map.find("dimension-" + std::to_string(i));
        // The even numbers were erased, so only odd ones may be found, each with its own value.
        ASSERT_EQ(i % 2 == 1, found != nullptr) << i;
        if (found != nullptr) {
            EXPECT_EQ(i, found->value);
        }
    }
}

}  // namespace
