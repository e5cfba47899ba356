// The analysis of adaptive traffic management (SamplingController): when a
// period is closed, how its key statistics become entries and exponents
// within the root-path budget, and the lines that describe the result.
#include <algorithm>
#include <cinttypes>

#include "correlation/Correlation.h"
#include "correlation/detail/AnalyzerType.h"
#include "correlation/sampling/SamplingController.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace correlation {

namespace {

const char* const TRAFFIC_CATCH_ALL_NAME = "Rest";
// 100 times a minute in microseconds: thresholds are per minute.
constexpr uint64_t PERCENT_MINUTE_MICROS = 6000000000ULL;
constexpr uint64_t MINUTE_MICROS = 60000000ULL;

// Any level other than 0 and 1 gets the last text, including the default of 2147483647.
const char* normalizationText(int32_t level) {
    if (level == 0) return "Disabled";
    if (level == 1) return "Extensions";
    return "Url+Extensions";
}

}  // namespace

// Turns the key's load into an exponent by rounding up to the next doubling of 200. With percent
// 400, 300 paths, a share of 100 and divisor 1, v is 1200; it exceeds 400 and 800 but not 1600, so
// the exponent is 3. A v of 199 gives 0, and 200 to 400 gives 1.
void SamplingController::Entry::adjustExponent(uint64_t percent, uint64_t share, uint64_t divisor) {
    // Guards the divisions below. Exponent 0 leaves the paths unreduced in the expected sum;
    // computeExponents relies on this for a rest too small to fill one bucket.
    if (share == 0 || divisor == 0) {
        sampler_.setExponent(0);
        return;
    }
    const uint64_t v = percent * paths_ / share / divisor;
    uint32_t exponent = 0;
    if (v >= 200) {
        exponent = 1;
        while (v > (200ULL << exponent) && exponent < ExponentSampler::MAXIMUM_EXPONENT) ++exponent;
    }
    sampler_.setExponent(exponent);
}

void SamplingController::refresh(Correlation& correlation, bool resetShared) {
    if (getRootPathThreshold() == 0) return;
    const uint64_t current = now();
    // Held through the whole analysis, so two refreshes cannot close periods or replace entries at
    // the same time.
    util::LockGuard guard(refreshLock_);
    if (correlation.getSettings().adaptiveSamplingEnableBurstChecking &&
        throughputObserver_.refresh(correlation, getAllPaths(), getRootPathThreshold(), current)) {
        analyze(correlation, current, true);
        // A burst analysis also restarts the 60-second clock, so the next timed refresh counts
        // from here. The shared period is not rolled in this branch.
        setLastRefresh(current);
    } else if (isRefreshDue()) {
        // Must come before analyze: rolling moves the shared count into the last period's, which
        // computeExponents reads to find this process's part of the budget.
        if (resetShared) resetCounter();
        analyze(correlation, current, false);
        throughputObserver_.setLastCheck(current);
    }
}

// Closes the period under one hold of countersLock_, so a path counted meanwhile falls wholly into
// the old or the new totals. The key statistics are drained later under their own lock, so their
// sum need not equal periodPaths.
void SamplingController::analyze(Correlation& correlation, uint64_t current, bool burst) {
    int64_t elapsed;
    uint64_t periodPaths;
    uint64_t reducedPaths;
    {
        util::LockGuard guard(countersLock_);
        elapsed = static_cast<int64_t>(current - periodStart_.load(std::memory_order_relaxed));
        // A clock that stood still or went back counts as one minute, which also keeps the
        // division by elapsed below from meeting 0.
        if (elapsed <= 0) elapsed = static_cast<int64_t>(MINUTE_MICROS);
        periodStart_.store(current, std::memory_order_relaxed);
        periodPaths = periodPaths_;
        reducedPaths = reducedPaths_;
        periodPaths_ = 0;
        reducedPaths_ = 0;
    }
    uint64_t threshold = getRootPathThreshold();
    if (burst) {
        // The per-minute threshold scaled to the longer of the span and the elapsed time.
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(
                                  correlation.getSettings().adaptiveSamplingObservingTimespanSec)) *
                              1000000ULL;
        // Outside this range the per-minute threshold is used unscaled. The upper bound also keeps
        // a at 100 or more, so it can be a divisor.
        if (span >= 1 && span <= MINUTE_MICROS) {
            const uint64_t a = PERCENT_MINUTE_MICROS / span;
            const uint64_t b = PERCENT_MINUTE_MICROS / static_cast<uint64_t>(elapsed);
            // The smaller quotient belongs to the longer time. With a threshold of 1000 and a span
            // of 10 s, a is 600: after 5 s b is 1200 and the threshold becomes 166, after 20 s b
            // is 300 and it becomes 333.
            if (a < b) {
                threshold = threshold * 100 / a;
            } else if (b != 0) {
                threshold = threshold * 100 / b;
            }
        }
    }
    analyzeTraffic(correlation.getLog(), periodPaths, reducedPaths, threshold);
    // Comes after analyzeTraffic because the log lines read the entries and totals that it stores.
    if (isAdaptiveLogging()) {
        logTrafficManagement(correlation.getLog(), burst, periodPaths, reducedPaths, static_cast<uint64_t>(elapsed),
                             threshold);
    }
}

