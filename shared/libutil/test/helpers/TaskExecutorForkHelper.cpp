// Forks while the executor's worker is busy, then while it waits for work; each
// child shuts its copy down as a forked child and destroys it, and must neither
// hang nor crash. Exit 0 when all went well.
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
        const pid_t child = testsupport::forkChild([executor] { return runChild(executor); });
        if (child < 0) return 5;
        const testsupport::ChildStatus status = testsupport::waitForChild(child, std::chrono::seconds(20));
        if (status.timedOut) {
            std::fprintf(stderr, "child hung in shutdown (round %d)\n", round);
            return 6;
        }
        if (!status.exitedWith(0)) {
            std::fprintf(stderr, "child failed: exit %d, signal %d\n", status.exitCode, status.signalNumber);
            return 7;
        }
    }
    executor->shutdown(false);
    delete executor;
    return ran == 2 ? 0 : 8;
}
