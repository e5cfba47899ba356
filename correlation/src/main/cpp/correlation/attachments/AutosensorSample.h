// One CPU sample of the auto-sensor: a call stack (innermost frame first)
// with line numbers, the thread state and an optional lock contention. Made
// by the agent (the native interface) and handed over whole to the
// autosensor attachment of the sampled node, which then owns it; the first
// five fields are the encoder's work fields. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "correlation/attachments/AttachmentObject.h"
#include "util/HashableString.h"

namespace correlation {

struct AutosensorFrame {
    uint64_t methodId;
    int32_t lineNumber;
};

struct AutosensorSample : public AttachmentObject {
    enum State : int32_t { RUNNING = 0, BLOCKED = 1, WAITING = 2 };

    std::vector<uint64_t> newFrameIds;
    std::vector<int32_t> newFrameLines;
    int32_t commonFrameCount = 0;
    int32_t frameCount = 0;
    bool removed = false;

    std::vector<AutosensorFrame> frames;
    int32_t state = RUNNING;
    uint32_t repeatCount = 1;
    // The method id of the node the sample belongs to; 0: the node writing it.
    uint64_t ownerMethodId = 0;
    // -1: no contention.
    int32_t contentionObjectId = -1;
    uint32_t ownerId = 0;
    util::HashableString className;
    bool hasOwnerTagId = false;
    int32_t ownerTagId = 0;
    std::vector<int32_t> waiterTagIds;
    // Time-provider ticks when taken; 0: none.
    uint64_t timestamp = 0;
};

}  // namespace correlation
