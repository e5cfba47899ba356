// The counter blocks of the path and auto-sensor statistics as they lie in
// shared memory (SharedStatistics): plain records with their spin lock word.
// A snapshot block is read and written under the lock of its current block.
#pragma once

#include <cstdint>

#include "util/CompactSpinLock.h"

namespace correlation {

// Root paths and sub-paths considered and ignored, per one-minute period.
struct PathCounters {
    explicit PathCounters(int64_t startUs) : periodStartUs(startUs) {}
    int64_t periodStartUs;
    // The length of the closed period (snapshot only).
    uint32_t periodMs = 0;
    uint32_t rootPaths = 0;
    uint32_t rootIgnored = 0;
    uint32_t subPaths = 0;
    uint32_t subIgnored = 0;
    // The snapshot holds a closed period not yet reported.
    bool valid = false;
    // Guards no field the analysis can name: this block's counters and those
    // of its snapshot, which the current block's lock guards.
    util::CompactSpinLock lock;
};

// Sub-path messages per server slot, per ten-minute period. Slot 0 collects
// every server id outside 1 to 255.
struct ServerMessageCounters {
    static constexpr int SLOTS = 256;
    explicit ServerMessageCounters(int64_t startUs) : periodStartUs(startUs) {}
    int64_t periodStartUs;
    uint32_t paths[SLOTS] = {};
    uint32_t messages[SLOTS] = {};
    uint32_t totalMessages = 0;
    bool valid = false;
    // Guards no field the analysis can name: this block's counters and those
    // of its snapshot, which the current block's lock guards.
    util::CompactSpinLock lock;
};

// Minimum, maximum and sum of one figure (the snapshot's sum is the average
// once the period is closed).
template <class Value>
struct StatisticFigure {
    Value min = 0;
    Value max = 0;
    double sum = 0;
};

// The auto-sensor figures per one-minute period.
struct AutosensorCounters {
    explicit AutosensorCounters(int64_t startUs) : periodStartUs(startUs) {}
    // Everything zero again but the lock word, which the caller holds.
    void restart(int64_t startUs) {
        sleepTimeUs = {};
        takeTimeUs = {};
        numThreads = {};
        removedSamples = {};
        periodStartUs = startUs;
        periodLengthUs = 0;
        sleepTimeCount = takeTimeCount = removedSamplesCount = numThreadsCount = 0;
        valid = false;
    }
    StatisticFigure<int64_t> sleepTimeUs;
    StatisticFigure<int64_t> takeTimeUs;
    StatisticFigure<uint64_t> numThreads;
    StatisticFigure<uint64_t> removedSamples;
    int64_t periodStartUs;
    // The length of the closed period (snapshot only).
    int64_t periodLengthUs = 0;
    uint64_t sleepTimeCount = 0;
    uint64_t takeTimeCount = 0;
    uint64_t removedSamplesCount = 0;
    uint64_t numThreadsCount = 0;
    bool valid = false;
    // Guards no field the analysis can name: this block's counters and those
    // of its snapshot, which the current block's lock guards.
    util::CompactSpinLock lock;
};

}  // namespace correlation
