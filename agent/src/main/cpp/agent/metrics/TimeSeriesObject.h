// One metric stream: it folds the samples it accepts into an aggregate (count,
// min, max, sum) over the observation interval since its last report, and keeps
// the last sample to check the time between samples and to turn cumulative
// counters into differences or rates. Created by a metrics dispatcher and
// shared with the metric source that feeds it. No lock: its users serialise
// every call (the dispatcher's sampling thread adds samples and reports).
#pragma once

#include <cstdint>
#include <string>

#include "agent/metrics/AggregatedValue.h"
#include "agent/metrics/SummarySample.h"
#include "agent/metrics/TimeSeriesDefinition.h"
#include "util/osapi/DebugLogger.h"

namespace agent {
namespace metrics {

class TimeSeriesObject : public util::osapi::DebugLogger {
public:
    static constexpr std::uint64_t DEFAULT_OVERDUE_LIMIT = 15000;
    static constexpr std::uint64_t NO_INTERVAL = ~static_cast<std::uint64_t>(0);

    // Writes debug lines exactly when the dispatcher's logger does.
    TimeSeriesObject(const TimeSeriesDefinition& definition, const util::osapi::DebugLogger& dispatcherLogger);

    // A gauge value, booked as it is.
    void addSample(const SummarySample& sample);
    // A cumulative counter: books the difference to the last sample.
    void addSampleWithoutHistory(const SummarySample& sample);
    // A cumulative counter as a rate: the difference per 1/scale of the
    // elapsed milliseconds (scale 1000: per second).
    void addSampleWithCount(const SummarySample& sample, std::uint64_t scale);

    // Called by the dispatcher at each composition for a series with samples:
    // true when this composition reports it (every reportInterval-th).
    bool countComposition();
    // Clears the report counter, the aggregate and the interval; the last
    // sample stays.
    void reset();

    const TimeSeriesDefinition& getDefinition() const { return definition_; }
    const TimeSeriesObjectKey& getKey() const { return definition_.key; }
    const AggregatedValue& getAggregate() const { return aggregate_; }
    const SummarySample& getLastSample() const { return lastSample_; }
    std::uint16_t getReportCounter() const { return reportCounter_; }
    std::uint64_t getIntervalStart() const { return intervalStart_; }
    // NO_INTERVAL while no sample is booked.
    std::uint64_t getIntervalLength() const { return intervalLength_; }
    std::uint64_t getOverdueLimit() const { return overdueLimit_; }
    // 0 turns the check off.
    void setOverdueLimit(std::uint64_t limit) { overdueLimit_ = limit; }

    // The key text.
    std::string toString() const { return definition_.key.toString(); }
    // "{ definition, aggregate, intervalLength }".
    std::string describe() const;

private:
    [[nodiscard]] bool validateSample(const SummarySample& sample);
    bool checkOverdueLimit(std::uint64_t elapsed);
    // Requires: lastSample_ is valid. False when the overdue check fails.
    [[nodiscard]] bool deltaToLastSample(const SummarySample& sample, SummarySample& delta);
    [[nodiscard]] bool bookSample(const SummarySample& sample);
    void rememberSample(const SummarySample& sample);
    void logNoHistory() const;
    // The debug log when the line's level passes its threshold, else null.
    util::Log* debugLog(int level) const;

    std::uint16_t reportCounter_ = 0;
    std::uint64_t intervalStart_ = 0;
    std::uint64_t intervalLength_ = NO_INTERVAL;
    AggregatedValue aggregate_;
    TimeSeriesDefinition definition_;
    SummarySample lastSample_;
    std::uint64_t overdueLimit_ = DEFAULT_OVERDUE_LIMIT;
};

}  // namespace metrics
}  // namespace agent
