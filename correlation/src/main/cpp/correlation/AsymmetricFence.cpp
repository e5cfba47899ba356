/*
 * Asks the kernel once whether it offers the private expedited barrier, registers the process for
 * it, and issues that barrier on each heavy call.
 */
#include "correlation/AsymmetricFence.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace correlation {

namespace {

long membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

bool registerProcess() {
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool isAsymmetricFenceAvailable() {
    // The static makes concurrent first callers share one registration and its result.
    static const bool available = registerProcess();
    return available;
}

bool heavyFence() { return membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0; }

}  // namespace correlation
