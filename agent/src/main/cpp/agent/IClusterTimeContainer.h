// Where the cluster time base lives: one tick of the agent's time provider and
// the cluster time in milliseconds at that tick. Owned by the cluster time
// provider, whose lock serialises the threads of one process.
#pragma once

#include <apr.h>

namespace agent {

class IClusterTimeContainer {
public:
    virtual ~IClusterTimeContainer() = default;
    // True once a base with a cluster time other than 0 is stored.
    virtual bool isAvailable() = 0;
    virtual void set(apr_int64_t tick, apr_int64_t clusterMillis) = 0;
    virtual void get(apr_int64_t& tick, apr_int64_t& clusterMillis) = 0;
};

}  // namespace agent
