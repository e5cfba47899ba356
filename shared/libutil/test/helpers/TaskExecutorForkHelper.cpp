// Forks while the executor's worker is busy, then while it waits for work. One
// child shuts its copy down as a forked child and destroys it; another keeps
// its copy, whose tasks must run on a worker of the child's own (not the
// parent's queued ones). Neither may hang or crash. Exit 0 when all went well.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "testsupport/ForkHelpers.h"
#include "util/Sleep.h"
#include "util/TaskExecutor.h"

namespace {

int runChild(util::TaskExecutor* executor) {
    executor->shutdown(true);
    try {
        executor->addTask([] {});
        return 3;
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != "TaskExecutor addTask not allowed after shutdown") return 4;
    }
    executor->shutdown(false);  // a second shutdown does nothing
    delete executor;
    return 0;
}

// The child keeps the executor: its task runs, in the child, and none of the
// parent's queued tasks does.
int runKeepingChild(util::TaskExecutor* executor, std::atomic<int>* parentRan) {
    const int parentRanAtFork = parentRan->load();
    std::atomic<bool> ran(false);
    pid_t ranIn = 0;
    executor->addTask([&] {
        ranIn = getpid();
        ran = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ran && std::chrono::steady_clock::now() < deadline) util::sleepMicroseconds(1000);
    if (!ran) {
        std::fprintf(stderr, "the child's task did not run\n");
        return 10;
    }
    executor->shutdown(false);
    if (ranIn != getpid()) return 11;
    if (parentRan->load() != parentRanAtFork) return 12;
    delete executor;
    return 0;
}

}  // namespace

int main() {
    std::atomic<int> ran(0);
    std::atomic<bool> busy(false);
    util::TaskExecutor* executor = new util::TaskExecutor(nullptr);
    executor->addTask([&] {
        busy = true;
        util::sleepMicroseconds(300000);
        ++ran;
    });
    executor->addTask([&] { ++ran; });
    while (!busy) util::sleepMicroseconds(1000);

    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // The worker is idle now, waiting on its condition.
            while (ran != 2) util::sleepMicroseconds(1000);
            util::sleepMicroseconds(50000);
        }
        for (const bool keeping : {false, true}) {
            const pid_t child = testsupport::forkChild(
                [executor, keeping, &ran] { return keeping ? runKeepingChild(executor, &ran) : runChild(executor); });
            if (child < 0) return 5;
            const testsupport::ChildStatus status = testsupport::waitForChild(child, std::chrono::seconds(30));
            if (status.timedOut) {
                std::fprintf(stderr, "child hung (round %d, keeping %d)\n", round, keeping ? 1 : 0);
                return 6;
            }
            if (!status.exitedWith(0)) {
                std::fprintf(stderr, "child failed (round %d, keeping %d): exit %d, signal %d\n", round,
                             keeping ? 1 : 0, status.exitCode, status.signalNumber);
                return 7;
            }
        }
    }
    executor->shutdown(false);
    delete executor;
    return ran == 2 ? 0 : 8;
}