// selectTopEntries depends on this order, since it takes the first candidates it meets of each
// type. Comparing keys on a tie makes the choice repeatable.
void SamplingController::sortCandidates(std::vector<Candidate>& candidates) {
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& left, const Candidate& right) {
        if (left.paths != right.paths) return left.paths > right.paths;
        return static_cast<int64_t>(left.key) < static_cast<int64_t>(right.key);
    });
}

// The limit applies per type, not overall. With topX 2 and one type holding 50, 30 and 20 paths,
// the first two get entries and 20 goes to the returned rest count.
uint64_t SamplingController::selectTopEntries(const std::vector<Candidate>& candidates, uint32_t topX,
                                              SelectedEntries& selected) {
    uint32_t perType[AnalyzerType::COUNT] = {};
    uint64_t restPaths = 0;
    for (const Candidate& candidate : candidates) {
        // Keeps the index into perType in range and sends the overflow group, whose type is -1, to
        // the rest.
        const bool typed = candidate.type >= 0 && candidate.type < AnalyzerType::COUNT;
        if (!typed || perType[candidate.type] >= topX) {
            restPaths += candidate.paths;
            continue;
        }
        ++perType[candidate.type];
        selected[static_cast<int64_t>(candidate.key)] =
            std::make_shared<Entry>(candidate.key, candidate.paths, candidate.type, 0, candidate.name);
    }
    return restPaths;
}

// Estimates the paths left after sampling by halving once per exponent step: 1000 paths at
// exponent 3 count as 125. Fractions are dropped entry by entry.
uint64_t SamplingController::sumExpectedPaths(const SelectedEntries& selected, const Entry& rest) {
    uint64_t sum = rest.getPaths() >> rest.getExponent();
    for (const auto& item : selected) sum += item.second->getPaths() >> item.second->getExponent();
    return sum;
}

