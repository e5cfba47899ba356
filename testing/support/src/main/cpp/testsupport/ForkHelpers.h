// Forking for the multi-process helper programs (test/helpers/): start a child
// that runs one function, wait for it with a deadline, and never leave a hung
// child behind. Call from the helper's main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace testsupport {

// How a child ended.
struct ChildStatus {
    bool exited = false;  // returned or called exit; exitCode holds the status
    int exitCode = -1;
    bool signaled = false;  // killed by signalNumber
    int signalNumber = 0;
    bool timedOut = false;  // still running at the deadline, then killed
    bool exitedWith(int code) const { return exited && exitCode == code; }
};

// Why a test whose child starts threads after a multi-threaded parent forked it
// skips under ThreadSanitizer: the sanitizer's runtime does not support such a
// child (it stops it, or takes the child's new threads for the parent's).
constexpr const char* threadsAfterForkSkipReason =
    "ThreadSanitizer does not support starting threads in a child forked from a multi-threaded process";

// Why a test that forks while threads of its own process end (a test server's
// connection threads) skips under AddressSanitizer: this runtime keeps no lock
// of its allocator across fork, so a child forked while an ending thread held
// one waits for it forever at its first allocation of that size.
constexpr const char* forkWhileThreadsEndSkipReason =
    "AddressSanitizer's allocator is not held across fork: a child may wait forever for a lock an ending thread held";

// Forks; the child runs body and leaves with _exit(its result), or 125 when
// body throws. Returns the child's pid to the parent, -1 when fork failed.
pid_t forkChild(const std::function<int()>& body);

// Waits for the child until the deadline; a child still running then is killed
// with SIGKILL and reaped, and reported as timed out.
ChildStatus waitForChild(pid_t child, std::chrono::milliseconds timeout);

}  // namespace testsupport
