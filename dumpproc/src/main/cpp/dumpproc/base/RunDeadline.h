// The time a core-mode run may live: one deadline for its whole life, set
// when it starts, that the core read and every child of the run stop at,
// and the clock all of them read, which a test may replace. Process-wide;
// main thread only (a child works on its own copy).
#pragma once

#include <cstdint>

namespace dumpproc {

// Monotonic time in milliseconds, and waiting for input on a descriptor.
class RunClock {
public:
    virtual ~RunClock() = default;
    virtual int64_t nowMs() = 0;
    // 1 when fd has input (or its end) within timeoutMs, 0 when the time
    // passed, -1 on an error; an interrupted wait counts as input.
    virtual int waitReadable(int fd, int64_t timeoutMs) = 0;
};

// The clock in use: the system's unless a test set its own.
RunClock& dumpproc_runClock();
// A clock in place of the system's (null: the system's again). Requires: it
// outlives its use.
void dumpproc_setRunClockForTest(RunClock* clock);

// The run's whole life ends seconds from now (0: no deadline).
void dumpproc_startRunDeadline(uint64_t seconds);
// The seconds the run was given; 0 without a deadline.
uint64_t dumpproc_runDeadlineSeconds();
// Milliseconds left until the deadline (never below 0); INT64_MAX without one.
int64_t dumpproc_runMsLeft();

// What root's own steps may take past the deadline before the run's alarm
// ends it.
const uint64_t RUN_ALARM_GRACE_SECONDS = 120;
// Milliseconds left for root's own finishing steps (compressing a kept dump):
// until the alarm, less the room that writing the summary and ending the run
// need (never below 0); INT64_MAX without a deadline.
int64_t dumpproc_finishingMsLeft();

}  // namespace dumpproc
