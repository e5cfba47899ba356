/*
 * Creates and destroys the zeroed shared memory behind the containers.
 */
#include "agent/multiprocess/SharedMemory.h"

#include <cstring>

#include "util/AprException.h"

namespace agent {
namespace multiprocess {

apr_shm_t* createSharedMemory(std::size_t size, apr_pool_t* pool) {
    apr_shm_t* memory = nullptr;
    // The null file name asks APR for anonymous memory. A failure throws here, before the memory
    // is touched.
    util::AprException::check(apr_shm_create(&memory, size, nullptr, pool));
    std::memset(apr_shm_baseaddr_get(memory), 0, size);
    return memory;
}

void destroySharedMemory(apr_shm_t* memory) {
    if (memory != nullptr) static_cast<void>(apr_shm_destroy(memory));
}

}  // namespace multiprocess
}  // namespace agent
