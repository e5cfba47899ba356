/*
 * Ties a shared memory segment to an object that also remembers its size and creator, and parks
 * objects that must outlive their owners.
 */
#include "agent/multiprocess/SharedMemoryBlock.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "agent/multiprocess/SharedMemory.h"
#include "util/LockGuard.h"
#include "util/StdMutex.h"

namespace agent {
namespace multiprocess {

SharedMemoryBlock::SharedMemoryBlock(std::size_t size)
    : segment_(createSharedMemory(size, pool_.get())),
      address_(apr_shm_baseaddr_get(segment_)),
      size_(size),
      creatorPid_(::getpid()) {}

SharedMemoryBlock::~SharedMemoryBlock() { destroySharedMemory(segment_); }

void keepForProcessLifetime(std::shared_ptr<void> object) {
    // Both objects are allocated and never deleted, so no static destructor releases the parked
    // objects while the process exits.
    static util::StdMutex* lock = new util::StdMutex();
    static auto* kept = new std::vector<std::shared_ptr<void>>();
    util::LockGuard guard(*lock);
    kept->push_back(std::move(object));
}

}  // namespace multiprocess
}  // namespace agent
