// The host's option text and the environment-free merge behind it: any bytes
// must give warnings, never a crash, and leave every field in a valid state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DiscardingLog.h"
#include "agent/Configuration.h"
#include "util/FlagRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    DiscardingLog log;
    util::FlagRegistry registry;
    agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, &registry, agent::ProcessGroupFacts());
    configuration.parseOptionString(text.c_str(), 20);
    configuration.getServerUrls();
    configuration.dump();
    configuration.applyServerOptions(text, 20);
    return 0;
}
