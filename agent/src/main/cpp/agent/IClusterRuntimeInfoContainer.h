// The server ids and the cluster id that the server last announced, from which
// any thread picks a server id to address. Owned by the agent's private state.
#pragma once

#include <cstdint>
#include <vector>

namespace agent {

class IClusterRuntimeInfoContainer {
public:
    // The cluster id before the first update.
    static constexpr std::int32_t UNKNOWN_CLUSTER_ID = 666;

    virtual ~IClusterRuntimeInfoContainer() = default;
    // Replaces the ids and the cluster id.
    virtual void update(const std::vector<std::int32_t>& serverIds, std::int32_t clusterId) = 0;
    virtual void getServerIds(std::vector<std::int32_t>& serverIds) = 0;
    virtual std::int32_t getClusterId() = 0;
    // The pickers answer 0 when nothing fits (see agent::serverid).
    virtual std::int32_t findNearestServerId(std::int32_t id) = 0;
    virtual bool containsServerId(std::int32_t id) = 0;
    virtual std::int32_t getServerIdByIndexCode(std::int32_t code) = 0;
    virtual std::int32_t getRandomServerId() = 0;
    virtual std::int32_t selectServerId(std::int32_t hint) = 0;
    virtual std::int32_t selectServerIdWithFallbacks(std::int32_t explicitId, std::int32_t hash, std::int32_t hint1,
                                                     std::int32_t hint2) = 0;
};

}  // namespace agent
