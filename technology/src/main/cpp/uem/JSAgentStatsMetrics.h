// The browser agent statistics as time series: the six per-process counters
// of the agent context (agent file answers by status, report beacons) sent as
// the change since the previous sampling. Owned by the Node agent, which
// initialises it once and stops it before the counters go; the samples are
// taken on the metrics dispatcher's thread while request threads count.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>

namespace agent {
class Agent;
namespace metrics {
class IMetricsDispatcher;
class TimeSeriesObject;
}  // namespace metrics
}  // namespace agent

namespace uem {

class JSAgentStatsMetrics {
public:
    static constexpr std::size_t COUNTER_COUNT = 6;
    // The metric id of each counter's series, in counter order.
    static const std::int64_t METRIC_IDS[COUNTER_COUNT];

    // With the agent's metrics dispatcher.
    JSAgentStatsMetrics();
    // With the given dispatcher (tests).
    explicit JSAgentStatsMetrics(std::unique_ptr<agent::metrics::IMetricsDispatcher> dispatcher);
    ~JSAgentStatsMetrics();
    JSAgentStatsMetrics(const JSAgentStatsMetrics&) = delete;
    JSAgentStatsMetrics& operator=(const JSAgentStatsMetrics&) = delete;

    // Binds the dispatcher to the agent and starts. Requires: counters holds
    // six counters that outlive this object.
    void initialize(std::atomic<std::int32_t>* counters, agent::Agent& agent);
    // Registers the six series for the process group instance and starts the
    // sampling on an initialised dispatcher.
    void start(std::atomic<std::int32_t>* counters, std::uint64_t processGroupInstanceId);
    // Ends the sampling: once it returns, no sampling runs or follows (a
    // running one has ended). The destructor stops too.
    void stop();
    // One sampling: each series gets the change of its counter since the last.
    void collect(std::uint64_t time);

private:
    std::unique_ptr<agent::metrics::IMetricsDispatcher> dispatcher_;
    std::atomic<std::int32_t>* counters_ = nullptr;
    std::array<std::uint32_t, COUNTER_COUNT> lastSeen_{};
    std::array<boost::shared_ptr<agent::metrics::TimeSeriesObject>, COUNTER_COUNT> series_;
};

}  // namespace uem
