// The cluster time base of a single process, in the object; the provider's
// lock guards it.
#pragma once

#include "agent/IClusterTimeContainer.h"

namespace agent {

class DefaultClusterTimeContainer : public IClusterTimeContainer {
public:
    bool isAvailable() override { return clusterMillis_ != 0; }
    void set(apr_int64_t tick, apr_int64_t clusterMillis) override {
        tick_ = tick;
        clusterMillis_ = clusterMillis;
    }
    void get(apr_int64_t& tick, apr_int64_t& clusterMillis) override {
        tick = tick_;
        clusterMillis = clusterMillis_;
    }

private:
    apr_int64_t tick_ = 0;
    apr_int64_t clusterMillis_ = 0;
};

}  // namespace agent
