/*
 * Counts root paths under their sampling keys and hands each analysed path the entry whose sampler
 * decides it. getEntry takes a path through separate lock holds: the warm-up check and the
 * counters, then the key's statistics, then the lookup among the entries of the last analysis,
 * with rest_ for a key that has none. The key statistics gathered here do not change a decision
 * until the next analysis turns them into entries. Settings are relaxed atomics, so configure can
 * change them while paths are being counted.
 */
#include "correlation/sampling/SamplingController.h"

#include "correlation/Correlation.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace correlation {

namespace {
const char* const CATCH_ALL_NAME = "Rest";
const char* const WARMUP_NAME = "Warmup";
}  // namespace

// The base is built first, so now() already has its clock here. The last refresh time stays 0
// until the first due check or a restart.
SamplingController::SamplingController(WallClock clock)
    : SamplingRefresher(clock),
      periodStart_(now()),
      rootPathThreshold_(DEFAULT_ROOT_PATH_THRESHOLD),
      adaptedThreshold_(0),
      topX_(DEFAULT_TOP_X),
      maxTrackedKeys_(MAXIMUM_TRACKED_KEYS),
      bucketPercent_(DEFAULT_BUCKET_PERCENT),
      normalizationLevel_(DEFAULT_NORMALIZATION_LEVEL),
      allPaths_(0),
      periodPaths_(0),
      expectedPaths_(0),
      reducedPaths_(0),
      buckets_(0),
      adaptiveLogging_(false),
      warmup_(true),
      warmupCheckpoint_(0),
      throughputObserver_(now()),
      overflowPaths_(0),
      overflowName_(CATCH_ALL_NAME),
      overflowType_(-1),
      rest_(newCatchAllEntry(0, CATCH_ALL_NAME)) {}

SamplingController::~SamplingController() = default;

// With zero paths and type -1 the entry stands for no key, and logEntry skips it.
SamplingController::EntrySharedPtr SamplingController::newCatchAllEntry(uint32_t exponent, const char* name) {
    return std::make_shared<Entry>(0, 0, -1, exponent, name);
}

// countersLock_ is held throughout and the other two locks are nested in it one after the other,
// so no path is counted and no warm-up check runs halfway through the reset.
void SamplingController::restart(util::Log* log) {
    // Built before the locks, so that nothing under them allocates.
    EntrySharedPtr rest = newCatchAllEntry(0, CATCH_ALL_NAME);
    util::LockGuard counters(countersLock_);
    periodStart_.store(now(), std::memory_order_relaxed);
    rootPathThreshold_.store(DEFAULT_ROOT_PATH_THRESHOLD, std::memory_order_relaxed);
    adaptedThreshold_.store(0, std::memory_order_relaxed);
    topX_.store(DEFAULT_TOP_X, std::memory_order_relaxed);
    maxTrackedKeys_.store(MAXIMUM_TRACKED_KEYS, std::memory_order_relaxed);
    bucketPercent_.store(DEFAULT_BUCKET_PERCENT, std::memory_order_relaxed);
    normalizationLevel_.store(DEFAULT_NORMALIZATION_LEVEL, std::memory_order_relaxed);
    allPaths_ = 0;
    periodPaths_ = 0;
    expectedPaths_ = 0;
    reducedPaths_ = 0;
    buckets_ = 0;
    setWarmupLocked(log, true);
    // With the checkpoint at 0, the next path that comes through getEntry runs a warm-up check at
    // once.
    warmupCheckpoint_ = 0;
    {
        util::LockGuard statistics(statisticsLock_);
        keyStatistics_.clear();
        overflowPaths_ = 0;
    }
    {
        util::LockGuard entries(entriesLock_);
        entries_.clear();
        rest_.swap(rest);
    }
    // A non-zero time also keeps isRefreshDue from taking the shared block's period start as the
    // last refresh.
    setLastRefresh(now());
    // The old catch-all entry is let go after the locks (rest holds it now).
}

void SamplingController::configure(const CorrelationRuntimeConfig::Settings& settings,
                                   const CorrelationDebugLogFlags& logFlags) {
    // A threshold of 0 turns the periodic analysis off, because refresh then returns at once.
    rootPathThreshold_.store(static_cast<uint32_t>(settings.adaptiveSamplingRootPathThreshold),
                             std::memory_order_relaxed);
    const uint32_t topX = static_cast<uint32_t>(settings.adaptiveSamplingTopXLimit);
    // 0 selects the default of 20 and 150 is cut to 100, so topX_ stays between 1 and 100.
    topX_.store(topX == 0 ? DEFAULT_TOP_X : (topX > MAXIMUM_TOP_X ? MAXIMUM_TOP_X : topX), std::memory_order_relaxed);
    const int32_t bucketPercent = settings.adaptiveSamplingBucketSizePercent;
    // A value out of range leaves the previous setting in force, and so does a negative
    // normalization level below.
    if (bucketPercent >= 1 && bucketPercent <= 100) {
        bucketPercent_.store(static_cast<uint32_t>(bucketPercent), std::memory_order_relaxed);
    }
    const int32_t normalizationLevel = settings.adaptiveSamplingNormalizationLevel;
    if (normalizationLevel >= 0) normalizationLevel_.store(normalizationLevel, std::memory_order_relaxed);
    adaptiveLogging_.store(logFlags.isSet(CorrelationDebugLogFlags::ADAPTIVE_SAMPLING), std::memory_order_relaxed);
}

void SamplingController::countPath() { countPath(false); }