// Spreads the budget in two passes: first an exponent for each entry from its load against a fair
// share, then a loop that lowers exponents while the estimate is below the budget. The entries are
// not published yet, so no entriesLock_ is needed.
uint64_t SamplingController::computeExponents(uint64_t periodPaths, uint64_t threshold, uint32_t topX,
                                              uint32_t bucketPercent, SelectedEntries& selected, Entry& rest,
                                              uint64_t& expectedPaths) {
    const uint64_t restPaths = rest.getPaths();
    const uint64_t restPercent = periodPaths != 0 ? restPaths * 100 / periodPaths : 0;
    // The rest weighs as many shares as it fills buckets. With 10000 paths, 2500 of them in the
    // rest, and 5 percent buckets, it has 25 percent and so 5 buckets; with topX 20 the share is
    // 10000 / 25 = 400. A rest of 3 percent has 0 buckets and gets exponent 0.
    const uint64_t buckets = bucketPercent > 1 ? restPercent / bucketPercent : 1;
    uint64_t share;
    if (restPaths != 0 && topX + buckets != 0) {
        share = periodPaths / (topX + buckets);
    } else {
        // Without a rest the share is the mean over the selected entries, and 0 if there are none.
        share = selected.empty() ? 0 : periodPaths / selected.size();
    }
    uint64_t adapted = threshold;
    const SharedSamplingBlock* block = getSharedBlock();
    if (block != nullptr) {
        // In a cluster this process's part of the budget follows its part of all paths.
        const uint64_t all = block->getLastPeriodPaths();
        // A process with 2000 of the cluster's 8000 paths gets 250 of a threshold of 1000. If its
        // own count exceeds the shared one, or that is 0, the whole threshold stays.
        if (periodPaths <= all && all != 0) adapted = threshold * periodPaths / all;
        // A part that rounds down to 0 would leave no budget, so the whole threshold is used
        // instead.
        if (adapted == 0) adapted = threshold;
    }
    adaptedThreshold_.store(adapted, std::memory_order_relaxed);
    // The load as a percentage of the budget: 4000 paths against 1000 give 400.
    const uint64_t percent = adapted != 0 ? periodPaths * 100 / adapted : 0;
    for (auto& item : selected) item.second->adjustExponent(percent, share, 1);
    rest.adjustExponent(percent, share, buckets);

    expectedPaths = sumExpectedPaths(selected, rest);
    // The first pass rounds exponents up and may throttle too much. Each round lowers them one
    // step in signed key order, with a new estimate after each step.
    while (expectedPaths < adapted) {
        const uint64_t before = expectedPaths;
        for (auto& item : selected) {
            item.second->getSampler().decreaseExponent();
            expectedPaths = sumExpectedPaths(selected, rest);
            if (expectedPaths >= adapted) break;
        }
        // Runs even after the break above, so the rest also goes down a step in the last round.
        // The estimate can therefore end above the budget.
        rest.getSampler().decreaseExponent();
        expectedPaths = sumExpectedPaths(selected, rest);
        // Without this exit, a period with fewer paths than the budget would loop forever, because
        // its estimate can never reach adapted.
        if (expectedPaths == before) break;
    }
    return buckets;
}

void SamplingController::analyzeTraffic(util::Log* log, uint64_t periodPaths, uint64_t /*reducedPaths*/,
                                        uint64_t threshold) {
    // Must come first. Warm-up checks run under countersLock_, so once this returns none is in
    // progress and none can replace the catch-all entry that is published below.
    setWarmup(log, false);
    std::vector<Candidate> candidates;
    // One place more than the key limit, for the overflow group, so that the vector need not grow
    // under the lock.
    candidates.reserve(static_cast<size_t>(getMaxTrackedKeys()) + 1);
    {
        util::LockGuard guard(statisticsLock_);
        if (keyStatistics_.size() != 0 || overflowPaths_ != 0) {
            keyStatistics_.forEach([&](const KeyStatistics& node) {
                candidates.push_back(Candidate{node.key, node.paths, node.type, node.name});
            });
            // Added even with 0 paths, which adds nothing to the rest. Candidates are therefore
            // empty only when neither a key nor the overflow group had paths.
            candidates.push_back(Candidate{0, overflowPaths_, overflowType_, overflowName_});
            keyStatistics_.clear();
            overflowPaths_ = 0;
        }
    }
    // With nothing to rank, every key falls back to a catch-all entry with exponent 0.
    if (candidates.empty()) {
        EntrySharedPtr rest = newCatchAllEntry(0, TRAFFIC_CATCH_ALL_NAME);
        util::LockGuard guard(entriesLock_);
        entries_.clear();
        rest_.swap(rest);
        return;
    }
    sortCandidates(candidates);
    SelectedEntries selected;
    const uint32_t topX = getTopX();
    const uint64_t restPaths = selectTopEntries(candidates, topX, selected);
    EntrySharedPtr rest = std::make_shared<Entry>(0, restPaths, -1, 0, TRAFFIC_CATCH_ALL_NAME);
    uint64_t expectedPaths = 0;
    const uint64_t buckets =
        computeExponents(periodPaths, threshold, topX, getBucketPercent(), selected, *rest, expectedPaths);
    {
        util::LockGuard guard(countersLock_);
        buckets_ = buckets;
        expectedPaths_ = expectedPaths;
    }
    // Paths that hold an old entry go on using it.
    util::LockGuard guard(entriesLock_);
    // Entries and catch-all are replaced in one hold of the lock, so getEntry finds either the old
    // set or the new one.
    entries_.clear();
    for (auto& item : selected) {
        EntryNode* node = entries_.insert(static_cast<uint64_t>(item.first));
        node->entry.swap(item.second);
    }
    // rest was declared before the guard, so it lets go of the old catch-all entry after the lock
    // is released.
    rest_.swap(rest);
}

