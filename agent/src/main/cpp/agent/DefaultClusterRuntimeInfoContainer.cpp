/*
 * Holds one process's server ids, cluster id and random generator state behind a single read-write
 * lock, and passes the selection rules on to the serverid functions. Plain queries take the lock
 * shared; update and the random selections take it exclusively. The serverid functions get a raw
 * pointer and length into the vector, so the lock must be held until they return.
 */
#include "agent/DefaultClusterRuntimeInfoContainer.h"

#include "util/LockGuard.h"
#include "util/RandomGenerator.h"
#include "util/ReadLockGuard.h"

namespace agent {

// Seeds the generator state without the lock, as no other thread can know the object yet.
DefaultClusterRuntimeInfoContainer::DefaultClusterRuntimeInfoContainer() {
    util::RandomGenerator seed;
    random_.z = seed.getZ();
    random_.w = seed.getW();
}

DefaultClusterRuntimeInfoContainer::DefaultClusterRuntimeInfoContainer(const std::vector<std::int32_t>& serverIds,
                                                                       std::int32_t clusterId)
    : DefaultClusterRuntimeInfoContainer() {
    update(serverIds, clusterId);
}

// Replaces both values under one lock. A caller that reads them through getServerIds and
// getClusterId locks twice, so an update may fall between the two answers.
void DefaultClusterRuntimeInfoContainer::update(const std::vector<std::int32_t>& serverIds, std::int32_t clusterId) {
    util::LockGuard guard(lock_);
    serverIds_ = serverIds;
    clusterId_ = clusterId;
}

// Copies the ids into the caller's vector, replacing its contents, so the result stays valid after
// a later update.
void DefaultClusterRuntimeInfoContainer::getServerIds(std::vector<std::int32_t>& serverIds) {
    util::ReadLockGuard guard(lock_);
    serverIds = serverIds_;
}

std::int32_t DefaultClusterRuntimeInfoContainer::getClusterId() {
    util::ReadLockGuard guard(lock_);
    return clusterId_;
}

std::int32_t DefaultClusterRuntimeInfoContainer::findNearestServerId(std::int32_t id) {
    util::ReadLockGuard guard(lock_);
    return serverid::pickNearest(serverIds_.data(), serverIds_.size(), id);
}

bool DefaultClusterRuntimeInfoContainer::containsServerId(std::int32_t id) {
    util::ReadLockGuard guard(lock_);
    return serverid::contains(serverIds_.data(), serverIds_.size(), id);
}

std::int32_t DefaultClusterRuntimeInfoContainer::getServerIdByIndexCode(std::int32_t code) {
    util::ReadLockGuard guard(lock_);
    return serverid::fromEncodedIndex(serverIds_.data(), serverIds_.size(), code);
}

std::int32_t DefaultClusterRuntimeInfoContainer::getRandomServerId() {
    util::LockGuard guard(lock_);
    return serverid::pickRandom(serverIds_.data(), serverIds_.size(), random_);
}

// Needs the exclusive lock although the ids are only read, because random_ is passed along to be
// changed.
std::int32_t DefaultClusterRuntimeInfoContainer::selectServerId(std::int32_t hint) {
    util::LockGuard guard(lock_);
    return serverid::select(serverIds_.data(), serverIds_.size(), random_, hint);
}

std::int32_t DefaultClusterRuntimeInfoContainer::selectServerIdWithFallbacks(std::int32_t explicitId, std::int32_t hash,
                                                                             std::int32_t hint1, std::int32_t hint2) {
    util::LockGuard guard(lock_);
    return serverid::selectWithFallbacks(serverIds_.data(), serverIds_.size(), random_, explicitId, hash, hint1, hint2);
}

}  // namespace agent
