/*
 * Folds accepted samples into one aggregate per report and turns cumulative counters into
 * differences or rates. The three add methods validate the sample, check its distance to the last
 * one, book a value if that passes and then remember the raw sample as the base for the next call.
 * reset clears the aggregate and the interval but not the last sample, so a counter difference can
 * span two reports. countComposition tells the caller when a report is due.
 */
#include "agent/metrics/TimeSeriesObject.h"

#include <algorithm>

#include <boost/format.hpp>

#include "util/Log.h"

namespace agent {
namespace metrics {

namespace {

TimeSeriesDefinition atLeastOneReportInterval(const TimeSeriesDefinition& definition) {
    TimeSeriesDefinition copy(definition);
    // An interval of 0 would wait for the 16-bit counter to wrap.
    if (copy.reportInterval < 1) copy.reportInterval = 1;
    return copy;
}

}  // namespace

TimeSeriesObject::TimeSeriesObject(const TimeSeriesDefinition& definition,
                                   const util::osapi::DebugLogger& dispatcherLogger)
    : util::osapi::DebugLogger(dispatcherLogger.getUngatedLog(), dispatcherLogger.getDebugFlag()),
      definition_(atLeastOneReportInterval(definition)) {}

util::Log* TimeSeriesObject::debugLog(int level) const {
    util::Log* log = getLog();
    return log != nullptr && log->isEnabled(level) ? log : nullptr;
}

// An invalid sample also drops the last one, so the next valid counter reading only sets a new
// base and books nothing. The aggregate keeps what was booked before.
bool TimeSeriesObject::validateSample(const SummarySample& sample) {
    if (sample.valid) return true;
    if (util::Log* log = debugLog(util::Log::LOG_DEBUG)) {
        log->log(util::Log::LOG_DEBUG,
                 (boost::format("%1%: Current sample %2% is marked invalid. Resetting sample history.") % toString() %
                  sample.toString())
                     .str()
                     .c_str());
    }
    lastSample_ = SummarySample();
    return false;
}

bool TimeSeriesObject::checkOverdueLimit(std::uint64_t elapsed) {
    if (overdueLimit_ == 0) {
        if (util::Log* log = debugLog(util::Log::LOG_DEBUG)) {
            log->log(util::Log::LOG_DEBUG,
                     (boost::format("%1%: Observation interval validation is disabled.") % toString()).str().c_str());
        }
        return true;
    }
    // The limit itself already counts as overdue: with 15000, an elapsed 14999 passes and 15000
    // fails. Times are unsigned, so a sample slightly older than the last one wraps to a huge
    // value and fails too.
    if (elapsed < overdueLimit_) return true;
    if (util::Log* log = debugLog(util::Log::LOG_DEBUG)) {
        log->log(util::Log::LOG_DEBUG,
                 (boost::format("%1%: Observation time frame of %2%ms exceeds overdue limit of %3%ms.") % toString() %
                  elapsed % overdueLimit_)
                     .str()
                     .c_str());
    }
    return false;
}

bool TimeSeriesObject::deltaToLastSample(const SummarySample& sample, SummarySample& delta) {
    const double difference = sample.value - lastSample_.value;
    // delta.time holds the elapsed milliseconds, not a time stamp, so the callers book with
    // sample.time.
    SummarySample::assign(delta,
                          SummarySample{sample.time - lastSample_.time, difference, difference, difference, true});
    return checkOverdueLimit(delta.time);
}

bool TimeSeriesObject::bookSample(const SummarySample& sample) {
    if (util::Log* log = debugLog(util::Log::LOG_FINE)) {
        log->log(util::Log::LOG_FINE,
                 (boost::format("%1%: booking sample %2%") % toString() % sample.toString()).str().c_str());
    }
    if (aggregate_.count == 0) {
        aggregate_ = AggregatedValue{1, sample.min, sample.max, sample.value};
        if (intervalLength_ == NO_INTERVAL) {
            // The first sample after a reset opens the interval at its own time stamp with length
            // 0.
            intervalStart_ = sample.time;
            intervalLength_ = 0;
        } else if (sample.time < intervalStart_) {
            intervalLength_ += intervalStart_ - sample.time;
            intervalStart_ = sample.time;
        } else if (sample.time > intervalStart_ + intervalLength_) {
            intervalLength_ = sample.time - intervalStart_;
        }
        return true;
    }
    // Time must move strictly past the interval's end. After samples at 1000 and 11000 the
    // interval starts at 1000 with length 10000, so another at 11000 is refused and one at 12000
    // stretches the length to 11000.
    if (intervalLength_ == NO_INTERVAL || sample.time <= intervalStart_ + intervalLength_) {
        if (util::Log* log = debugLog(util::Log::LOG_DEBUG)) {
            const std::uint64_t end = intervalLength_ == NO_INTERVAL ? NO_INTERVAL : intervalStart_ + intervalLength_;
            log->log(util::Log::LOG_DEBUG,
                     (boost::format("%1%: Sample %2% not booked due timestamp outside of sample interval [%3% - %4%]") %
                      toString() % sample.toString() % intervalStart_ % end)
                         .str()
                         .c_str());
        }
        return false;
    }
    aggregate_.min = std::min(aggregate_.min, sample.min);
    aggregate_.max = std::max(aggregate_.max, sample.max);
    aggregate_.sum += sample.value;
    aggregate_.count += 1;
    intervalLength_ = sample.time - intervalStart_;
    return true;
}

void TimeSeriesObject::logNoHistory() const {
    if (util::Log* log = debugLog(util::Log::LOG_DEBUG)) {
        log->log(util::Log::LOG_DEBUG,
                 (boost::format("%1%: Last sample not found or invalid. Updating last sample only.") % toString())
                     .str()
                     .c_str());
    }
}

void TimeSeriesObject::rememberSample(const SummarySample& sample) {
    if (&sample != &lastSample_) SummarySample::assign(lastSample_, sample);
}

void TimeSeriesObject::addSample(const SummarySample& sample) {
    if (!validateSample(sample)) return;
    // An overdue gauge sample is not booked but still remembered, so the next one within the limit
    // counts again.
    if (!lastSample_.valid || checkOverdueLimit(sample.time - lastSample_.time)) {
        static_cast<void>(bookSample(sample));
    }
    rememberSample(sample);
}

void TimeSeriesObject::addSampleWithoutHistory(const SummarySample& sample) {
    if (!validateSample(sample)) return;
    SummarySample delta;
    // Without a valid, recent base there is no difference to book; this reading then becomes the
    // base.
    if (lastSample_.valid && deltaToLastSample(sample, delta)) {
        static_cast<void>(bookSample(SummarySample{sample.time, delta.value, delta.value, delta.value, true}));
    } else {
        logNoHistory();
    }
    rememberSample(sample);
}

void TimeSeriesObject::addSampleWithCount(const SummarySample& sample, std::uint64_t scale) {
    if (!validateSample(sample)) return;
    SummarySample delta;
    if (lastSample_.valid && deltaToLastSample(sample, delta)) {
        const std::uint64_t elapsed = delta.time;
        // Zero elapsed time would divide by zero, so it gives a rate of 0. Otherwise a difference
        // of 50 over 10000 ms at scale 1000 is 50 / 10 = 5 per second.
        const double rate = (elapsed == 0 || scale == 0 || delta.value == 0)
                                ? 0.0
                                : delta.value / (static_cast<double>(elapsed) / static_cast<double>(scale));
        static_cast<void>(bookSample(SummarySample{sample.time, rate, rate, rate, true}));
    } else {
        logNoHistory();
    }
    rememberSample(sample);
}

bool TimeSeriesObject::countComposition() {
    ++reportCounter_;
    // Tests for equality: with an interval of 3 the third call returns true but a fourth returns
    // false, so the counter needs a reset after each report.
    return reportCounter_ == definition_.reportInterval;
}

void TimeSeriesObject::reset() {
    reportCounter_ = 0;
    aggregate_ = AggregatedValue();
    intervalStart_ = 0;
    intervalLength_ = NO_INTERVAL;
}

// While nothing is booked the length prints as 18446744073709551615, the value of NO_INTERVAL.
std::string TimeSeriesObject::describe() const {
    return (boost::format("{ %1%, %2%, %3% }") % definition_.toString() % aggregate_.toString() % intervalLength_)
        .str();
}

}  // namespace metrics
}  // namespace agent
