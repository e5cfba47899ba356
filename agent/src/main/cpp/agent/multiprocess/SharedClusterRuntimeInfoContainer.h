// The server ids and cluster id of a cluster of forked workers, in 76 bytes of
// anonymous shared memory (lock word, count, 16 id slots, cluster id) created
// before the workers fork, so that every worker addresses the servers the
// communicating process last learnt. Only the first 16 ids are kept. Owned by
// the agent's private state; any thread of any process.
#pragma once

#include <apr_shm.h>
#include <sys/types.h>

#include <atomic>

#include "agent/IClusterRuntimeInfoContainer.h"
#include "agent/ServerIdSelection.h"
#include "util/AprPool.h"

namespace agent {
namespace multiprocess {

class SharedClusterRuntimeInfoContainer : public IClusterRuntimeInfoContainer {
public:
    static constexpr std::size_t MAX_SERVER_IDS = 16;

    // Throws util::AprException when the shared memory cannot be created.
    SharedClusterRuntimeInfoContainer();
    ~SharedClusterRuntimeInfoContainer() override;
    SharedClusterRuntimeInfoContainer(const SharedClusterRuntimeInfoContainer&) = delete;
    SharedClusterRuntimeInfoContainer& operator=(const SharedClusterRuntimeInfoContainer&) = delete;

    // Keeps the first MAX_SERVER_IDS ids.
    void update(const std::vector<std::int32_t>& serverIds, std::int32_t clusterId) override;
    void getServerIds(std::vector<std::int32_t>& serverIds) override;
    std::int32_t getClusterId() override;
    std::int32_t findNearestServerId(std::int32_t id) override;
    bool containsServerId(std::int32_t id) override;
    std::int32_t getServerIdByIndexCode(std::int32_t code) override;
    // The random pickers advance this process's generator without a lock.
    std::int32_t getRandomServerId() override;
    std::int32_t selectServerId(std::int32_t hint) override;
    std::int32_t selectServerIdWithFallbacks(std::int32_t explicitId, std::int32_t hash, std::int32_t hint1,
                                             std::int32_t hint2) override;

private:
    struct Block;
    // Runs pick(ids, count) under the read side of the shared lock word.
    template <class Pick>
    auto read(Pick pick);
    // Runs pick(ids, count, state) on a copy of the generator and keeps the
    // advanced copy: threads may race on it (a lost step only repeats a pick).
    template <class Pick>
    std::int32_t readRandom(Pick pick);

    util::AprPool pool_;
    apr_shm_t* memory_ = nullptr;
    Block* block_ = nullptr;
    pid_t creator_;
    std::atomic<std::uint32_t> randomZ_;
    std::atomic<std::uint32_t> randomW_;
};

}  // namespace multiprocess
}  // namespace agent
