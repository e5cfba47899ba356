/*
 * Starts a child around a function and later turns its raw wait status into a ChildStatus. The
 * parent passes the pid from forkChild to waitForChild, which polls every millisecond and, once
 * the child has ended, reaps it, so a pid is good for one wait.
 */
#include "testsupport/ForkHelpers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace testsupport {

namespace {

ChildStatus statusOf(int waitStatus) {
    ChildStatus status;
    if (WIFEXITED(waitStatus)) {
        status.exited = true;
        status.exitCode = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        status.signaled = true;
        status.signalNumber = WTERMSIG(waitStatus);
    }
    return status;
}

}  // namespace

pid_t forkChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child != 0) return child;
    int code = 125;
    try {
        code = body();
    } catch (...) {
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written a second time.
    _exit(code);
}

ChildStatus waitForChild(pid_t child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int waitStatus = 0;
    for (;;) {
        const pid_t got = waitpid(child, &waitStatus, WNOHANG);
        if (got == child) return statusOf(waitStatus);
        if (got < 0 && errno != EINTR) return ChildStatus();
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGKILL);
    while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    // A child that ends between the last poll and the kill keeps its own exit status here, with
    // timedOut set as well.
    ChildStatus status = statusOf(waitStatus);
    status.timedOut = true;
    return status;
}

}  // namespace testsupport
