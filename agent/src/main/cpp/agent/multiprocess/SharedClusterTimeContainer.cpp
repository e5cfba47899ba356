#include "agent/multiprocess/SharedClusterTimeContainer.h"

#include <unistd.h>

#include <cstdint>

#include "agent/multiprocess/SharedMemory.h"
#include "util/AtomicReadWriteLock.h"

namespace agent {
namespace multiprocess {

struct SharedClusterTimeContainer::Block {
    std::int32_t lock;
    std::int32_t padding;
    apr_int64_t tick;
    apr_int64_t clusterMillis;
};

namespace {

// Holds one side of the lock word for a scope.
template <void (*Acquire)(std::int32_t*), void (*Release)(std::int32_t*)>
class WordHold {
public:
    explicit WordHold(std::int32_t* word) : word_(word) { Acquire(word_); }
    ~WordHold() { Release(word_); }
    WordHold(const WordHold&) = delete;
    WordHold& operator=(const WordHold&) = delete;

private:
    std::int32_t* word_;
};

using ReadHold = WordHold<util::AtomicReadWriteLock::lockReadInline, util::AtomicReadWriteLock::unlockReadInline>;
using WriteHold = WordHold<util::AtomicReadWriteLock::lockWriteInline, util::AtomicReadWriteLock::unlockInline>;

}  // namespace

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
    return __atomic_load_n(&block_->clusterMillis, __ATOMIC_RELAXED) != 0;
}

void SharedClusterTimeContainer::set(apr_int64_t tick, apr_int64_t clusterMillis) {
    WriteHold hold(&block_->lock);
    __atomic_store_n(&block_->tick, tick, __ATOMIC_RELAXED);
    __atomic_store_n(&block_->clusterMillis, clusterMillis, __ATOMIC_RELAXED);
}

void SharedClusterTimeContainer::get(apr_int64_t& tick, apr_int64_t& clusterMillis) {
    ReadHold hold(&block_->lock);
    tick = __atomic_load_n(&block_->tick, __ATOMIC_RELAXED);
    clusterMillis = __atomic_load_n(&block_->clusterMillis, __ATOMIC_RELAXED);
}

}  // namespace multiprocess
}  // namespace agent
