// The path statistics of an agent that traces nothing: never any.
#pragma once

#include "agent/communication/PathStatisticsMessageFactory.h"

namespace agent {
namespace communication {

class NoopPathStatisticsMessageFactory : public PathStatisticsMessageFactory {
public:
    Protocols__Messages__Shared__PathStatistics* createPathStatistics(MessageAllocator&) override { return nullptr; }
};

}  // namespace communication
}  // namespace agent
