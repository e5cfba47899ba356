/*
 * Keeps the server ids and the cluster id in one shared block guarded by its own lock word. update
 * replaces both under a write hold; the queries go through read, which passes the id slots and a
 * bounded count to a small function while the read hold lasts. The random pickers add readRandom,
 * which supplies generator state from this object's atomics. That state lies outside the shared
 * block, so after a fork each process advances its own.
 */
#include "agent/multiprocess/SharedClusterRuntimeInfoContainer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "agent/multiprocess/SharedLockWord.h"
#include "agent/multiprocess/SharedMemory.h"
#include "util/RandomGenerator.h"

namespace agent {
namespace multiprocess {

// The layout every process of the cluster works on. It holds plain integers and no pointers, and
// the static_assert below pins its size: 4 * (3 + 16) = 76 bytes.
struct SharedClusterRuntimeInfoContainer::Block {
    std::int32_t lock;
    std::int32_t count;
    std::int32_t ids[MAX_SERVER_IDS];
    std::int32_t clusterId;
};

static_assert(sizeof(std::int32_t) * (3 + SharedClusterRuntimeInfoContainer::MAX_SERVER_IDS) == 76,
              "the shared block holds 76 bytes");

SharedClusterRuntimeInfoContainer::SharedClusterRuntimeInfoContainer()
    : memory_(createSharedMemory(sizeof(Block), pool_.get())),
      block_(static_cast<Block*>(apr_shm_baseaddr_get(memory_))),
      creator_(getpid()) {
    // The memory starts zeroed, which already gives an empty id list; only the cluster id needs an
    // explicit value for unknown.
    block_->clusterId = UNKNOWN_CLUSTER_ID;
    util::RandomGenerator seed;
    randomZ_.store(seed.getZ());
    randomW_.store(seed.getW());
}

SharedClusterRuntimeInfoContainer::~SharedClusterRuntimeInfoContainer() {
    // Dropped first so that no pointer to the destroyed memory remains.
    block_ = nullptr;
    destroySharedMemory(memory_);
}

// The slots passed to pick may change as soon as the hold ends, so pick must return a value or
// copy what it needs, never keep the pointer.
template <class Pick>
auto SharedClusterRuntimeInfoContainer::read(Pick pick) {
    ReadHold hold(&block_->lock);
    const std::int32_t count = __atomic_load_n(&block_->count, __ATOMIC_RELAXED);
    // Another process wrote the count: never trust it beyond the slots.
    const std::size_t bounded = std::min<std::size_t>(count > 0 ? static_cast<std::size_t>(count) : 0, MAX_SERVER_IDS);
    return pick(block_->ids, bounded);
}

template <class Pick>
std::int32_t SharedClusterRuntimeInfoContainer::readRandom(Pick pick) {
    return read([this, &pick](const std::int32_t* ids, std::size_t count) {
        serverid::RandomState state;
        state.z = randomZ_.load(std::memory_order_relaxed);
        state.w = randomW_.load(std::memory_order_relaxed);
        const std::int32_t id = pick(ids, count, state);
        randomZ_.store(state.z, std::memory_order_relaxed);
        randomW_.store(state.w, std::memory_order_relaxed);
        return id;
    });
}

// Ids, count and cluster id change under one write hold, so a reader never sees a mixture. Of 20
// ids the first 16 are stored; slots behind a smaller count keep old values, which read does not
// pass on as valid.
void SharedClusterRuntimeInfoContainer::update(const std::vector<std::int32_t>& serverIds, std::int32_t clusterId) {
    WriteHold hold(&block_->lock);
    const std::size_t count = std::min(serverIds.size(), MAX_SERVER_IDS);
    std::copy(serverIds.begin(), serverIds.begin() + static_cast<std::ptrdiff_t>(count), block_->ids);
    __atomic_store_n(&block_->count, static_cast<std::int32_t>(count), __ATOMIC_RELAXED);
    __atomic_store_n(&block_->clusterId, clusterId, __ATOMIC_RELAXED);
}

void SharedClusterRuntimeInfoContainer::getServerIds(std::vector<std::int32_t>& serverIds) {
    read([&serverIds](const std::int32_t* ids, std::size_t count) {
        // Copies under the read hold; should the allocation throw, the hold is still released by
        // its destructor.
        serverIds.assign(ids, ids + count);
        return 0;
    });
}

// Takes a hold of its own, so an update may fall between this call and getServerIds and the two
// results may then belong to different updates.
std::int32_t SharedClusterRuntimeInfoContainer::getClusterId() {
    ReadHold hold(&block_->lock);
    return __atomic_load_n(&block_->clusterId, __ATOMIC_RELAXED);
}

std::int32_t SharedClusterRuntimeInfoContainer::findNearestServerId(std::int32_t id) {
    return read([id](const std::int32_t* ids, std::size_t count) { return serverid::pickNearest(ids, count, id); });
}

bool SharedClusterRuntimeInfoContainer::containsServerId(std::int32_t id) {
    return read([id](const std::int32_t* ids, std::size_t count) { return serverid::contains(ids, count, id); });
}

std::int32_t SharedClusterRuntimeInfoContainer::getServerIdByIndexCode(std::int32_t code) {
    return read(
        [code](const std::int32_t* ids, std::size_t count) { return serverid::fromEncodedIndex(ids, count, code); });
}

std::int32_t SharedClusterRuntimeInfoContainer::getRandomServerId() {
    return readRandom([](const std::int32_t* ids, std::size_t count, serverid::RandomState& state) {
        return serverid::pickRandom(ids, count, state);
    });
}

std::int32_t SharedClusterRuntimeInfoContainer::selectServerId(std::int32_t hint) {
    return readRandom([hint](const std::int32_t* ids, std::size_t count, serverid::RandomState& state) {
        return serverid::select(ids, count, state, hint);
    });
}

std::int32_t SharedClusterRuntimeInfoContainer::selectServerIdWithFallbacks(std::int32_t explicitId, std::int32_t hash,
                                                                            std::int32_t hint1, std::int32_t hint2) {
    return readRandom([&](const std::int32_t* ids, std::size_t count, serverid::RandomState& state) {
        return serverid::selectWithFallbacks(ids, count, state, explicitId, hash, hint1, hint2);
    });
}

}  // namespace multiprocess
}  // namespace agent
