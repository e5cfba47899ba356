/*
 * These tests pin how a server id is chosen from an array of known ids, using small arrays whose
 * answers can be worked out by hand. An explicit id wins, then the hints are tried in argument
 * order, and only when all are zero is a random pick made. Hints go through the encoded-index or
 * the nearest-id lookup, so the first two tests fix the rules that the fallback test builds on.
 * The random generator's state lives with the caller and changes with each pick.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "agent/ServerIdSelection.h"

namespace {

namespace serverid = agent::serverid;

TEST(ServerIdSelectionTest, NearestKnownId) {
    // The ids are unsorted on purpose. The expected result is the smallest id not below the
    // request, or the largest id when there is none: 15 gives 20 and 35 gives 30.
    const std::vector<int32_t> ids = {30, 10, 20};
    const std::vector<std::pair<int32_t, int32_t>> nearest = {{20, 20}, {15, 20}, {35, 30}, {5, 10}, {-7, 10}};
    for (const auto& [id, expected] : nearest)
        EXPECT_EQ(serverid::pickNearest(ids.data(), ids.size(), id), expected) << id;
    const std::vector<int32_t> mixed = {-5, 7};
    // -5 is closer to 0 by distance, yet 7 is expected because it is the first id at or above 0.
    EXPECT_EQ(serverid::pickNearest(mixed.data(), mixed.size(), 0), 7);
    EXPECT_EQ(serverid::pickNearest(mixed.data(), mixed.size(), 9), 7);
    EXPECT_TRUE(serverid::contains(ids.data(), ids.size(), 10));
    EXPECT_FALSE(serverid::contains(ids.data(), ids.size(), 11));
}

TEST(ServerIdSelectionTest, EncodedIndexAndHints) {
    const std::vector<int32_t> ids = {10, 20, 30};
    EXPECT_EQ(serverid::fromEncodedIndex(ids.data(), ids.size(), -1), 0);
    // A negative value v stands for index -(v + 1) modulo the count: -2 gives index 1, and -5
    // gives 4 % 3 = 1, so both yield 20. -1 selects nothing here and returns 0.
    EXPECT_EQ(serverid::fromEncodedIndex(ids.data(), ids.size(), -2), 20);
    EXPECT_EQ(serverid::fromEncodedIndex(ids.data(), ids.size(), -5), 20);
    EXPECT_EQ(serverid::fromEncodedIndex(ids.data(), ids.size(), INT32_MIN), ids[(2147483647u) % 3]);
    EXPECT_EQ(serverid::resolveHint(ids.data(), ids.size(), -2), 20);
    // As -1 encodes no index, the hint falls through to the nearest lookup, which gives 10.
    EXPECT_EQ(serverid::resolveHint(ids.data(), ids.size(), -1), 10);
    EXPECT_EQ(serverid::resolveHint(ids.data(), ids.size(), 25), 30);
}

TEST(ServerIdSelectionTest, FallbacksInOrder) {
    const std::vector<int32_t> ids = {10, 20, 30};
    serverid::RandomState state{1, 2};
    // The explicit 42 is returned although the array does not hold it.
    EXPECT_EQ(serverid::selectWithFallbacks(ids.data(), ids.size(), state, 42, 11, -2, 5), 42);
    EXPECT_EQ(serverid::selectWithFallbacks(ids.data(), ids.size(), state, 0, 11, -2, 5), 20);
    EXPECT_EQ(serverid::selectWithFallbacks(ids.data(), ids.size(), state, 0, 0, -3, 5), 30);
    EXPECT_EQ(serverid::selectWithFallbacks(ids.data(), ids.size(), state, 0, 0, 0, 5), 10);
    EXPECT_EQ(serverid::select(ids.data(), ids.size(), state, 21), 30);
    EXPECT_EQ(state.z, 1u);  // no random pick so far
    std::set<int32_t> seen;
    // With every input zero, each call draws at random; 100 draws are enough for all three ids to
    // turn up.
    for (int i = 0; i < 100; ++i) seen.insert(serverid::selectWithFallbacks(ids.data(), ids.size(), state, 0, 0, 0, 0));
    EXPECT_EQ(seen, (std::set<int32_t>{10, 20, 30}));
}

TEST(ServerIdSelectionTest, RandomPickFollowsTheMultiplyWithCarryStep) {
    const std::vector<int32_t> ids = {1, 2, 3, 4, 5, 6, 7};
    serverid::RandomState state{0x12345678u, 0x9ABCDEF0u};
    const uint32_t z = 36969u * (0x12345678u & 0xFFFFu) + (0x12345678u >> 16);
    const uint32_t w = 18000u * (0x9ABCDEF0u & 0xFFFFu) + (0x9ABCDEF0u >> 16);
    // The shift drops the upper half of z, and the sum wraps at 32 bits before the modulo.
    EXPECT_EQ(serverid::pickRandom(ids.data(), ids.size(), state), ids[((z << 16) + w) % 7]);
    EXPECT_EQ(state.z, z);
    EXPECT_EQ(state.w, w);
}

TEST(ServerIdSelectionTest, EmptyArrayGivesZeroUnlessExplicit) {
    serverid::RandomState state{1, 2};
    EXPECT_FALSE(serverid::contains(nullptr, 0, 0));
    EXPECT_EQ(serverid::pickNearest(nullptr, 0, 5), 0);
    EXPECT_EQ(serverid::fromEncodedIndex(nullptr, 0, -2), 0);
    EXPECT_EQ(serverid::resolveHint(nullptr, 0, 5), 0);
    EXPECT_EQ(serverid::pickRandom(nullptr, 0, state), 0);
    EXPECT_EQ(serverid::select(nullptr, 0, state, 0), 0);
    EXPECT_EQ(serverid::selectWithFallbacks(nullptr, 0, state, 0, 3, 4, 5), 0);
    // An explicit id needs no array, so it survives even a null one.
    EXPECT_EQ(serverid::selectWithFallbacks(nullptr, 0, state, 42, 0, 0, 0), 42);
}

}  // namespace
