// Creates the path and auto-sensor statistics, forks four children that each
// count root paths, sub-paths, messages and removed samples into them, and
// checks after the roll that the parent sees every count. Prints
// "root=N ignored=N sub=N removed-max=N" and exits 0 when all arrived.
// Arguments: counts per child.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "agent/communication/MessageAllocator.h"
#include "correlation/AutosensorStatistics.h"
#include "correlation/StatisticsCollector.h"
#include "protocols/messages/shared.pb-c.h"
#include "testsupport/ForkHelpers.h"

// Exits with 0 when the totals match and each child ended with 0, with 1 when they do not or a
// message is missing, and with 2 on a wrong argument count or a failed fork.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s counts\n", argv[0]);
        return 2;
    }
    const int counts = std::atoi(argv[1]);
    const int children = 4;
    const int64_t start = 1000000;
    // Both objects exist before the first fork, so the children count into what the parent set up;
    // objects made inside a child would stay private to it.
    correlation::StatisticsCollector paths(start);
    correlation::AutosensorStatistics autosensor(start);
    std::vector<pid_t> pids;
    for (int child = 0; child < children; ++child) {
        const pid_t pid = testsupport::forkChild([&paths, &autosensor, counts, child] {
            // With counts = 10 each child adds 10 root paths and 10 sub-paths, so the four
            // children together give 40 root paths and 80 paths in all.
            for (int i = 0; i < counts; ++i) {
                paths.countRootPath(true, i % 2 == 0);
                paths.countSubPath(true, false);
                // The children add 1, 2, 3 and 4, so a maximum of 4 and a minimum of 1 show that
                // values from the first and the last child both arrived.
                autosensor.addValue(static_cast<uint64_t>(child + 1));
            }
            return 0;
        });
        if (pid < 0) return 2;
        pids.push_back(pid);
    }
    int failures = 0;
    // The parent waits for the children before it rolls, since a count made after the roll would
    // miss the period that is checked.
    for (pid_t pid : pids) {
        if (!testsupport::waitForChild(pid, std::chrono::seconds(60)).exitedWith(0)) ++failures;
    }
    paths.rollPeriod(start + 60001000);
    autosensor.rollPeriod(start + 60001000);
    agent::communication::MessageAllocator allocator(1 << 20);
    Protocols__Messages__Shared__PathStatistics* pathMessage = paths.createMessage(allocator, false, nullptr);
    Protocols__Messages__Shared__AutosensorStatistics* autosensorMessage =
        autosensor.createMessage(allocator, false, nullptr);
    if (pathMessage == nullptr || autosensorMessage == nullptr) {
        std::printf("no message\n");
        return 1;
    }
    const int expected = children * counts;
    std::printf("root=%d percent=%d all=%d removed-max=%llu\n", pathMessage->rootpathsprocessed,
                pathMessage->rootpathssampledpercent, pathMessage->allpathsprocessed,
                static_cast<unsigned long long>(autosensorMessage->removedsamplesmax));
    // The sampled percentage is printed but takes no part in the verdict.
    const bool complete = pathMessage->rootpathsprocessed == expected &&
                          pathMessage->allpathsprocessed == 2 * expected &&
                          autosensorMessage->removedsamplesmax == static_cast<uint64_t>(children) &&
                          autosensorMessage->removedsamplesmin == 1;
    // Released only now because the printout and the comparison read both messages.
    agent::communication::MessageAllocator::freeUnpacked(&pathMessage->base);
    agent::communication::MessageAllocator::freeUnpacked(&autosensorMessage->base);
    return failures == 0 && complete ? 0 : 1;
}
