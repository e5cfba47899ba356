// The agent process configuration file is written by another program: any
// bytes must parse into a valid settings record and free cleanly: at most one
// group id per line, none of them 0, and every state one of its kind's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "processgroupid/AgentProcessConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace processgroupid;
    std::string text(reinterpret_cast<const char*>(data), size);
    ProcessGroupIdSettings* settings = processgroupid_parseSettings(text.c_str());
    if (settings == nullptr) return 0;
    const std::string parsed = text.c_str();
    const auto lines = static_cast<int32_t>(std::count(parsed.begin(), parsed.end(), '\n') + 1);
    if (settings->groupIdCount < 0 || settings->groupIdCount > lines ||
        (settings->groupIdCount > 0) != (settings->groupIds != nullptr)) {
        std::abort();
    }
    for (int32_t i = 0; i < settings->groupIdCount; ++i) {
        const ProcessGroupIdGroupIdEntry& entry = settings->groupIds[i];
        if (entry.id == 0 || entry.state < PGI_GROUP_NONE || entry.state > PGI_GROUP_DEFAULT) std::abort();
    }
    for (int32_t state : settings->agentTypeStates) {
        if (state != PGI_AGENT_TYPE_UNSET && state != PGI_AGENT_TYPE_OFF && state != PGI_AGENT_TYPE_ON &&
            state != PGI_AGENT_TYPE_NOT_GLOBAL) {
            std::abort();
        }
    }
    processgroupid_freeSettings(settings);
    return 0;
}
