// The metrics dispatcher as the modules that own one see it: set up, register
// series, start the periodic sampling. Implemented by MetricsDispatcher and
// ManagedMetricsDispatcher; the owning module calls it on its set-up thread,
// the measure function on the center's timer thread.
#pragma once

#include <cstdint>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "util/FlagRegistry.h"

namespace util {
class IClockProvider;
class ITimeProvider;
class Log;
}  // namespace util

namespace agent {

class Agent;

namespace communication {
class PeriodicMessageCenter;
}

namespace metrics {

struct MetricsDispatcherSettings;
struct TimeSeriesDefinition;
class TimeSeriesObject;
class IMetricsDispatcher;

// Books the samples of one tick; gets the dispatcher and the tick's time in
// the dispatcher's milliseconds.
typedef boost::function<void(const IMetricsDispatcher&, std::uint64_t)> MeasureFnPtr;

class IMetricsDispatcher {
public:
    virtual ~IMetricsDispatcher() = default;
    virtual const std::string& getName() const = 0;
    virtual void setDebugFlag(const util::FlagRegistry::BoolHandle& flag) = 0;
    // init with the agent's log, time provider, cluster time provider,
    // periodic message center, OSI id and process-group instance id.
    virtual void initFromAgent(const MetricsDispatcherSettings& settings, Agent& agent) = 0;
    // May be called again; then it replaces what it stored.
    virtual void init(const MetricsDispatcherSettings& settings, util::Log* log, util::ITimeProvider* timeProvider,
                      util::IClockProvider* clusterClock, communication::PeriodicMessageCenter* center,
                      std::uint64_t osiId, std::uint64_t processGroupInstanceId) = 0;
    // Registers the periodic tick with the center. Throws util::BaseException
    // "MetricsDispatcher not initialized" before init and "MetricsDispatcher
    // already started" on a second call.
    virtual void startSampling(const MeasureFnPtr& measure) = 0;
    // Cuts the periodic tick off: once it returns, neither the measure
    // function nor a composition runs again, and a tick that was running has
    // ended. Nothing when not sampling; startSampling may follow.
    // Requires: not called from within the measure function.
    virtual void stopSampling() = 0;
    virtual boost::shared_ptr<TimeSeriesObject> addTimeSeries(const TimeSeriesDefinition& definition) = 0;
    // A series that is not registered is ignored.
    virtual void removeTimeSeries(const boost::shared_ptr<TimeSeriesObject>& series) = 0;
    // Milliseconds of the agent's high-resolution clock; only differences mean something.
    virtual std::uint64_t getCurrentTimeMillis() const = 0;
};

}  // namespace metrics
}  // namespace agent
