// The agent process configuration file of the dumpproc tests. The library
// computes its path once per process, so every test of the program rewrites
// the one file it names.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "processgroupid/AgentProcessConfiguration.h"
#include "testsupport/ScratchDirectory.h"

namespace dumpproc_test {

inline const std::string& configPath() {
    // Readable by the other users the tests run the program as.
    static const testsupport::ScratchDirectory directory("kestrova-dumpproc-settings", 0755);
    static const std::string path = [] {
        std::string file = directory.at("agentproc.conf");
        ::setenv("ZELUM_PA_CONFIG_PATH", file.c_str(), 1);
        return file;
    }();
    return path;
}

// Named before any test runs: the library caches the path at its first use.
inline const bool configPathNamed = !configPath().empty();

class ConfigFile {
public:
    explicit ConfigFile(const std::string& content) {
        testsupport::writeFile(configPath(), content);
        EXPECT_EQ(configPath(), processgroupid::processgroupid_getAgentProcConfPath());
    }
    ~ConfigFile() { ::unlink(configPath().c_str()); }
};

}  // namespace dumpproc_test
