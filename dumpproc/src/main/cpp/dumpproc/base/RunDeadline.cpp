/*
 * Holds one end time on a monotonic clock and tells how many milliseconds remain until it, or
 * until the later limit for finishing steps. Starting the deadline and asking for the time left
 * read the same replaceable clock, so a test sets its clock before the start; otherwise the two
 * times do not compare.
 */
#include "dumpproc/base/RunDeadline.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace dumpproc {

namespace {

class SystemClock : public RunClock {
public:
    int64_t nowMs() override {
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    int waitReadable(int fd, int64_t timeoutMs) override {
        struct pollfd entry = {fd, POLLIN, 0};
        // A negative timeout would make poll wait forever, so it becomes 0, and a long one is cut
        // to what an int holds.
        const int wait = timeoutMs > INT32_MAX ? INT32_MAX : static_cast<int>(timeoutMs < 0 ? 0 : timeoutMs);
        const int ready = ::poll(&entry, 1, wait);
        // After a signal the caller is sent back to look at the descriptor.
        if (ready < 0) return errno == EINTR ? 1 : -1;
        return ready > 0 ? 1 : 0;
    }
};

struct Deadline {
    RunClock* clock = nullptr;
    bool set = false;
    uint64_t seconds = 0;
    int64_t endMs = 0;
};

Deadline& deadline() {
    static Deadline state;
    return state;
}

}  // namespace

RunClock& dumpproc_runClock() {
    static SystemClock system;
    RunClock* own = deadline().clock;
    return own != nullptr ? *own : system;
}

void dumpproc_setRunClockForTest(RunClock* clock) { deadline().clock = clock; }

void dumpproc_startRunDeadline(uint64_t seconds) {
    Deadline& state = deadline();
    state.set = seconds != 0;
    state.seconds = seconds;
    // Far beyond any run: a larger setting is no deadline in practice.
    const uint64_t limited = seconds < (1ull << 40) ? seconds : (1ull << 40);
    state.endMs = dumpproc_runClock().nowMs() + static_cast<int64_t>(limited) * 1000;
}

uint64_t dumpproc_runDeadlineSeconds() { return deadline().set ? deadline().seconds : 0; }

int64_t dumpproc_runMsLeft() {
    const Deadline& state = deadline();
    if (!state.set) return INT64_MAX;
    const int64_t left = state.endMs - dumpproc_runClock().nowMs();
    return left > 0 ? left : 0;
}

int64_t dumpproc_finishingMsLeft() {
    // The summary and the end of the run after a given-up compression.
    const int64_t endingMs = 20 * 1000;
    const Deadline& state = deadline();
    if (!state.set) return INT64_MAX;
    // The limit lies 120 - 20 = 100 seconds past the deadline: 30 seconds after it, 70000 ms are
    // left here while dumpproc_runMsLeft already gives 0.
    const int64_t left =
        state.endMs + static_cast<int64_t>(RUN_ALARM_GRACE_SECONDS) * 1000 - endingMs - dumpproc_runClock().nowMs();
    return left > 0 ? left : 0;
}

}  // namespace dumpproc
