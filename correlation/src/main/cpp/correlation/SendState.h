// The bits that select what Correlation::sendPaths processes. Plain values.
#pragma once

#include <cstdint>

namespace correlation {

struct SendState {
    // Send ended sub-paths (one message each per run).
    static constexpr uint32_t FINISHED = 1;
    // Send intermediate messages of active sub-paths that are due.
    static constexpr uint32_t UPDATING = 2;
    // Only refresh the coarse clock.
    static constexpr uint32_t PRE_PROCESSING = 4;
    // Release every ended sub-path without sending; only valid alone.
    static constexpr uint32_t DISCARD = 0x10000;
};

}  // namespace correlation
