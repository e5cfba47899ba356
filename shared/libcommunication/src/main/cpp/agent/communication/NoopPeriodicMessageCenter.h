// The periodic message center of an agent that sends nothing periodically
// (the plug-in agent): accepts every registration and never runs it. Owned by
// the agent; any thread.
#pragma once

#include "agent/communication/PeriodicMessageCenter.h"

namespace agent {
namespace communication {

class NoopPeriodicMessageCenter : public PeriodicMessageCenter {
public:
    void addShutdownTask(const boost::function<void()>&, const PeriodicTaskSettings&) override {}
    void cancelEventTimers() override {}
    void cancelSyncEventTimer() override {}
    void cancelRequestTimer() override {}
    void start() override {}
    void stop() override {}
    int getHeartbeatStatus() override { return HEARTBEAT_OK; }
    void startSyncEventTimer() override {}
    std::int64_t getLastPeriodicRequestTime() override { return 0; }
    void registerPeriodicRequest(ContentType, const CreateMessage&, const HandleResponse&,
                                 const ProtobufCMessageDescriptor*, const PeriodicTaskSettings&,
                                 const boost::function<void()>&) override {}
    void registerPeriodicEvent(ContentType, const CreateMessage&, const PeriodicTaskSettings&) override {}
    void registerSyncPeriodicEvent(ContentType, const CreateMessage&, const PeriodicTaskSettings&) override {}
};

}  // namespace communication
}  // namespace agent