void SamplingController::countPath(bool warmupCheck) {
    {
        // One hold of the lock for the warm-up check and the count.
        util::LockGuard guard(countersLock_);
        // Runs before the increments, so the first check sees a period count of 0, which meets the
        // initial checkpoint of 0.
        if (warmupCheck && isWarmup()) checkWarmup();
        ++allPaths_;
        ++periodPaths_;
    }
    // Done outside the lock, since the shared count is atomic. The block is null unless this
    // process counts into one.
    SharedSamplingBlock* block = countingBlock();
    if (block != nullptr) block->countPath();
}

void SamplingController::countReducedPath() {
    util::LockGuard guard(countersLock_);
    ++reducedPaths_;
}

void SamplingController::setWarmup(util::Log* log, bool on) {
    util::LockGuard guard(countersLock_);
    setWarmupLocked(log, on);
}

void SamplingController::setWarmupLocked(util::Log* log, bool on) {
    // Returning here when nothing changes keeps the log to real transitions. The relaxed read is
    // exact because writers hold countersLock_.
    if (on == warmup_.load(std::memory_order_relaxed)) return;
    if (isAdaptiveLogging() && log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
        log->logf(util::Log::LOG_INFO, "SamplingController: warmup phase %s", on ? "enabled" : "disabled");
    }
    warmup_.store(on, std::memory_order_relaxed);
}

void SamplingController::checkWarmup() {
    // Not a test for equality: countPath without the check also raises periodPaths_ and may carry
    // it past a checkpoint.
    if (periodPaths_ < warmupCheckpoint_) return;
    // The checks fall at 0, 3, 12, 39, 120, 363, 1092, ... paths of the period.
    warmupCheckpoint_ = 3 * warmupCheckpoint_ + 3;
    const SharedSamplingBlock* block = getSharedBlock();
    // In a cluster the rate of all workers counts, not this process's own.
    uint64_t rate = block != nullptr ? block->getCurrentPeriodPaths() : periodPaths_;
    const uint64_t threshold = getRootPathThreshold();
    uint32_t exponent = 0;
    // Halves the rate until it fits the threshold. With a threshold of 1000, 3279 paths become
    // 1639 and then 819, which gives exponent 2.
    while (rate > threshold && rate != 0 && exponent < ExponentSampler::MAXIMUM_EXPONENT) {
        rate >>= 1;
        ++exponent;
    }
    {
        // Released before the new entry is allocated. The caller's hold of countersLock_ keeps
        // another warm-up check from changing rest_ in between.
        util::LockGuard entries(entriesLock_);
        if (rest_->getSampler().getExponent() == exponent) return;
    }
    EntrySharedPtr warmupEntry = newCatchAllEntry(exponent, WARMUP_NAME);
    util::LockGuard entries(entriesLock_);
    // Paths that hold the old entry go on using it.
    rest_.swap(warmupEntry);
}

SamplingController::EntrySharedPtr SamplingController::getEntry(Correlation& correlation, uint64_t key, int32_t type,
                                                                const char* name) {
    // The unsigned comparison also rejects negative types: -1 becomes 4294967295. Such a path is
    // not counted at all.
    if (static_cast<uint32_t>(type) > static_cast<uint32_t>(MAXIMUM_ANALYZER_TYPE)) return EntrySharedPtr();
    countPath(true);
    if (correlation.getSettings().adaptiveSamplingEnableBurstChecking) throughputObserver_.record(now());

    {
        util::LockGuard statistics(statisticsLock_);
        KeyStatistics* node = keyStatistics_.find(key);
        if (node != nullptr) {
            ++node->paths;
        } else if (keyStatistics_.size() < getMaxTrackedKeys()) {
            // The name first: a failed copy inserts nothing.
            std::string keyName(name != nullptr ? name : "");
            node = keyStatistics_.insert(key);
            node->paths = 1;
            node->name.swap(keyName);
            node->type = type;
        } else {
            // The key itself is not kept. The analysis adds the whole group as one candidate of
            // type -1, which ends up in the rest.
            ++overflowPaths_;
        }
    }
    util::LockGuard entries(entriesLock_);
    const EntryNode* own = entries_.find(key);
    return own != nullptr ? own->entry : rest_;
}

uint64_t SamplingController::getAllPaths() {
    util::LockGuard guard(countersLock_);
    return allPaths_;
}

uint64_t SamplingController::getPeriodPaths() {
    util::LockGuard guard(countersLock_);
    return periodPaths_;
}

uint64_t SamplingController::getReducedPaths() {
    util::LockGuard guard(countersLock_);
    return reducedPaths_;
}

// Drops back to 0 after an analysis, which clears the statistics.
uint64_t SamplingController::getKeyPaths(uint64_t key) {
    util::LockGuard guard(statisticsLock_);
    const KeyStatistics* node = keyStatistics_.find(key);
    return node != nullptr ? node->paths : 0;
}

uint32_t SamplingController::getTrackedKeys() {
    util::LockGuard guard(statisticsLock_);
    // The overflow group counts as one more key once it has paths.
    return static_cast<uint32_t>(keyStatistics_.size()) + (overflowPaths_ != 0 ? 1 : 0);
}

uint64_t SamplingController::getOverflowPaths() {
    util::LockGuard guard(statisticsLock_);
    return overflowPaths_;
}

SamplingController::EntrySharedPtr SamplingController::getRest() {
    util::LockGuard guard(entriesLock_);
    return rest_;
}

}  // namespace correlation
