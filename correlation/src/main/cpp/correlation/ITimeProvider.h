// The engine's clock: now in ticks and the conversions of ticks. Owned by the
// engine; any thread.
#pragma once

#include "correlation/Types.h"

namespace correlation {

class ITimeProvider {
public:
    virtual ~ITimeProvider() = default;
    virtual Ticks now() = 0;
    virtual NanoSeconds ticksToNanos(Ticks ticks) = 0;
    virtual MilliSeconds ticksToMillis(Ticks ticks) = 0;
};

}  // namespace correlation
