// Turns registered time series into one metrics message per send period: each
// tick on the periodic message center's events timer calls the owner's measure
// function, which books samples, and once a send period is complete composes
// a time-series or measurement message from the series that are due. Owned by
// one metrics module. The tick (measure function and composition) runs on the
// center's timer thread; series are registered before startSampling or from
// the measure function. The center keeps its registrations for its whole
// life, so the tick reaches the dispatcher through a gate that stopSampling
// (and the destructor) closes: a stopped or destroyed dispatcher leaves the
// center an empty task, never a dangling one.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/metrics/IMetricsDispatcher.h"
#include "agent/metrics/MetricsDispatcherSettings.h"
#include "util/osapi/DebugLogger.h"

struct ProtobufCMessage;

namespace agent {
namespace communication {
class MessageAllocator;
}

namespace metrics {

class MetricsDispatcher : public IMetricsDispatcher {
public:
    // name: the owning module's class name.
    explicit MetricsDispatcher(const std::string& name);
    ~MetricsDispatcher() override;
    MetricsDispatcher(const MetricsDispatcher&) = delete;
    MetricsDispatcher& operator=(const MetricsDispatcher&) = delete;

    const std::string& getName() const override { return name_; }
    void setDebugFlag(const util::FlagRegistry::BoolHandle& flag) override;
    void initFromAgent(const MetricsDispatcherSettings& settings, Agent& agent) override;
    void init(const MetricsDispatcherSettings& settings, util::Log* log, util::ITimeProvider* timeProvider,
              util::IClockProvider* clusterClock, communication::PeriodicMessageCenter* center, std::uint64_t osiId,
              std::uint64_t processGroupInstanceId) override;
    void startSampling(const MeasureFnPtr& measure) override;
    void stopSampling() override;
    bool isSampling() const { return !measureFn_.empty(); }
    // Every call makes a new series, also for a key already registered.
    boost::shared_ptr<TimeSeriesObject> addTimeSeries(const TimeSeriesDefinition& definition) override;
    void removeTimeSeries(const boost::shared_ptr<TimeSeriesObject>& series) override;
    std::uint64_t getCurrentTimeMillis() const override;

    // The settings as init stored them (factors below 1 raised to 1).
    const MetricsDispatcherSettings& getSettings() const { return settings_; }
    std::size_t getSeriesCount() const { return series_.size(); }
    std::uint64_t getPeriodStart() const { return periodStart_; }
    // PERIOD_UNKNOWN until the first tick.
    std::uint64_t getPeriodLength() const { return periodLength_; }
    std::uint32_t getSamplingsSinceSend() const { return samplingsSinceSend_; }

    static constexpr std::uint64_t PERIOD_UNKNOWN = ~static_cast<std::uint64_t>(0);

    // A composition: the message for the series due at `now` (dispatcher
    // milliseconds), or null when nothing is to be sent. Throws
    // OutOfMessageBuffersException with nothing left allocated.
    typedef ProtobufCMessage* (MetricsDispatcher::*Compose)(std::uint64_t now,
                                                            communication::MessageAllocator& allocator);
    ProtobufCMessage* composeAgentTimeSeries(std::uint64_t now, communication::MessageAllocator& allocator);
    ProtobufCMessage* composePluginTimeSeries(std::uint64_t now, communication::MessageAllocator& allocator);
    ProtobufCMessage* composeAgentMeasurements(std::uint64_t now, communication::MessageAllocator& allocator);
    ProtobufCMessage* composePluginMeasurements(std::uint64_t now, communication::MessageAllocator& allocator);

    // One periodic run with the given composition: what the center calls.
    ProtobufCMessage* tick(communication::MessageAllocator& allocator, Compose compose);

    // "{ name, settings, series count }".
    std::string toString() const;

private:
    class TickGate;

    template <class Form>
    ProtobufCMessage* composeTimeSeries(std::uint64_t now, communication::MessageAllocator& allocator);
    template <class Form>
    ProtobufCMessage* composeMeasurements(std::uint64_t now, communication::MessageAllocator& allocator);
    template <class Form>
    void registerTick(Compose compose, bool toHostAgent);

    // Counts a composition for every series with samples; for each that is
    // due calls visit and then resets it. True when one was due.
    template <class Visit>
    bool reportDueSeries(const char* operation, std::uint64_t now, Visit visit);
    bool hasClusterTime() const;
    ProtobufCMessage* composeAndAdvance(std::uint64_t now, communication::MessageAllocator& allocator, Compose compose);
    void resetAllSeries();
    // The log for a debug line: debug flag set and level 7 admitted.
    util::Log* debugLog() const;
    void logOperation(const char* operation) const;
    void logSeriesOperation(const char* operation, const TimeSeriesObject& series) const;

    util::osapi::DebugLogger debugLogger_;
    std::uint32_t samplingsSinceSend_ = 0;
    util::ITimeProvider* timeProvider_ = nullptr;
    util::IClockProvider* clusterClock_ = nullptr;
    communication::PeriodicMessageCenter* periodicMessageCenter_ = nullptr;
    std::uint64_t osiId_ = 0;
    std::uint64_t processGroupInstanceId_ = 0;
    MeasureFnPtr measureFn_;
    // Shared with the center's registration while sampling; null otherwise.
    boost::shared_ptr<TickGate> gate_;
    std::set<boost::shared_ptr<TimeSeriesObject>> series_;
    std::uint64_t periodStart_ = 0;
    std::uint64_t periodLength_ = PERIOD_UNKNOWN;
    MetricsDispatcherSettings settings_;
    std::string name_;
};

}  // namespace metrics
}  // namespace agent
