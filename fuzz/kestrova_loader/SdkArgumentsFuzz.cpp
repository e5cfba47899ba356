// SDK argument vectors: NUL-separated arguments applied to the SDK's loader
// configuration; any bytes end in a completed configuration (an agent name fit
// for a file name that carries a named environment in brackets, a log file
// size of at least 64 KiB, a log stream of "stderr", "stdout" or none).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../kestrova_configuration/CompletedConfiguration.h"
#include "technology/sdk/SDKConfiguration.h"
#include "testsupport/DiscardingLog.h"
#include "util/FlagRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    arguments.push_back(current);
    testsupport::DiscardingLog log;
    util::FlagRegistry registry;
    technology::sdk::SDKConfiguration configuration(&log, &registry);
    technology::sdk::parseConfigurationArgs(configuration, arguments, false);
    fuzzsupport::checkCompleted(configuration);
    return 0;
}
