// The agent process configuration file is written by another program: any
// bytes must parse into a valid settings record and free cleanly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "processgroupid/AgentProcessConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    processgroupid::ProcessGroupIdSettings* settings = processgroupid::processgroupid_parseSettings(text.c_str());
    if (settings != nullptr) {
        for (int32_t i = 0; i < settings->groupIdCount; ++i) {
            volatile uint64_t id = settings->groupIds[i].id;
            (void)id;
        }
    }
    processgroupid::processgroupid_freeSettings(settings);
    return 0;
}
