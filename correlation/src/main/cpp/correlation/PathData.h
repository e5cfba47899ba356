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

// A received link text (or, in trace-context form, the three header values).
struct LinkStringInput {
    const char* first = nullptr;
    const char* second = nullptr;
    const char* third = nullptr;
    bool traceContext = false;
    // A path start whose text does not parse still starts a root path.
    bool rootPathOnFailure = false;
};

// A received byte form from start on; a custom link takes the bytes as its tag.
struct LinkBlobInput {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t start = 0;
    bool rootPathOnFailure = false;
    bool customLink = false;
    uint8_t customLinkType = 0;
};

struct OptionalPathData {
    bool hasExternalData = false;
    std::string externalData;
    // An incoming link given as text or bytes instead of a handle.
    bool hasLinkText = false;
    LinkStringInput linkText;
    bool hasLinkBytes = false;
    LinkBlobInput linkBytes;
};

}  // namespace correlation
