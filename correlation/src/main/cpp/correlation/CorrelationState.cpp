/*
 * Publishes the engine's pool sizes and path statistics as named counters, and tells the sending
 * side when a reporting period is over and which warnings gathered in it. One table drives
 * registration, removal and lookup of the counters, so the three cannot drift apart. The
 * statistics record may be absent, in which case counters read 0, no period elapses unless forced,
 * and no warnings are returned.
 */
#include "correlation/CorrelationState.h"

#include <apr_time.h>

#include <cstring>

#include "util/AssertionErrorException.h"
#include "util/ISelfMonitoring.h"
#include "util/ThrowWithLocation.h"

namespace correlation {

namespace {

enum class Source { POOL, STATISTICS };

// One row of the table: the published name and where its value is found. The meaning of index
// depends on source.
struct PublishedCounter {
    const char* name;
    Source source;
    int index;  // pool: 0 nodes, 1 sub-paths, 2 attachments; statistics: word
};

// In the order of registration.
const PublishedCounter PUBLISHED[] = {
    {"agent.correlation.pool.subpath.size", Source::POOL, 1},
    {"agent.correlation.pool.node.size", Source::POOL, 0},
    {"agent.correlation.pool.attachment.size", Source::POOL, 2},
    {"agent.correlation.paths.count", Source::STATISTICS, PathStatistics::STARTED},
    {"agent.correlation.paths.timedout", Source::STATISTICS, PathStatistics::TIMED_OUT},
    {"agent.correlation.paths.dropped", Source::STATISTICS, PathStatistics::DROPPED},
    {"agent.correlation.paths.foreignlinked", Source::STATISTICS, PathStatistics::FOREIGN},
    {"agent.correlation.paths.skipped", Source::STATISTICS, PathStatistics::SKIPPED},
    {"agent.correlation.paths.skipped.agentlimit", Source::STATISTICS, PathStatistics::SKIPPED_AGENT_LIMIT},
    {"agent.correlation.paths.skipped.nodepoollimit", Source::STATISTICS, PathStatistics::SKIPPED_NODE_POOL},
    {"agent.correlation.paths.skipped.pathpoollimit", Source::STATISTICS, PathStatistics::SKIPPED_PATH_POOL},
    {"agent.correlation.paths.skipped.attachmentpoollimit", Source::STATISTICS,
     PathStatistics::SKIPPED_ATTACHMENT_POOL},
};

// Pairs a warning's printed name with the statistics word that counts it.
struct CollectedWarning {
    const char* name;
    PathStatistics::Word word;
};

const CollectedWarning COLLECTED_WARNINGS[] = {
    {"PathHandleNotValid", PathStatistics::WARNING_PATH_HANDLE_NOT_VALID},
    {"CannotAddAttachment", PathStatistics::WARNING_CANNOT_ADD_ATTACHMENT},
};

}  // namespace

CorrelationState::CorrelationState(util::ISelfMonitoring* selfMonitoring)
    : selfMonitoring_(selfMonitoring), poolSizes_{0, 0, 0}, forcedPeriod_(false) {}

CorrelationState::~CorrelationState() = default;

// The providers capture this object, so unregisterStatisticsCounters has to run before it is
// destroyed; the destructor does not do it. Without self monitoring both methods do nothing.
void CorrelationState::registerStatisticsCounters() {
    if (selfMonitoring_ == nullptr) return;
    for (const PublishedCounter& counter : PUBLISHED) {
        selfMonitoring_->registerUnsignedProvider(
            counter.name, [this](const std::string& name) { return getStatisticsCounter(name); });
    }
}

void CorrelationState::unregisterStatisticsCounters() {
    if (selfMonitoring_ == nullptr) return;
    for (const PublishedCounter& counter : PUBLISHED) selfMonitoring_->unregisterUnsignedProvider(counter.name);
}

uint64_t CorrelationState::getStatisticsCounter(const std::string& name) {
    for (const PublishedCounter& counter : PUBLISHED) {
        if (name != counter.name) continue;
        if (counter.source == Source::POOL) {
            const PoolSizes* pool = getPoolSizes();
            // The order must match the pool indexes in the table: 0 nodes, 1 sub-paths, 2
            // attachments.
            const uint32_t* values[] = {&pool->nodes, &pool->subPaths, &pool->attachments};
            return loadCounter(*values[counter.index]);
        }
        PathStatistics* statistics = getStatistics();
        return statistics == nullptr ? 0 : loadCounter(statistics->words[counter.index]);
    }
    // Reached for a name that is not in the table; an unknown counter is an error, not a 0.
    KESTROVA_THROW(util::AssertionErrorException, "CorrelationState::getStatisticsCounter called with wrong key false");
}

bool CorrelationState::isStatisticsPeriodElapsed(int64_t periodMicros) {
    // A forced period leaves the stored start untouched, so the normal rhythm continues once
    // forcing ends.
    if (forcedPeriod_) return true;
    PathStatistics* statistics = getStatistics();
    return statistics != nullptr && isPeriodElapsed(statistics->statisticsPeriodStart, periodMicros);
}

bool CorrelationState::isWarningPeriodElapsed(int64_t periodMicros) {
    if (forcedPeriod_) return true;
    PathStatistics* statistics = getStatistics();
    return statistics != nullptr && isPeriodElapsed(statistics->warningPeriodStart, periodMicros);
}

// A start of 0 means that no period has begun, so the first call starts one and reports false. The
// comparison is strict: with start 1000000 and period 900000000, the time 901000000 is still false
// and 901000001 is true. The new period begins at the time of the check, so a late check yields
// one elapsed period, not several.
bool CorrelationState::isPeriodElapsed(int64_t& periodStart, int64_t periodMicros) {
    const int64_t now = apr_time_now();
    if (periodStart == 0) {
        periodStart = now;
        return false;
    }
    if (now - periodStart > periodMicros) {
        periodStart = now;
        return true;
    }
    return false;
}

std::string CorrelationState::takeCollectedWarnings() {
    std::string text;
    PathStatistics* statistics = getStatistics();
    if (statistics == nullptr) return text;
    for (const CollectedWarning& warning : COLLECTED_WARNINGS) {
        // Reading and resetting in one atomic step keeps a warning counted by another thread at
        // that moment from being lost. A count of 3 gives "PathHandleNotValid(3) " with a trailing
        // space, and words at 0 add nothing.
        const uint32_t count = __atomic_exchange_n(&statistics->words[warning.word], 0, __ATOMIC_SEQ_CST);
        if (count != 0) text += std::string(warning.name) + "(" + std::to_string(count) + ") ";
    }
    return text;
}

}  // namespace correlation
