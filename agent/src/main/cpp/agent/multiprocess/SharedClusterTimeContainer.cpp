/*
 * Shares one pair of values, a tick and the cluster milliseconds that belong to it, between
 * processes. set and get handle both under one hold of the lock word, so a reader never combines
 * the tick of one update with the milliseconds of another.
 */
#include "agent/multiprocess/SharedClusterTimeContainer.h"

#include <unistd.h>

#include <cstdint>

#include "agent/multiprocess/SharedLockWord.h"
#include "agent/multiprocess/SharedMemory.h"

namespace agent {
namespace multiprocess {

struct SharedClusterTimeContainer::Block {
    std::int32_t lock;
    // Puts tick at offset 8, so both 64-bit values are aligned.
    std::int32_t padding;
    apr_int64_t tick;
    apr_int64_t clusterMillis;
};

SharedClusterTimeContainer::SharedClusterTimeContainer()
    // 24 bytes: the lock word, alignment, the base tick and the cluster milliseconds.
    : memory_(createSharedMemory(sizeof(Block), pool_.get())),
      block_(static_cast<Block*>(apr_shm_baseaddr_get(memory_))),
      creator_(getpid()) {}

SharedClusterTimeContainer::~SharedClusterTimeContainer() {
    block_ = nullptr;
    destroySharedMemory(memory_);
}

bool SharedClusterTimeContainer::isAvailable() {
    ReadHold hold(&block_->lock);
    // Zero means not set, as the memory starts zeroed; a set with clusterMillis 0 therefore also
    // reads as unavailable.
    return __atomic_load_n(&block_->clusterMillis, __ATOMIC_RELAXED) != 0;
}

void SharedClusterTimeContainer::set(apr_int64_t tick, apr_int64_t clusterMillis) {
    WriteHold hold(&block_->lock);
    __atomic_store_n(&block_->tick, tick, __ATOMIC_RELAXED);
    __atomic_store_n(&block_->clusterMillis, clusterMillis, __ATOMIC_RELAXED);
}

// Before the first set both results are 0; isAvailable tells that case apart.
void SharedClusterTimeContainer::get(apr_int64_t& tick, apr_int64_t& clusterMillis) {
    ReadHold hold(&block_->lock);
    tick = __atomic_load_n(&block_->tick, __ATOMIC_RELAXED);
    clusterMillis = __atomic_load_n(&block_->clusterMillis, __ATOMIC_RELAXED);
}

}  // namespace multiprocess
}  // namespace agent
