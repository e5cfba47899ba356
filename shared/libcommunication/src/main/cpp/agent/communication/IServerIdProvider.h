// One of the server ids that the cluster announced, to address a message to;
// 0 when none is known. Implemented by the agent object; safe from any thread.
#pragma once

#include <apr.h>

namespace agent {
namespace communication {

class IServerIdProvider {
public:
    virtual ~IServerIdProvider() = default;
    virtual apr_int32_t getAnyServerID() = 0;
};

}  // namespace communication
}  // namespace agent
