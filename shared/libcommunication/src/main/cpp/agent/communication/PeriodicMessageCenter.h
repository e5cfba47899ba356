// Registry and runner of everything the agent exchanges with the server (or
// the host agent) at a fixed rhythm: the heartbeat, periodic requests with
// their responses and periodic events. Subsystems register tasks here instead
// of running threads of their own. Created and owned by the agent (after its
// dispatcher); registration from any thread, start/stop on the agent's thread.
#pragma once

#include <cstdint>

#include <protobuf-c/protobuf-c.h>
#include <boost/function.hpp>

#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/PeriodicTaskSettings.h"
#include "agent/communication/ProtocolTypes.h"

namespace agent {
namespace communication {

class MessageAllocator;

class PeriodicMessageCenter {
public:
    // Builds a message in the allocator; null: nothing to send this time.
    typedef boost::function<ProtobufCMessage*(MessageAllocator&)> CreateMessage;
    typedef boost::function<void(const BaseMessageContext&)> HandleResponse;

    // Answers of getHeartbeatStatus.
    enum HeartbeatStatus { HEARTBEAT_FAILING = 0, HEARTBEAT_OK = 1, HEARTBEAT_NOT_TRIED = 2 };

    virtual ~PeriodicMessageCenter() = default;

    // A task run once when the event timer (or managed event timer) ends.
    virtual void addShutdownTask(const boost::function<void()>& task, const PeriodicTaskSettings& settings) = 0;
    // Cancels the managed event timer and the event timer.
    virtual void cancelEventTimers() = 0;
    virtual void cancelSyncEventTimer() = 0;
    virtual void cancelRequestTimer() = 0;
    // Schedules the heartbeat (it runs at once, then every period) and starts
    // the request timer.
    virtual void start() = 0;
    // Cancels, then ends and deletes every timer; registrations afterwards do nothing.
    virtual void stop() = 0;
    virtual int getHeartbeatStatus() = 0;
    // Starts the sync event timer when sync events are registered (called
    // once the cluster time is known).
    virtual void startSyncEventTimer() = 0;
    // Time-provider ticks of the construction or of the last periodic request run.
    virtual std::int64_t getLastPeriodicRequestTime() = 0;
    // A request sent on the request timer every settings.periods periods;
    // handleResponse gets the decoded answer of type responseDescriptor;
    // onFailure (may be empty) runs when a request failed or got no answer.
    virtual void registerPeriodicRequest(ContentType contentType, const CreateMessage& createRequest,
                                         const HandleResponse& handleResponse,
                                         const ProtobufCMessageDescriptor* responseDescriptor,
                                         const PeriodicTaskSettings& settings,
                                         const boost::function<void()>& onFailure) = 0;
    // An event sent on the event timer (or managed event timer).
    virtual void registerPeriodicEvent(ContentType contentType, const CreateMessage& createEvent,
                                       const PeriodicTaskSettings& settings) = 0;
    // An event sent on the timer aligned to cluster time.
    virtual void registerSyncPeriodicEvent(ContentType contentType, const CreateMessage& createEvent,
                                           const PeriodicTaskSettings& settings) = 0;
};

}  // namespace communication
}  // namespace agent
