// Forks workers that count root paths into one shared sampling block while
// this process, as the companion, rolls the block's period again and again;
// prints "counted N of M" (the sum of every rolled period) and exits 0 when
// no count was lost. Arguments: workers, paths per worker.
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "correlation/sampling/SamplingController.h"
#include "correlation/sampling/SamplingRefresher.h"
#include "correlation/sampling/SharedSamplingBlock.h"
#include "testsupport/ForkHelpers.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s workers paths\n", argv[0]);
        return 2;
    }
    const int workers = std::atoi(argv[1]);
    const long paths = std::atol(argv[2]);
    void* memory = mmap(nullptr, sizeof(correlation::SharedSamplingBlock), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("mmap");
        return 2;
    }
    correlation::SharedSamplingBlock* block = new (memory) correlation::SharedSamplingBlock(0);
    correlation::SamplingRefresher companion;
    companion.setSharedBlock(block, true, false);

    std::vector<pid_t> children;
    for (int worker = 0; worker < workers; ++worker) {
        const pid_t child = testsupport::forkChild([block, paths] {
            correlation::SamplingController controller;
            controller.setSharedBlock(block, false, true);
            for (long path = 0; path < paths; ++path) controller.countPath();
            return controller.getAllPaths() == static_cast<uint64_t>(paths) ? 0 : 1;
        });
        if (child < 0) return 2;
        children.push_back(child);
    }
    // Roll while the workers count, each rolled period read back at once,
    // until every count has turned up (or the deadline says some were lost).
    const uint64_t expected = static_cast<uint64_t>(workers) * static_cast<uint64_t>(paths);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint64_t counted = 0;
    int rolls = 0;
    while (counted < expected && std::chrono::steady_clock::now() < deadline) {
        companion.resetCounter();
        counted += block->getLastPeriodPaths();
        ++rolls;
    }
    int failures = 0;
    for (pid_t child : children) {
        if (!testsupport::waitForChild(child, std::chrono::seconds(60)).exitedWith(0)) ++failures;
    }
    std::printf("counted %llu of %llu in %d rolls\n", static_cast<unsigned long long>(counted),
                static_cast<unsigned long long>(expected), rolls);
    return failures == 0 && counted == expected ? 0 : 1;
}
