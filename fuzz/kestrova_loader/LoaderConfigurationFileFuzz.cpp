// The loader's configuration file over arbitrary bytes: read from a real file
// into a loader configuration; a broken file ends in log lines (with the
// directives read so far) and a configuration completed all the same: an
// agent name fit for a file name that carries a named environment in
// brackets, a log file size of at least 64 KiB, a log stream of "stderr",
// "stdout" or none.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../kestrova_configuration/CompletedConfiguration.h"
#include "../support/ScratchDirectory.h"
#include "agent/Configuration.h"
#include "technology/LoaderConfigurationFile.h"
#include "testsupport/DiscardingLog.h"
#include "util/FlagRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::scratchFile("agent.conf", data, size);
    testsupport::DiscardingLog log;
    util::FlagRegistry registry;
    agent::Configuration configuration(&log, agent::AGENT_TYPE_PHP, &registry, agent::ProcessGroupFacts());
    technology::readConfigurationFile(path, &log, configuration);
    fuzzsupport::checkCompleted(configuration);
    return 0;
}
