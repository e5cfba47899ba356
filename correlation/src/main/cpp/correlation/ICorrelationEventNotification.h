// Told of every path start with all its arguments (the multi-process handler
// of a cluster worker). Owned by its setter; called on the starting thread.
#pragma once

#include "correlation/Types.h"

namespace correlation {

struct ExternalPathData;
struct OptionalPathData;

class ICorrelationEventNotification {
public:
    virtual ~ICorrelationEventNotification() = default;
    virtual void onStartPath(SensorId sensor, Ticks startTime, HLink incomingLink, const ExternalPathData& data,
                             const OptionalPathData* optionalData) = 0;
};

}  // namespace correlation
