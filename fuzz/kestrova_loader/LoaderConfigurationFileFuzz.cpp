// The loader's configuration file over arbitrary bytes: read from a real file
// into a loader configuration; a broken file ends in log lines (with the
// directives read so far) and a configuration completed all the same.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../kestrova_configuration/DiscardingLog.h"
#include "agent/Configuration.h"
#include "technology/LoaderConfigurationFile.h"
#include "util/FlagRegistry.h"

namespace {

const std::string& scratchFile() {
    static const std::string path = [] {
        char name[] = "/tmp/kestrova-fuzz-loaderconf-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(scratchFile().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fd);
    DiscardingLog log;
    util::FlagRegistry registry;
    agent::Configuration configuration(&log, agent::AGENT_TYPE_PHP, &registry, agent::ProcessGroupFacts());
    technology::readConfigurationFile(scratchFile(), &log, configuration);
    return 0;
}
