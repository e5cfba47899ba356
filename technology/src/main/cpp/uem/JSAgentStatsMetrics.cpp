/*
 * Turns six running counters into time series by sending, at each sampling, what was added since
 * the last one. initialize prepares the dispatcher and then calls start, which registers the
 * series and hands over a callback that runs collect. The counters belong to the caller and are
 * only read here.
 */
#include "uem/JSAgentStatsMetrics.h"

#include "agent/Agent.h"
#include "agent/metrics/AggregationType.h"
#include "agent/metrics/MetricsDispatcher.h"
#include "agent/metrics/MetricsDispatcherSettings.h"
#include "agent/metrics/SummarySample.h"
#include "agent/metrics/TimeSeriesDefinition.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "util/Preconditions.h"

namespace uem {

// 200, 204, 304, 400 and 500 answers of the agent file, then report beacons.
const std::int64_t JSAgentStatsMetrics::METRIC_IDS[COUNTER_COUNT] = {80200, 80205, 80201, 80206, 80207, 80202};

JSAgentStatsMetrics::JSAgentStatsMetrics()
    : dispatcher_(std::make_unique<agent::metrics::MetricsDispatcher>("anyMetricsDispatcher")) {}

// Requires: dispatcher is not null, since even the destructor calls it.
JSAgentStatsMetrics::JSAgentStatsMetrics(std::unique_ptr<agent::metrics::IMetricsDispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)) {}

JSAgentStatsMetrics::~JSAgentStatsMetrics() {
    try {
        // The sampling callback holds this object's address, so it must have ended before the
        // members are destroyed.
        stop();
    } catch (...) {
        // a destructor must not throw
    }
}

void JSAgentStatsMetrics::stop() { dispatcher_->stopSampling(); }

void JSAgentStatsMetrics::initialize(std::atomic<std::int32_t>* counters, agent::Agent& agent) {
    agent::metrics::MetricsDispatcherSettings settings;
    agent::metrics::makeMetricsDispatcherSettings(settings, agent, "JsAgentStatsMetrics");
    dispatcher_->initFromAgent(settings, agent);
    start(counters, agent.getProcessGroupInstanceId());
}

void JSAgentStatsMetrics::start(std::atomic<std::int32_t>* counters, std::uint64_t processGroupInstanceId) {
    KESTROVA_ASSERT(counters != NULL);
    counters_ = counters;
    // The first sampling therefore reports everything counted before the start as its change.
    lastSeen_.fill(0);
    for (std::size_t i = 0; i < COUNTER_COUNT; ++i) {
        const agent::metrics::TimeSeriesObjectKey key(METRIC_IDS[i], processGroupInstanceId);
        series_[i] = dispatcher_->addTimeSeries(agent::metrics::TimeSeriesDefinition(key, 1, agent::metrics::SUM));
    }
    // Comes last because the callback may run on the dispatcher's thread at once and needs the
    // counters, the last values and the series in place.
    dispatcher_->startSampling(
        [this](const agent::metrics::IMetricsDispatcher&, std::uint64_t time) { collect(time); });
}

void JSAgentStatsMetrics::collect(std::uint64_t time) {
    if (counters_ == nullptr) return;
    for (std::size_t i = 0; i < COUNTER_COUNT; ++i) {
        // Relaxed order is enough: each counter is taken by itself, and nothing else is read on
        // the strength of its value. The six values need not stem from the same instant.
        const std::uint32_t current = static_cast<std::uint32_t>(counters_[i].load(std::memory_order_relaxed));
        // Unsigned subtraction stays right when the signed counter wraps: from 2147483647 to
        // -2147483648, which reads as 2147483648 here, the change is 1.
        const std::uint32_t change = current - lastSeen_[i];
        lastSeen_[i] = current;
        // For a series the dispatcher did not supply, the change is dropped, not saved up, because
        // the last value has already moved on.
        if (series_[i]) series_[i]->addSample(agent::metrics::SummarySample::of(time, static_cast<double>(change)));
    }
}

}  // namespace uem
