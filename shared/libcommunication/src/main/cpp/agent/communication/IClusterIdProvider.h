// The id of the server cluster that the agent last learnt from the server;
// 0 before it is known. Implemented by the agent object; safe from any thread.
#pragma once

#include <apr.h>

namespace agent {
namespace communication {

class IClusterIdProvider {
public:
    virtual ~IClusterIdProvider() = default;
    virtual apr_int32_t getClusterID() = 0;
};

}  // namespace communication
}  // namespace agent
