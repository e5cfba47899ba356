// What the dispatcher and the timer factory need of the agent beyond its
// communication identity: the agent state, its configuration and type, the
// self-monitoring counters, whether it runs standalone, whether the host
// agent's local channel is wanted, and the shutdown message. Implemented by
// the agent object (which may also implement agent::IManagedRuntime); safe
// from any thread.
#pragma once

#include <cstdint>

#include <protobuf-c/protobuf-c.h>
#include <boost/shared_ptr.hpp>

#include "agent/AgentType.h"
#include "agent/communication/ICommunication.h"

namespace util {
class ISelfMonitoring;
namespace consumption {
class Handler;
}
}  // namespace util

namespace agent {

class Configuration;

namespace communication {

class MessageAllocator;

class IDispatcherHost : public ICommunication {
public:
    // 0 active, 1 inactive or disabled, 2 deactivated by the server, 3 un-installed.
    virtual int32_t getAgentState() const = 0;
    virtual bool isStandalone() const = 0;
    virtual bool isOsAgentCommunicationEnabled() const = 0;
    virtual boost::shared_ptr<util::consumption::Handler> getConsumptionHandler() = 0;
    virtual Configuration& getConfiguration() = 0;
    virtual AgentType getAgentType() const = 0;
    // Null when the agent has no self-monitoring module.
    virtual util::ISelfMonitoring* getSelfMonitoring() = 0;
    // A protocols.messages.ShutdownMessage built in the allocator and filled by
    // the agent; the caller owns it. Throws OutOfMessageBuffersException.
    virtual ProtobufCMessage* allocateMessage(MessageAllocator& allocator) = 0;
};

}  // namespace communication
}  // namespace agent
