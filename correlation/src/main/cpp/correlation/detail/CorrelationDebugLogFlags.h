// The engine's debug switches: live handles on the runtime flags, read at
// every use so that a change takes effect at once. Owned by the engine; any
// thread may read.
#pragma once

#include "util/FlagRegistry.h"

namespace correlation {

class CorrelationDebugLogFlags {
public:
    enum Flag {
        PATH_CORRELATION,
        WARNINGS_CORRELATION,
        ATTACHMENT_CREATION,
        HOST_RESOLUTION,
        SAMPLING,
        ADAPTIVE_SAMPLING,
        HEALTH_CORRELATION,
        FOREIGN_LINKS,
        PATH_PROCESSING,
        ATTACHMENT_PROCESSING,
        ASYNC_SUB_PATH_AGGREGATION,
        PATH_LIMITATION_REACHED,
        FLAG_COUNT
    };

    // Looks the twelve flags up (default false), creating the missing ones.
    explicit CorrelationDebugLogFlags(util::FlagRegistry& registry);

    bool isSet(Flag flag) const { return handles_[flag]->get(); }
    static const char* getName(Flag flag);

private:
    util::FlagRegistry::BoolHandle handles_[FLAG_COUNT];
};

}  // namespace correlation
