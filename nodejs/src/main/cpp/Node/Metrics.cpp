/*
 * Runs the life of a metric group between its processor and its series. initialize stores the
 * processor and the entity id before it calls prepareTimeSeries, because makeKey and
 * addTimeSeries, which a subclass calls from there, read them. After that, update has measure book
 * samples into the series, and logValues reads the same series back through timeSeries_. Until
 * initialize has succeeded, update returns at once.
 */
#include "Node/Metrics.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "Node/MetricsProcessor.h"
#include "agent/TimeseriesId.h"
#include "agent/metrics/Dimensions.h"
#include "agent/metrics/IMetricsDispatcher.h"
#include "agent/metrics/SummarySample.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/metrics/WellKnownDimension.h"
#include "util/Log.h"

namespace Node {

namespace {
const std::uint16_t US_ASCII = 367;
// Each series reports in every period of the dispatcher.
const std::uint16_t EVERY_PERIOD = 1;
}  // namespace

void Metrics::initialize(MetricsProcessor& processor, std::uint64_t entityId) {
    // Only the address is kept, so the processor must outlive the group.
    processor_ = &processor;
    entityId_ = entityId;
    prepared_ = prepareTimeSeries();
}

void Metrics::update(std::uint64_t time) {
    if (!prepared_) return;
    try {
        measure(time);
    } catch (const std::exception& error) {
        // The exception stops here, so the processor goes on to its next group.
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Could not get agent measurements: %s", error.what());
    }
    logValues();
}

bool Metrics::isDebugEnabled() const { return processor_ != nullptr && processor_->isDebugEnabled(); }

util::Log* Metrics::getLog() const { return processor_ != nullptr ? processor_->getLog() : nullptr; }

void Metrics::logValues() {
    if (!isDebugEnabled() || timeSeries_.empty()) return;
    util::Log* log = getLog();
    if (log == nullptr || !log->isEnabled(util::Log::LOG_DEBUG)) return;
    std::string line;
    line.reserve(2048);
    if (headerPending_) {
        // Cleared only once the log accepts debug lines, so the header waits for the first step
        // that can write it. Series added later extend the value lines at the end without a new
        // header.
        headerPending_ = false;
        line = name_;
        for (const Series& series : timeSeries_) {
            line += ';';
            line += agent::TimeseriesId::toString(series->getKey().getMetricId());
        }
        log->log(util::Log::LOG_DEBUG, line.c_str());
    }
    line = name_;
    for (const Series& series : timeSeries_) {
        line += ';';
        const agent::metrics::AggregatedValue& aggregate = series->getAggregate();
        // The separator is already written, so a series without samples leaves an empty field and
        // the columns stay aligned, as in "MemMetrics;1.000000;;3.000000".
        if (aggregate.count == 0) continue;
        char number[64];
        std::snprintf(number, sizeof number, "%f", aggregate.get(series->getDefinition().aggregation));
        line += number;
    }
    log->log(util::Log::LOG_DEBUG, line.c_str());
}

agent::metrics::TimeSeriesDefinition Metrics::makeKey(std::int64_t id, agent::metrics::AggregationType aggregation,
                                                      bool withProcessId, ExtraDimensions extra) const {
    agent::metrics::Dimensions dimensions;
    if (withProcessId) {
        // The results of adding dimensions are discarded here and below, so the definition is
        // built whatever they report.
        static_cast<void>(dimensions.addWellKnown(agent::metrics::PID, static_cast<std::uint64_t>(::getpid())));
    }
    for (const auto& dimension : extra) static_cast<void>(dimensions.add(dimension.first, dimension.second, US_ASCII));
    return agent::metrics::TimeSeriesDefinition(agent::metrics::TimeSeriesObjectKey(id, entityId_, dimensions),
                                                EVERY_PERIOD, aggregation);
}

Metrics::Series Metrics::addTimeSeries(const agent::metrics::TimeSeriesDefinition& definition) {
    agent::metrics::IMetricsDispatcher* dispatcher =
        processor_ != nullptr ? processor_->getMetricsDispatcher() : nullptr;
    if (dispatcher == nullptr) return Series();
    Series series = dispatcher->addTimeSeries(definition);
    // Empty references are not listed, which lets logValues dereference the entries unchecked.
    if (series) timeSeries_.push_back(series);
    return series;
}

void Metrics::book(const Series& series, std::uint64_t time, double value, double min, double max) {
    if (series) series->addSample(agent::metrics::SummarySample{time, value, min, max, true});
}

}  // namespace Node
