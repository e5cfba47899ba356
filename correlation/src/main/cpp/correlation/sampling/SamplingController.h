// Adaptive traffic management of root paths: counts each analysed root path
// under its sampling key and hands out the entry whose sampler decides it
// (the entry of the key, or the catch-all "Rest"). Until the first analysis
// a warm-up rule sets the catch-all exponent from the raw path rate. The
// engine owns one. Path-starting threads call getEntry, countPath and
// countReducedPath; the send thread configures and refreshes; restart runs
// where the configuration is applied. Locks: refresh before counters;
// counters before statistics or entries; statistics released before entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>

#include "correlation/CorrelationRuntimeConfig.h"
#include "correlation/detail/CorrelationDebugLogFlags.h"
#include "correlation/sampling/ExponentSampler.h"
#include "correlation/sampling/PathThroughputObserver.h"
#include "correlation/sampling/SamplingRefresher.h"
#include "util/RobinHoodMap.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace util {
class Log;
}  // namespace util

namespace correlation {

class Correlation;

class SamplingController : public SamplingRefresher {
public:
    // One sampling decision for the root paths of a key: fixed once built,
    // apart from its sampler. Shared by every path that holds it; a replaced
    // entry lives on while a path holds it.
    class Entry : private boost::noncopyable {
    public:
        Entry(uint64_t key, uint64_t paths, int32_t type, uint32_t exponent, std::string name)
            : key_(key), paths_(paths), type_(type), sampler_(exponent), name_(std::move(name)) {}

        // 0 for the catch-all entry.
        uint64_t getKey() const { return key_; }
        // Root paths of the key in the period the last analysis looked at.
        uint64_t getPaths() const { return paths_; }
        // The analyzer type (AnalyzerType::Enum); -1 when none.
        int32_t getType() const { return type_; }
        const std::string& getName() const { return name_; }
        ExponentSampler& getSampler() { return sampler_; }
        uint32_t getExponent() const { return sampler_.getExponent(); }
        // The exponent of a share of the load: about 2^i times its fair share
        // (percent * paths / share / divisor around 200 * 2^i) gives i, at most 15.
        void adjustExponent(uint64_t percent, uint64_t share, uint64_t divisor);

    private:
        const uint64_t key_;
        const uint64_t paths_;
        const int32_t type_;
        ExponentSampler sampler_;
        const std::string name_;
    };
    typedef std::shared_ptr<Entry> EntrySharedPtr;

    static constexpr uint64_t DEFAULT_ROOT_PATH_THRESHOLD = 1000;
    static constexpr uint32_t DEFAULT_TOP_X = 20;
    static constexpr uint32_t MAXIMUM_TOP_X = 100;
    static constexpr uint32_t MAXIMUM_TRACKED_KEYS = 2000;
    static constexpr uint32_t DEFAULT_BUCKET_PERCENT = 5;
    static constexpr int32_t DEFAULT_NORMALIZATION_LEVEL = 2147483647;
    static constexpr int32_t MAXIMUM_ANALYZER_TYPE = 10;

    explicit SamplingController(WallClock clock = &systemWallClockMicros);
    ~SamplingController() override;

    // Back to the state of construction: defaults, empty counts and
    // statistics, warm-up on, a fresh catch-all entry; the refresh clock
    // starts now.
    void restart(util::Log* log);
    // Takes the adaptive-sampling settings (each only within its range) and
    // the adaptive-sampling log switch; at the start of each send cycle.
    void configure(const CorrelationRuntimeConfig::Settings& settings, const CorrelationDebugLogFlags& logFlags);
    // Counts a root path under its key and returns the entry that decides
    // it; empty for a type outside 0 to 10. name may be null.
    // Throws std::overflow_error or std::bad_alloc when a new key cannot be
    // placed (the path is counted all the same).
    EntrySharedPtr getEntry(Correlation& correlation, uint64_t key, int32_t type, const char* name);
    void countPath();
    void countReducedPath();

    // Traffic management, on the engine's send thread: a burst or a due
    // 60-second refresh closes the observation period and rebuilds the
    // entries from its key statistics. Nothing while the threshold is 0.
    void refresh(Correlation& correlation, bool resetShared);
    // Closes the period at now (microseconds) and analyses it; a burst scales
    // the threshold to the observed span.
    void analyze(Correlation& correlation, uint64_t now, bool burst);
    // Ends the warm-up and rebuilds the entries: the busiest keys of each type
    // (topX per type) get entries with their own exponents, the others "Rest".
    void analyzeTraffic(util::Log* log, uint64_t periodPaths, uint64_t reducedPaths, uint64_t threshold);
    void logTrafficManagement(util::Log* log, bool burst, uint64_t periodPaths, uint64_t reducedPaths,
                              uint64_t elapsedMicros, uint64_t threshold);
    static void logEntry(util::Log* log, const EntrySharedPtr& entry, uint64_t total);
    uint64_t getExpectedPaths();
    uint64_t getBuckets();
    uint64_t getAdaptedThreshold() const { return adaptedThreshold_.load(std::memory_order_relaxed); }
    // The entry of a key chosen by the last analysis; empty when the key has none.
    EntrySharedPtr getSelectedEntry(uint64_t key);
    void setWarmup(util::Log* log, bool on);

