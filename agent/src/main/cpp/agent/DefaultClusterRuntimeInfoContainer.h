// The server ids and cluster id of a single process, behind a read-write lock
// (the random pickers write: they advance the generator). Owned by the
// agent's private state; any thread.
#pragma once

#include "agent/IClusterRuntimeInfoContainer.h"
#include "agent/ServerIdSelection.h"
#include "util/AtomicReadWriteLock.h"

namespace agent {

class DefaultClusterRuntimeInfoContainer : public IClusterRuntimeInfoContainer {
public:
    DefaultClusterRuntimeInfoContainer();
    // Starts with the ids a webserver configuration carries (the technology
    // layer builds it from the configuration itself).
    DefaultClusterRuntimeInfoContainer(const std::vector<std::int32_t>& serverIds, std::int32_t clusterId);

    void update(const std::vector<std::int32_t>& serverIds, std::int32_t clusterId) override;
    void getServerIds(std::vector<std::int32_t>& serverIds) override;
    std::int32_t getClusterId() override;
    std::int32_t findNearestServerId(std::int32_t id) override;
    bool containsServerId(std::int32_t id) override;
    std::int32_t getServerIdByIndexCode(std::int32_t code) override;
    std::int32_t getRandomServerId() override;
    std::int32_t selectServerId(std::int32_t hint) override;
    std::int32_t selectServerIdWithFallbacks(std::int32_t explicitId, std::int32_t hash, std::int32_t hint1,
                                             std::int32_t hint2) override;

private:
    util::AtomicReadWriteLock lock_;
    std::vector<std::int32_t> serverIds_ KESTROVA_GUARDED_BY(lock_);
    std::int32_t clusterId_ KESTROVA_GUARDED_BY(lock_) = UNKNOWN_CLUSTER_ID;
    serverid::RandomState random_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace agent
