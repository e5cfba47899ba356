// The multiply-with-carry generator: its steps, its seeds and its lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "util/RandomGenerator.h"

namespace {

TEST(RandomGeneratorTest, StepsAndSeeds) {
    util::RandomGenerator generator;
    const std::uint32_t z = generator.getZ();
    const std::uint32_t w = generator.getW();
    unsigned char bytes[8] = {};
    generator.nextBytes(bytes, 0);
    // A request for no bytes must leave the state alone.
    EXPECT_EQ(z, generator.getZ());
    generator.nextBytes(bytes, 3);
    // The low 16 bits are multiplied and the high 16 bits are the carry added to the product.
    const std::uint32_t z1 = 36969u * (z & 0xffffu) + (z >> 16);
    const std::uint32_t w1 = 18000u * (w & 0xffffu) + (w >> 16);
    EXPECT_EQ(z1, generator.getZ()) << "three bytes take one step";
    const std::uint32_t output = (z1 << 16) + w1;
    // The word is handed out low byte first, so bytes[2] holds bits 16 to 23. bytes[3] was not
    // asked for and keeps its 0.
    EXPECT_EQ(static_cast<unsigned char>(output), bytes[0]);
    EXPECT_EQ(static_cast<unsigned char>(output >> 16), bytes[2]);
    EXPECT_EQ(0, bytes[3]);
    generator.nextBytes(bytes, 5);
    // A step yields four bytes, so the fifth needs a second one; z2 is the state between the two.
    const std::uint32_t z2 = 36969u * (z1 & 0xffffu) + (z1 >> 16);
    EXPECT_EQ(36969u * (z2 & 0xffffu) + (z2 >> 16), generator.getZ()) << "five bytes take two steps";

    util::RandomGenerator first;
    util::RandomGenerator second;
    EXPECT_NE(first.getW(), second.getW());
}

// Draws from several threads take turns: together they hand out exactly the
// words a single thread would have drawn, each once, and leave the state where
// that many serial steps leave it.
TEST(RandomGeneratorTest, SharedBetweenThreads) {
    constexpr int kThreads = 4;
    constexpr int kDraws = 20000;
    constexpr std::size_t kWordsPerDraw = 4;
    util::RandomGenerator generator;
    // Read before any thread starts, since the serial replay below begins from this state.
    std::uint32_t z = generator.getZ();
    std::uint32_t w = generator.getW();

    std::vector<std::vector<std::uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends to a vector of its own, bound here while t still has its value;
        // drawn is not resized later, so the reference holds.
        threads.emplace_back([&generator, &words = drawn[t]] {
            words.reserve(kDraws * kWordsPerDraw);
            for (int i = 0; i < kDraws; ++i) {
                std::uint32_t buffer[kWordsPerDraw];
                generator.nextBytes(buffer, sizeof buffer);
                words.insert(words.end(), buffer, buffer + kWordsPerDraw);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<std::uint32_t> expected;
    // One step per word: 4 threads * 20000 draws * 4 words make 320000 steps.
    for (std::size_t i = 0; i < kThreads * kDraws * kWordsPerDraw; ++i) {
        z = 36969u * (z & 0xffffu) + (z >> 16);
        w = 18000u * (w & 0xffffu) + (w >> 16);
        expected.push_back((z << 16) + w);
    }
    EXPECT_EQ(z, generator.getZ());
    EXPECT_EQ(w, generator.getW());
    std::vector<std::uint32_t> all;
    for (const auto& words : drawn) all.insert(all.end(), words.begin(), words.end());
    // How the threads interleave is not fixed, so both sides are sorted and only the words and
    // their counts are compared.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(all == expected) << "a word was lost or handed out twice";
}

}  // namespace
