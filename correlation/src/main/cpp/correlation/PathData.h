// What the caller of a path start knows about the new path: its server id,
// tag id, path info and sub-agent, whether the sensor sampled it, and optional
// external data for the sub-path. Plain values filled by the caller.
#pragma once

#include <cstdint>
#include <string>

namespace correlation {

struct ExternalPathData {
    ExternalPathData() : serverId(0), tagId(-1), pathInfo(-1), subAgentId(0), sensorSampled(false) {}

    // 0: not given.
    int32_t serverId;
    // -1: a new one from the tag-id provider.
    int32_t tagId;
    // -1: decided by the engine.
    int32_t pathInfo;
    // 0: the engine's default agent id.
    uint32_t subAgentId;
    // The sensor decided to trace; global traffic management is not applied.
    bool sensorSampled;
};

struct OptionalPathData {
    OptionalPathData() : hasExternalData(false) {}

    bool hasExternalData;
    std::string externalData;
};

}  // namespace correlation
