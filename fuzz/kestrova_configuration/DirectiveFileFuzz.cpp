// The directive file over arbitrary bytes: parsed, then applied to a
// configuration (a file without a server ends in the configuration's exception).
#include <cstddef>
#include <cstdint>
#include <string>

#include "DiscardingLog.h"
#include "agent/Configuration.h"
#include "agent/config/ConfigException.h"
#include "agent/config/DirectiveFile.h"
#include "util/FlagRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DiscardingLog log;
    agent::config::DirectiveFile file;
    file.parseText(std::string(reinterpret_cast<const char*>(data), size), "standalone.conf", &log);
    util::FlagRegistry registry;
    agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, &registry, agent::ProcessGroupFacts());
    try {
        configuration.applyDirectives(file.getRoot(), -1);
    } catch (const agent::config::ConfigException&) {
        // no server directive
    }
    return 0;
}
