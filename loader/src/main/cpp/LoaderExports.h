// The technology loader's exported C interface: what a loading stage asks
// (which agent library, the bootstrap version, the consumed wait) and the
// hand-over state an earlier stage gives it. Any thread may call the getters;
// the setters are meant for the loading stage before anything else.
#pragma once

#include <cstdint>

#include "agent/BootstrapVersion.h"

#define KESTROVA_LOADER_EXPORT extern "C" __attribute__((visibility("default")))

// The agent library path for the agent type, or null; the text stays valid
// until the loader is unloaded.
KESTROVA_LOADER_EXPORT const char* getCoreAgentPath(const char* agentType, const char* options,
                                                    const char* technologyVersion);
// Null before the first getCoreAgentPath that got past the type check.
KESTROVA_LOADER_EXPORT const agent::BootstrapVersion* getBootstrapVersion();
// Microseconds; 0 before the first getCoreAgentPath.
KESTROVA_LOADER_EXPORT std::int64_t getWaitConsumed();
KESTROVA_LOADER_EXPORT void setBootstrapped2(std::int32_t major, std::int32_t minor, std::int32_t revision,
                                             std::int32_t build, const char* timeStamp);
KESTROVA_LOADER_EXPORT void setBootstrapped(std::int32_t major, std::int32_t minor, std::int32_t revision,
                                            const char* timeStamp);
KESTROVA_LOADER_EXPORT void setWaitConsumed(std::int64_t waitConsumed);
KESTROVA_LOADER_EXPORT void setAgentCorePath(const char* path);
