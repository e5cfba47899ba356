// Reads a crash's core with deadlines: the kernel's writer can be held by a
// page fault on a file system a user serves, or kept to a trickle, and a run
// waiting for it would hold its slots, its reservation and the writer with
// it. Reading stops when no byte came for the stall's time (CORE_STALL_MS,
// or FORWARD_STALL_MS for a core that is only passed on), when a window of
// the rate floor (a minute, or FORWARD_RATE_WINDOW_MS for a core only passed
// on; the first one from the start) brought less than the floor, or at the
// run's deadline (RunDeadline.h), each with its line in both logs; then the
// writer is let go at once (/dev/null takes the input descriptor's place).
// Time comes from the run's clock. Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace dumpproc {

const int64_t CORE_STALL_MS = 60000;
// A run that keeps nothing of the core holds its slot for passing it on no
// longer than this without input.
const int64_t FORWARD_STALL_MS = 5000;
// The window the rate floor is measured over, the first one from the start.
const int64_t CORE_RATE_WINDOW_MS = 60000;
// A run that keeps nothing judges its core's rate over a few seconds: a
// trickle holds it no longer.
const int64_t FORWARD_RATE_WINDOW_MS = 5000;

class CoreInput {
public:
    // floorBytesPerSecond: the slowest rate a core is read at (0: none),
    // judged over each windowMs; stallMs: the longest time without input.
    CoreInput(int fd, uint64_t floorBytesPerSecond, int64_t stallMs = CORE_STALL_MS,
              int64_t windowMs = CORE_RATE_WINDOW_MS);
    CoreInput(const CoreInput&) = delete;
    CoreInput& operator=(const CoreInput&) = delete;

    // Up to want bytes, fewer only at the end of the input or when a deadline
    // passed; -1 on an error.
    ssize_t read(unsigned char* data, uint64_t want);
    bool stopped() const { return stopped_; }
    // The line reading stopped with, as the logs have it; "" before a stop.
    const std::string& stopLine() const { return stopLine_; }

private:
    enum class Stop { Stalled, Slow, RunDeadline };
    void stop(Stop why);

    int fd_;
    uint64_t floor_;
    int64_t stallMs_;
    int64_t windowMs_;
    int64_t lastInputMs_;
    int64_t windowStartMs_;
    uint64_t windowStartBytes_ = 0;
    uint64_t read_ = 0;
    bool stopped_ = false;
    std::string stopLine_;
};

}  // namespace dumpproc
