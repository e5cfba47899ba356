// The active state of the agent together with whether cluster time is known
// and whether the agent started without a server: what a path needs before it
// starts. Implemented by the agent object; safe from any thread.
#pragma once

#include "util/IActiveStateProvider.h"

namespace util {

class IAgentStateProvider : public IActiveStateProvider {
public:
    virtual bool hasClusterTime() = 0;
    // Whether no server answered the agent's initial set-up: paths then start
    // without waiting for the cluster time and a server id.
    virtual bool startedWithoutServer() = 0;
};

}  // namespace util