    uint64_t getRootPathThreshold() const { return rootPathThreshold_.load(std::memory_order_relaxed); }
    uint32_t getTopX() const { return topX_.load(std::memory_order_relaxed); }
    uint32_t getMaxTrackedKeys() const { return maxTrackedKeys_.load(std::memory_order_relaxed); }
    uint32_t getBucketPercent() const { return bucketPercent_.load(std::memory_order_relaxed); }
    int32_t getNormalizationLevel() const { return normalizationLevel_.load(std::memory_order_relaxed); }
    bool isWarmup() const { return warmup_.load(std::memory_order_relaxed); }
    bool isAdaptiveLogging() const { return adaptiveLogging_.load(std::memory_order_relaxed); }
    uint64_t getAllPaths();
    uint64_t getPeriodPaths();
    uint64_t getReducedPaths();
    // Paths of the key in the current period; 0 for an untracked key.
    uint64_t getKeyPaths(uint64_t key);
    uint32_t getTrackedKeys();
    uint64_t getOverflowPaths();
    EntrySharedPtr getRest();
    PathThroughputObserver& getThroughputObserver() { return throughputObserver_; }

private:
    struct KeyStatistics {
        uint64_t key;
        uint64_t paths;
        std::string name;
        int32_t type;
    };
    struct EntryNode {
        uint64_t key;
        EntrySharedPtr entry;
    };

    // The entries an analysis selected, keyed in signed order.
    typedef std::map<int64_t, EntrySharedPtr> SelectedEntries;
    struct Candidate {
        uint64_t key;
        uint64_t paths;
        int32_t type;
        std::string name;
    };

    static EntrySharedPtr newCatchAllEntry(uint32_t exponent, const char* name);
    // Highest path counts first; equal counts by signed key.
    static void sortCandidates(std::vector<Candidate>& candidates);
    // Up to topX candidates of each type 0 to 10; the rest's path count.
    static uint64_t selectTopEntries(const std::vector<Candidate>& candidates, uint32_t topX,
                                     SelectedEntries& selected);
    // Sets the exponents within the budget; returns the bucket count.
    uint64_t computeExponents(uint64_t periodPaths, uint64_t threshold, uint32_t topX, uint32_t bucketPercent,
                              SelectedEntries& selected, Entry& rest, uint64_t& expectedPaths);
    static uint64_t sumExpectedPaths(const SelectedEntries& selected, const Entry& rest);
    // Counts a path; with warmupCheck, the warm-up check runs first.
    void countPath(bool warmupCheck);
    // The warm-up rule; runs before the path is counted.
    void checkWarmup() KESTROVA_REQUIRES(countersLock_);
    void setWarmupLocked(util::Log* log, bool on) KESTROVA_REQUIRES(countersLock_);

    std::atomic<uint64_t> periodStart_;
    std::atomic<uint64_t> rootPathThreshold_;
    std::atomic<uint64_t> adaptedThreshold_;
    std::atomic<uint32_t> topX_;
    std::atomic<uint32_t> maxTrackedKeys_;
    std::atomic<uint32_t> bucketPercent_;
    std::atomic<int32_t> normalizationLevel_;
    uint64_t allPaths_ KESTROVA_GUARDED_BY(countersLock_);
    uint64_t periodPaths_ KESTROVA_GUARDED_BY(countersLock_);
    uint64_t expectedPaths_ KESTROVA_GUARDED_BY(countersLock_);
    uint64_t reducedPaths_ KESTROVA_GUARDED_BY(countersLock_);
    uint64_t buckets_ KESTROVA_GUARDED_BY(countersLock_);
    util::SpinLock countersLock_;
    std::atomic<bool> adaptiveLogging_;
    // Read without the lock on every path; changed under it.
    std::atomic<bool> warmup_;
    uint64_t warmupCheckpoint_ KESTROVA_GUARDED_BY(countersLock_);
    // Guards no field the analysis can name: one refresh at a time, while the
    // observer's record side needs no lock.
    util::SpinLock refreshLock_;
    PathThroughputObserver throughputObserver_;
    util::SpinLock statisticsLock_;
    util::RobinHood::Map<uint64_t, KeyStatistics> keyStatistics_ KESTROVA_GUARDED_BY(statisticsLock_);
    uint64_t overflowPaths_ KESTROVA_GUARDED_BY(statisticsLock_);
    std::string overflowName_ KESTROVA_GUARDED_BY(statisticsLock_);
    int32_t overflowType_ KESTROVA_GUARDED_BY(statisticsLock_);
    util::SpinLock entriesLock_;
    util::RobinHood::Map<uint64_t, EntryNode> entries_ KESTROVA_GUARDED_BY(entriesLock_);
    EntrySharedPtr rest_ KESTROVA_GUARDED_BY(entriesLock_);
};

}  // namespace correlation
