// What the engine's sender lends the encoders of one sub-path message: the
// node and attachment vectors kept between messages, the report limits of
// the node-per-path and truncation lines, and the debug text of the message
// being written. Owned by the sender under its lock; the run holding the lock
// hands it down as an argument, so nothing else reaches it. The reference is
// lent for the call only: an encoder never keeps it, nor a pointer into it,
// beyond its return (the lock annotations cannot see such a copy).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/OccurrenceThrottle.h"

namespace correlation {

class Attachment;
class Node;

struct EncoderScratch {
    // The node-per-path and truncation lines: one per quarter of an hour.
    static constexpr int64_t REPORT_PERIOD_MILLIS = 900000;

    EncoderScratch() : nodePerPathLimiter(REPORT_PERIOD_MILLIS, true), truncationLimiter(REPORT_PERIOD_MILLIS, true) {}

    // The debug text of the message being written, emptied; null while closed.
    std::string* openDebugText() {
        debugText.clear();
        debugOpen = true;
        return &debugText;
    }
    std::string* getDebugText() { return debugOpen ? &debugText : nullptr; }
    void closeDebugText() { debugOpen = false; }

    std::vector<Node*> nodes;
    std::vector<Attachment*> attachments;
    util::OccurrenceThrottle nodePerPathLimiter;
    util::OccurrenceThrottle truncationLimiter;
    std::string debugText;
    bool debugOpen = false;
};

}  // namespace correlation
