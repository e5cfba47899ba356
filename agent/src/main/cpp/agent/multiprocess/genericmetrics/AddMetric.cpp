/*
 * Books one sample into a dispatcher's series in three steps: the sample's validity and strategy
 * are checked, the series of the key is fetched from the dispatcher, and the strategy picks the
 * call that adds the sample. Nothing is kept between calls; the history that DELTA and RATE need
 * belongs to the series.
 */
#include "agent/multiprocess/genericmetrics/AddMetric.h"

#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/metrics/IMetricsDispatcher.h"
#include "agent/metrics/TimeSeriesDefinition.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "util/Log.h"

namespace agent {
namespace multiprocess {
namespace genericmetrics {

namespace {
// The lines' prefix, the same on every build.
const char* const SIGNATURE =
    "void agent::multiprocess::genericmetrics::addMetric(util::Log*, agent::metrics::IMetricsDispatcher&, "
    "agent::multiprocess::genericmetrics::IMetricsCollector::MetricsSamplingStrategy, const "
    "agent::metrics::TimeSeriesObjectKey&, const MetricsSampleType&)";

// Gives the log back only when a debug line would really be written, so the callers test one
// pointer and build their message strings only then.
util::Log* debugLog(util::Log* log) { return log != nullptr && log->isEnabled(util::Log::LOG_DEBUG) ? log : nullptr; }
}  // namespace

void addMetric(util::Log* log, metrics::IMetricsDispatcher& dispatcher,
               IMetricsCollector::MetricsSamplingStrategy strategy, const metrics::TimeSeriesObjectKey& key,
               const MetricsSampleType& sample) {
    if (!sample.valid) return;
    if (util::Log* debug = debugLog(log)) {
        debug->log(util::Log::LOG_DEBUG, (std::string(SIGNATURE) + ": adding sample [strategy=" +
                                          std::to_string(static_cast<unsigned>(strategy)) +
                                          ", sample=" + sample.toString() + ", tok=" + key.toString() + "]")
                                             .c_str());
    }
    // The strategy may come from a plain byte cast in deserializeSamples, so a value such as 7 can
    // arrive here. Since the three known ones alone pass, the last else below stands for RATE.
    if (strategy != IMetricsCollector::VALUE && strategy != IMetricsCollector::DELTA &&
        strategy != IMetricsCollector::RATE) {
        // Checked before the series is looked up: a dropped sample registers no series.
        if (util::Log* debug = debugLog(log)) {
            debug->log(util::Log::LOG_DEBUG, (std::string(SIGNATURE) + ": sample strategy " +
                                              std::to_string(static_cast<unsigned>(strategy)) + " not supported")
                                                 .c_str());
        }
        return;
    }
    // The definition is the same for all strategies, so a key's samples ask for one definition
    // however they are booked.
    const boost::shared_ptr<metrics::TimeSeriesObject> series =
        dispatcher.addTimeSeries(metrics::TimeSeriesDefinition(key, 1, metrics::AVERAGE));
    // Without a series the sample is dropped with no log line.
    if (!series) return;
    if (strategy == IMetricsCollector::VALUE) {
        series->addSample(sample);
    } else if (strategy == IMetricsCollector::DELTA) {
        series->addSampleWithoutHistory(sample);
    } else {
        series->addSampleWithCount(sample, 1000);
    }
}

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent
