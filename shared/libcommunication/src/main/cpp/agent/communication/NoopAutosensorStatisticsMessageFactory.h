// The autosensor statistics of an agent without autosensors: never any.
#pragma once

#include "agent/communication/AutosensorStatisticsMessageFactory.h"

namespace agent {
namespace communication {

class NoopAutosensorStatisticsMessageFactory : public AutosensorStatisticsMessageFactory {
public:
    Protocols__Messages__Shared__AutosensorStatistics* createAutosensorStatistics(MessageAllocator&) override {
        return nullptr;
    }
};

}  // namespace communication
}  // namespace agent
