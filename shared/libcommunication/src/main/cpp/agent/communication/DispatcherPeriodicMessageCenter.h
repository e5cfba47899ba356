// The periodic message center of every communicating (DEFAULT or COMPANION)
// process: the heartbeat and the periodic requests on the request timer
// ("kestrovaperiodicrequests"), periodic events on the event timer
// ("kestrovaperiodicevents") or the managed event timer, events aligned to
// cluster time on the sync event timer ("kestrovaperiodiceventssync"), all
// sent through the dispatcher and gated by the agent state. Created and owned
// by the agent after its dispatcher; registration from any thread, start and
// stop on the agent's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "agent/TimerFactory.h"
#include "agent/communication/AutosensorStatisticsMessageFactory.h"
#include "agent/communication/IdentificationMessageFactory.h"
#include "agent/communication/PathStatisticsMessageFactory.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/communication/PeriodicTaskState.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/MonotonicClockProvider.h"
#include "util/Mutex.h"
#include "util/ThreadAnnotations.h"

namespace util {
class ITimeProvider;
class Log;
}  // namespace util

namespace agent {

class AgentStateHandler;
class IAgentState;

namespace communication {

class Dispatcher;

class DispatcherPeriodicMessageCenter : public PeriodicMessageCenter {
public:
    // The ids of the registered sub-agents, ascending; each gets a heartbeat.
    typedef boost::function<std::set<std::int32_t>()> SubAgentSnapshot;

    static const char* const REQUEST_TIMER_NAME;
    static const char* const EVENT_TIMER_NAME;
    static const char* const MANAGED_EVENT_TIMER_NAME;
    static const char* const SYNC_EVENT_TIMER_NAME;

    // periodMillis: the option periodictaskintervalms; switchUrlIntervalMillis:
    // switchurlintervalms. A period below 1 ms is taken as 1 ms, and a URL
    // switch interval below the period as one period. Creates the four timers
    // (none started). timeProvider, pathStatistics, autosensorStatistics,
    // subAgents and agentStateHandler may be null or empty.
    // Requires: timerFactory, clusterClock, agentState, identificationFactory
    // and dispatcher not null ("Illegal argument"); the agent objects outlive
    // the center.
    DispatcherPeriodicMessageCenter(std::int64_t periodMillis, TimerFactory* timerFactory,
                                    util::ITimeProvider* timeProvider, util::IClockProvider* clusterClock,
                                    IAgentState* agentState, util::Log* log,
                                    std::unique_ptr<IdentificationMessageFactory> identificationFactory,
                                    std::unique_ptr<PathStatisticsMessageFactory> pathStatisticsFactory,
                                    std::unique_ptr<AutosensorStatisticsMessageFactory> autosensorStatisticsFactory,
                                    util::FlagRegistry::BoolHandle debugPeriodicTasks, bool osAgentCommunication,
                                    Dispatcher* dispatcher, SubAgentSnapshot subAgents,
                                    AgentStateHandler* agentStateHandler, std::int64_t switchUrlIntervalMillis);
    ~DispatcherPeriodicMessageCenter() override;
    DispatcherPeriodicMessageCenter(const DispatcherPeriodicMessageCenter&) = delete;
    DispatcherPeriodicMessageCenter& operator=(const DispatcherPeriodicMessageCenter&) = delete;

    void addShutdownTask(const boost::function<void()>& task, const PeriodicTaskSettings& settings) override;
    void cancelEventTimers() override;
    void cancelSyncEventTimer() override;
    void cancelRequestTimer() override;
    void start() override;
    void stop() override;
    int getHeartbeatStatus() override;
    void startSyncEventTimer() override;
    std::int64_t getLastPeriodicRequestTime() override;
    void registerPeriodicRequest(ContentType contentType, const CreateMessage& createRequest,
                                 const HandleResponse& handleResponse,
                                 const ProtobufCMessageDescriptor* responseDescriptor,
                                 const PeriodicTaskSettings& settings,
                                 const boost::function<void()>& onFailure) override;
    void registerPeriodicEvent(ContentType contentType, const CreateMessage& createEvent,
                               const PeriodicTaskSettings& settings) override;
    void registerSyncPeriodicEvent(ContentType contentType, const CreateMessage& createEvent,
                                   const PeriodicTaskSettings& settings) override;

    std::uint64_t getPeriodMicros() const { return periodMicros_; }
    // Heartbeat runs between URL switch attempts.
    std::uint64_t getUrlSwitchPeriods() const { return urlSwitchPeriods_; }
    std::uint64_t getHeartbeatCount() const { return heartbeatCount_.load(); }

    // One heartbeat run, as the request timer runs it. Public for tests.
    void runHeartbeat();

private:
    struct PeriodicRequestTask;
    struct PeriodicEventTask;

    // Whether the heartbeat task is now without failures.
    [[nodiscard]] bool sendHeartbeat();
    void runRequest(PeriodicRequestTask& task);
    boost::shared_ptr<PeriodicEventTask> makeEventTask(ContentType contentType, const CreateMessage& createEvent,
                                                       const PeriodicTaskSettings& settings) const;
    void runEvent(PeriodicEventTask& task);
    void sendEventToHostAgent(PeriodicEventTask& task, ProtobufCMessage* event);
    std::string taskName(const PeriodicTaskSettings& settings, ContentType contentType) const;
    std::uint64_t periodSeconds() const { return periodMicros_ / 1000000; }
    bool debug() const;

    util::AprSubPool pool_;
    util::Log* log_;
    util::ITimeProvider* timeProvider_;
    util::IClockProvider* clusterClock_;
    util::MonotonicClockProvider monotonicClock_;
    std::unique_ptr<IdentificationMessageFactory> identificationFactory_;
    std::unique_ptr<PathStatisticsMessageFactory> pathStatisticsFactory_;
    std::unique_ptr<AutosensorStatisticsMessageFactory> autosensorStatisticsFactory_;
    std::uint64_t periodMicros_;
    IAgentState* agentState_;
    std::atomic<std::uint64_t> heartbeatCount_{0};
    PeriodicTaskState heartbeatState_;
    util::FlagRegistry::BoolHandle debugPeriodicTasks_;
    bool osAgentCommunication_;
    Dispatcher* dispatcher_;
    SubAgentSnapshot subAgents_;
    AgentStateHandler* agentStateHandler_;
    std::uint64_t urlSwitchPeriods_;
    std::atomic<std::int64_t> lastPeriodicRequestTime_{0};
    std::atomic<std::size_t> syncTaskCount_{0};
    // Guards the timer pointers: registrations come from any thread.
    util::Mutex timersMutex_;
    std::unique_ptr<TimerFactory::RequestTimer> requestTimer_ KESTROVA_GUARDED_BY(timersMutex_);
    std::unique_ptr<TimerFactory::RequestTimer> eventTimer_ KESTROVA_GUARDED_BY(timersMutex_);
    std::unique_ptr<TimerFactory::RequestTimer> managedEventTimer_ KESTROVA_GUARDED_BY(timersMutex_);
    std::unique_ptr<TimerFactory::SyncTimer> syncEventTimer_ KESTROVA_GUARDED_BY(timersMutex_);
};

}  // namespace communication
}  // namespace agent
