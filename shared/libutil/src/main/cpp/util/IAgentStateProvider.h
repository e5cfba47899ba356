// The active state of the agent together with whether cluster time is known:
// what a path needs before it starts. Implemented by the agent object; safe
// from any thread.
#pragma once

#include "util/IActiveStateProvider.h"

namespace util {

class IAgentStateProvider : public IActiveStateProvider {
public:
    virtual bool hasClusterTime() = 0;
};

}  // namespace util
