// A task the sub-path sender thread polls once per cycle (a worker's flush of
// its command queue, for one). Owned by whoever adds it; called on the
// sub-path sender thread only.
#pragma once

#include <cstdint>

namespace agent {

class IPollingTask {
public:
    virtual ~IPollingTask() = default;
    // now: wall-clock time in microseconds.
    virtual void poll(std::int64_t nowMicros) = 0;
    // The last poll, at the sender's stop, after the last sub-paths were handed
    // over: also tells what could not leave.
    virtual void finish(std::int64_t nowMicros) { poll(nowMicros); }
};

}  // namespace agent
