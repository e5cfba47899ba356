// The exponent sampler: one sampled call per window, at a random place, under
// exponent changes and from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "correlation/sampling/ExponentSampler.h"

namespace {

using correlation::ExponentSampler;

// The places of the sampled call in each of windows consecutive windows;
// fails when a window has not exactly one.
std::vector<uint32_t> sampledPlaces(ExponentSampler& sampler, uint32_t windowSize, uint32_t windows) {
    // The sampler must stand at the start of a window on entry. Otherwise the windows counted here
    // straddle the sampler's own, and one of them can see no sample or two.
    std::vector<uint32_t> places;
    for (uint32_t window = 0; window < windows; ++window) {
        uint32_t sampled = 0;
        for (uint32_t call = 0; call < windowSize; ++call) {
            if (sampler.shouldSample()) {
                ++sampled;
                places.push_back(call);
            }
        }
        EXPECT_EQ(1u, sampled) << "window " << window;
        // Stops at the first bad window, since the ones after it would probably fail too and flood
        // the output.
        if (sampled != 1) break;
    }
    return places;
}

TEST(ExponentSampler, samplesExactlyOneCallPerWindowAtARandomPlace) {
    ExponentSampler sampler(3);
    EXPECT_EQ(8u, sampler.getMultiplicity());
    const std::vector<uint32_t> places = sampledPlaces(sampler, 8, 100000);
    ASSERT_EQ(100000u, places.size());
    std::vector<uint32_t> perPlace(8, 0);
    for (uint32_t place : places) ++perPlace[place];
    for (uint32_t place = 0; place < 8; ++place) {
        // The mean is 100000 / 8 = 12500 with a standard deviation of about 105, so a uniform draw
        // practically never falls to 11000.
        EXPECT_GT(perPlace[place], 11000u) << "place " << place << " is drawn about one time in eight";
    }

    // The default exponent is 0, which makes a window of one call.
    ExponentSampler everyCall;
    for (int call = 0; call < 1000; ++call) ASSERT_TRUE(everyCall.shouldSample());
}

TEST(ExponentSampler, exponentChangesStartANewWindow) {
    ExponentSampler sampler;
    EXPECT_EQ(15u, sampler.setExponent(20)) << "clamped";
    sampledPlaces(sampler, 1u << 15, 2);

    // Decreasing at 0 must stay at 0 and not wrap around to a huge unsigned exponent.
    sampler.setExponent(0);
    sampler.decreaseExponent();
    EXPECT_EQ(0u, sampler.getExponent());
    EXPECT_TRUE(sampler.shouldSample());

    sampler.setExponent(3);
    // Uses up one call of a window of eight. If the decrease kept that window, the windows of four
    // counted below would be out of step.
    sampler.shouldSample();  // a window already begun
    sampler.decreaseExponent();
    EXPECT_EQ(2u, sampler.getExponent());
    sampledPlaces(sampler, 4, 1000);
}

TEST(ExponentSampler, eightThreadsShareTheWindows) {
    ExponentSampler sampler(3);
    const int threads = 8;
    const int callsPerThread = 80000;
    std::atomic<int> sampled{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            int mine = 0;
            for (int call = 0; call < callsPerThread; ++call) mine += sampler.shouldSample() ? 1 : 0;
            sampled.fetch_add(mine);
        });
    }
    for (std::thread& worker : workers) worker.join();
    // 640000 calls are a whole number of windows, so the expected 80000 samples are exact and not
    // a mean. A lost or doubly counted call could shift the sum.
    EXPECT_EQ(threads * callsPerThread / 8, sampled.load()) << "every call counted in some window";
}

}  // namespace