uint64_t SamplingController::getExpectedPaths() {
    util::LockGuard guard(countersLock_);
    return expectedPaths_;
}

uint64_t SamplingController::getBuckets() {
    util::LockGuard guard(countersLock_);
    return buckets_;
}

// Unlike getEntry, does not fall back to the catch-all entry.
SamplingController::EntrySharedPtr SamplingController::getSelectedEntry(uint64_t key) {
    util::LockGuard guard(entriesLock_);
    const EntryNode* node = entries_.find(key);
    return node != nullptr ? node->entry : EntrySharedPtr();
}

void SamplingController::logTrafficManagement(util::Log* log, bool burst, uint64_t periodPaths, uint64_t reducedPaths,
                                              uint64_t elapsedMicros, uint64_t threshold) {
    if (log == nullptr) return;
    const bool owner = ownsSharedBlock();
    const std::string label = std::string(owner ? "OVERALL" : "") + (burst ? " BURST" : "");
    const SharedSamplingBlock* block = getSharedBlock();
    const bool debug = log->isEnabled(util::Log::LOG_DEBUG);
    if (owner && block != nullptr && threshold != 0 && debug) {
        log->logf(util::Log::LOG_DEBUG, "Traffic Management %s: SHARED: all(%lu) reduced(%lu = %u %%)", label.c_str(),
                  static_cast<unsigned long>(block->getLastPeriodPaths()), static_cast<unsigned long>(reducedPaths),
                  static_cast<unsigned>(reducedPaths * 100 / threshold));
    }
    if (periodPaths == 0) return;
    std::vector<EntrySharedPtr> entries;
    EntrySharedPtr rest;
    {
        // Copies the shared pointers and lets go of the lock, so that sorting and logging do not
        // hold up path-starting threads. The copies keep the entries alive if they are replaced
        // meanwhile.
        util::LockGuard guard(entriesLock_);
        entries.reserve(entries_.size());
        entries_.forEach([&](const EntryNode& node) { entries.push_back(node.entry); });
        rest = rest_;
    }
    std::sort(entries.begin(), entries.end(), [](const EntrySharedPtr& left, const EntrySharedPtr& right) {
        if (left->getPaths() != right->getPaths()) return left->getPaths() > right->getPaths();
        return static_cast<int64_t>(left->getKey()) < static_cast<int64_t>(right->getKey());
    });
    if (debug) {
        log->logf(util::Log::LOG_DEBUG,
                  "Traffic Management %s rootpaths: lastperiod(%lu) throttled(%lu) all(%lu) buckets(%lu,size=%u%%)"
                  "settings(threshold=%lu,adapted=%lu,topx=%u,%u sec,normLevel='%s')",
                  label.c_str(), static_cast<unsigned long>(periodPaths),
                  static_cast<unsigned long>(getExpectedPaths()), static_cast<unsigned long>(getAllPaths()),
                  static_cast<unsigned long>(getBuckets()), getBucketPercent(), static_cast<unsigned long>(threshold),
                  static_cast<unsigned long>(getAdaptedThreshold()), getTopX(),
                  static_cast<unsigned>(elapsedMicros / 1000000), normalizationText(getNormalizationLevel()));
    }
    for (const EntrySharedPtr& entry : entries) logEntry(log, entry, periodPaths);
    logEntry(log, rest, periodPaths);
}

void SamplingController::logEntry(util::Log* log, const EntrySharedPtr& entry, uint64_t total) {
    // The check of total protects the percentage below from a division by zero.
    if (!entry || entry->getPaths() == 0 || total == 0 || log == nullptr || !log->isEnabled(util::Log::LOG_DEBUG)) {
        return;
    }
    const uint32_t exponent = entry->getExponent();
    // Dividing by this gives the same result as the shift in sumExpectedPaths: 300 paths at
    // exponent 3 are divided by 8 and shown as 37.
    const uint32_t multiplicity = 1u << exponent;
    log->logf(util::Log::LOG_DEBUG, "%7lu : %3u %% - exp(%u) mul(%u) -> %lu of %s '%s'",
              static_cast<unsigned long>(entry->getPaths()), static_cast<unsigned>(entry->getPaths() * 100 / total),
              exponent, multiplicity, static_cast<unsigned long>(entry->getPaths() / multiplicity),
              AnalyzerType::getName(entry->getType()), entry->getName().c_str());
}

}  // namespace correlation
