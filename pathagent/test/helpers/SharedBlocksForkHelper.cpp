// Four forked processes share the cluster's blocks, made before the fork:
// each draws tag ids from the shared counter, the runtime configuration that
// one publishes is seen by the others, and a process that dies holding the
// configuration's lock does not block the rest. Prints one line per check;
// exit 0 when all held.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "agent/configuration/RuntimeConfiguration.h"
#include "agent/multiprocess/RuntimeConfigurationBlock.h"
#include "agent/multiprocess/SharedMemoryBlock.h"
#include "agent/multiprocess/SharedTagIdProvider.h"
#include "testsupport/ForkHelpers.h"

namespace {

using agent::multiprocess::RuntimeConfigurationBlock;

constexpr int PROCESSES = 4;
constexpr int DRAWS_PER_PROCESS = 20000;

}  // namespace

int main() {
    RuntimeConfigurationBlock runtime;
    agent::multiprocess::SharedMemoryBlock counter(sizeof(std::uint32_t));
    agent::multiprocess::SharedMemoryBlock drawn(sizeof(std::int32_t) * PROCESSES * DRAWS_PER_PROCESS);
    auto* counterWord = static_cast<std::uint32_t*>(counter.getAddress());
    auto* ids = static_cast<std::int32_t*>(drawn.getAddress());

    // Tag ids: four processes draw at once; the parent checks the union.
    std::vector<pid_t> children;
    for (int process = 0; process < PROCESSES; ++process) {
        children.push_back(testsupport::forkChild([counterWord, ids, process] {
            agent::multiprocess::SharedTagIdProvider tagIds(counterWord);
            for (int draw = 0; draw < DRAWS_PER_PROCESS; ++draw) {
                ids[process * DRAWS_PER_PROCESS + draw] = tagIds.nextTagId();
            }
            return 0;
        }));
    }
    bool childrenOk = true;
    for (pid_t child : children)
        childrenOk = testsupport::waitForChild(child, std::chrono::seconds(30)).exitedWith(0) && childrenOk;
    std::set<std::int32_t> distinct(ids, ids + PROCESSES * DRAWS_PER_PROCESS);
    const bool tagIdsOk = childrenOk && distinct.size() == static_cast<std::size_t>(PROCESSES * DRAWS_PER_PROCESS) &&
                          *distinct.begin() == 0 && *distinct.rbegin() == PROCESSES * DRAWS_PER_PROCESS - 1;
    std::printf("tagIds distinct=%zu first=%d last=%d\n", distinct.size(), *distinct.begin(), *distinct.rbegin());
    // The counter wraps to 0 past the largest id, in every process alike.
    agent::multiprocess::SharedTagIdProvider wrapping(counterWord);
    wrapping.setTagId(2147483647);
    const std::int32_t last = wrapping.nextTagId();
    const pid_t wrapChild = testsupport::forkChild([counterWord] {
        agent::multiprocess::SharedTagIdProvider tagIds(counterWord);
        return tagIds.nextTagId() == 0 && tagIds.nextTagId() == 1 ? 0 : 1;
    });
    const bool wrapOk =
        last == 2147483647 && testsupport::waitForChild(wrapChild, std::chrono::seconds(10)).exitedWith(0);
    std::printf("wrap last=%d childSawZeroThenOne=%d\n", last, wrapOk ? 1 : 0);

    // The runtime configuration: a child publishes, the others read.
    const pid_t publisher = testsupport::forkChild([&runtime] {
        const std::string text = "{\"booleanMap\":{\"x\":true}}";
        return runtime.publish(7, text.c_str(), text.size()) ? 0 : 1;
    });
    const bool published = testsupport::waitForChild(publisher, std::chrono::seconds(10)).exitedWith(0);
    agent::configuration::RuntimeConfiguration seen;
    const bool read = runtime.read(seen);
    std::printf("runtime published=%d newFor6=%d newFor7=%d read=%d revision=%ld json=%s\n", published ? 1 : 0,
                runtime.hasNewRevision(6) ? 1 : 0, runtime.hasNewRevision(7) ? 1 : 0, read ? 1 : 0,
                static_cast<long>(seen.revision), seen.json.c_str());

    // A process that dies inside the lock: the next one takes it over.
    agent::multiprocess::SharedMemoryBlock lockMemory(sizeof(std::int32_t));
    auto* lockWord = static_cast<std::int32_t*>(lockMemory.getAddress());
    const pid_t holder = testsupport::forkChild([lockWord] {
        RuntimeConfigurationBlock::lock(lockWord);
        ::_exit(0);
        return 0;
    });
    static_cast<void>(testsupport::waitForChild(holder, std::chrono::seconds(10)));
    const bool heldByDead = *lockWord == static_cast<std::int32_t>(holder);
    const pid_t taker = testsupport::forkChild([lockWord] {
        RuntimeConfigurationBlock::lock(lockWord);
        const bool mine = *lockWord == static_cast<std::int32_t>(::getpid());
        RuntimeConfigurationBlock::unlock(lockWord);
        return mine ? 0 : 1;
    });
    const bool taken = testsupport::waitForChild(taker, std::chrono::seconds(10)).exitedWith(0);
    std::printf("deadHolder held=%d takenOver=%d free=%d\n", heldByDead ? 1 : 0, taken ? 1 : 0, *lockWord == 0 ? 1 : 0);
    return tagIdsOk && wrapOk && published && read && taken && heldByDead ? 0 : 1;
}
