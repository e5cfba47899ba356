// Anonymous APR shared memory of a fixed size, zeroed, for the agent's
// shared-memory variants; created before workers fork so that they inherit
// it. Any thread.
#pragma once

#include <apr_pools.h>
#include <apr_shm.h>

#include <cstddef>

namespace agent {
namespace multiprocess {

// Creates the memory in pool and zeroes it. Throws util::AprException.
apr_shm_t* createSharedMemory(std::size_t size, apr_pool_t* pool);
// Destroys memory created by createSharedMemory; null does nothing.
void destroySharedMemory(apr_shm_t* memory);

}  // namespace multiprocess
}  // namespace agent
