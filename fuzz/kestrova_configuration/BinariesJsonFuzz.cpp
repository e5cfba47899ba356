// "binaries.json" over arbitrary bytes: the agent library it names for Java is
// always below the installation's agent/bin directory, or the look-up throws.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "../support/ScratchDirectory.h"
#include "agent/Configuration.h"
#include "testsupport/DiscardingLog.h"
#include "util/Environment.h"
#include "util/FlagRegistry.h"

namespace {

// A scratch installation home named by QV_HOME.
const std::string& home() {
    static const std::string path = [] {
        const std::string& home = fuzzsupport::scratchDirectory();
        ::mkdir((home + "/agent").c_str(), 0700);
        ::mkdir((home + "/agent/conf").c_str(), 0700);
        util::environment::setenv("QV_HOME", home.c_str(), 1);
        return home;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = home() + "/agent/conf/binaries.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ::chmod(file.c_str(), 0600);  // only a file nobody else may write is read
    testsupport::DiscardingLog log;
    util::FlagRegistry registry;
    agent::Configuration configuration(&log, agent::AGENT_TYPE_JAVA, &registry, agent::ProcessGroupFacts());
    try {
        const std::string path =
            configuration.getBinariesJsonAgentPath(agent::AGENT_TYPE_JAVA, "main", "linux-x86-64", nullptr)
                .toStdString();
        const std::string prefix = home() + "/agent/bin/";
        if (path.compare(0, prefix.size(), prefix) != 0) std::abort();
    } catch (const std::exception&) {
        // no such entry, or no valid file
    }
    return 0;
}
