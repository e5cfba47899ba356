/*
 * Puts the inherited flags into four zeroed bytes of shared memory, which must exist before attach
 * gets their address; getpid records the creating process.
 */
#include "agent/multiprocess/SharedAgentState.h"

#include <unistd.h>

#include <cstdint>

#include "agent/multiprocess/SharedMemory.h"

namespace agent {
namespace multiprocess {

SharedAgentState::SharedAgentState() : memory_(createSharedMemory(4, pool_.get())), creator_(getpid()) {
    attach(static_cast<std::uint8_t*>(apr_shm_baseaddr_get(memory_)));
}

SharedAgentState::~SharedAgentState() { destroySharedMemory(memory_); }

}  // namespace multiprocess
}  // namespace agent
