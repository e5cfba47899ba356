/*
 * Reads run as a loop of deadline checks and bounded waits, so a silent or trickling writer ends
 * the input instead of holding the run. Before each wait the loop checks the run's deadline, the
 * time since the last byte and the bytes of the current rate window, and it waits no longer than
 * the nearest of them. The first limit missed goes to stop(), which logs the reason, keeps it for
 * the caller and swaps the descriptor; later reads then return 0.
 */
#include "dumpproc/capture/CoreInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/RunDeadline.h"

namespace dumpproc {

// A window of 0 or less falls back to CORE_RATE_WINDOW_MS. windowStartMs_ copies lastInputMs_,
// which works only while lastInputMs_ is declared before it in the class.
CoreInput::CoreInput(int fd, uint64_t floorBytesPerSecond, int64_t stallMs, int64_t windowMs)
    : fd_(fd),
      floor_(floorBytesPerSecond),
      stallMs_(stallMs),
      windowMs_(windowMs > 0 ? windowMs : CORE_RATE_WINDOW_MS),
      lastInputMs_(dumpproc_runClock().nowMs()),
      windowStartMs_(lastInputMs_) {}

ssize_t CoreInput::read(unsigned char* data, uint64_t want) {
    RunClock& clock = dumpproc_runClock();
    uint64_t got = 0;
    while (got < want && !stopped_) {
        const int64_t now = clock.nowMs();
        // The run's deadline first, then the stall: when they fall together
        // the line names the deadline that bounds every wait.
        const int64_t runLeft = dumpproc_runMsLeft();
        const int64_t stallLeft = lastInputMs_ + stallMs_ - now;
        if (runLeft <= 0) {
            stop(Stop::RunDeadline);
            break;
        }
        if (stallLeft <= 0) {
            stop(Stop::Stalled);
            break;
        }
        if (floor_ != 0 && now - windowStartMs_ >= windowMs_) {
            // Compared as bytes a millisecond times a thousand: no division.
            const uint64_t windowMs = static_cast<uint64_t>(now - windowStartMs_);
            const uint64_t came = read_ - windowStartBytes_;
            // With a floor of 1000 bytes a second and a window of 60000 ms, 59999 bytes give
            // 59999000 < 60000000 and stop the input, while 60000 bytes pass. The first test keeps
            // came * 1000 from overflowing.
            if (came <= UINT64_MAX / 1000 && came * 1000 < floor_ * windowMs) {
                stop(Stop::Slow);
                break;
            }
            windowStartMs_ = now;
            windowStartBytes_ = read_;
        }
        // Without a floor the window must not shorten the wait, so it counts as endless here.
        const int64_t windowLeft = floor_ != 0 ? windowStartMs_ + windowMs_ - now : INT64_MAX;
        const int ready = clock.waitReadable(fd_, std::min({runLeft, stallLeft, windowLeft}));
        // A deadline passed: the checks above say which.
        if (ready == 0) continue;
        const ssize_t count = ::read(fd_, data + got, want - got);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Bytes already read go to the caller before an error does: -1 is returned only when this
        // call has none to give.
        if (count < 0 && got == 0) return -1;
        if (count <= 0) break;
        got += static_cast<uint64_t>(count);
        read_ += static_cast<uint64_t>(count);
        lastInputMs_ = clock.nowMs();
    }
    return static_cast<ssize_t>(got);
}

void CoreInput::stop(Stop why) {
    stopped_ = true;
    const unsigned long bytes = static_cast<unsigned long>(read_);
    char line[160] = "";
    switch (why) {
        case Stop::Stalled:
            std::snprintf(line, sizeof line, "No core input for %i seconds, reading stopped after %lu bytes",
                          static_cast<int>(stallMs_ / 1000), bytes);
            break;
        case Stop::Slow: {
            char window[32] = "a minute";
            if (windowMs_ != CORE_RATE_WINDOW_MS) {
                std::snprintf(window, sizeof window, "%i seconds", static_cast<int>(windowMs_ / 1000));
            }
            std::snprintf(line, sizeof line,
                          "Core input slower than %lu bytes a second for %s, reading stopped after %lu bytes",
                          static_cast<unsigned long>(floor_), window, bytes);
            break;
        }
        case Stop::RunDeadline:
            std::snprintf(line, sizeof line, "Core input took longer than %i seconds, reading stopped after %lu bytes",
                          static_cast<int>(dumpproc_runDeadlineSeconds()), bytes);
            break;
    }
    stopLine_ = line;
    dumpproc_logBoth(LOG_WARNING, "%s", line);
    // The writer is released now, not when the run ends: its pipe's reading
    // end goes (standard input stays a valid descriptor).
    const int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (empty >= 0) {
        (void)::dup3(empty, fd_, fd_ == 0 ? 0 : O_CLOEXEC);
        ::close(empty);
    }
}

}  // namespace dumpproc
