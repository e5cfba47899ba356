// What the dispatcher facade needs of the agent beyond its communication
// identity: the agent state, whether it runs standalone and whether the host
// agent's local channel is wanted. Implemented by the agent object; safe from
// any thread.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "agent/communication/ICommunication.h"

namespace util {
namespace consumption {
class Handler;
}
}  // namespace util

namespace agent {
namespace communication {

class IDispatcherHost : public ICommunication {
public:
    // 0 active, 1 inactive or disabled, 2 deactivated by the server, 3 un-installed.
    virtual int32_t getAgentState() const = 0;
    virtual bool isStandalone() const = 0;
    virtual bool isOsAgentCommunicationEnabled() const = 0;
    virtual boost::shared_ptr<util::consumption::Handler> getConsumptionHandler() = 0;
};

}  // namespace communication
}  // namespace agent
