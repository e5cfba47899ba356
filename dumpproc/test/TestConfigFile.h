// The agent process configuration file of the dumpproc tests, and the base of
// the program's configuration folder that they and all they start use. The
// libraries compute both paths once per process, so every test of the program
// rewrites the one file named.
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

// The base of the program's configuration folder (QV_VAR_CONFIG_DIR) for the
// test program and what it starts: a scratch folder of its own that holds no
// settings folder until a test makes one. So no test reads or writes the
// machine's settings, storage, slot file or id pool, which lie below /var/lib
// once the program has run there with its defaults.
inline const std::string& configBase() {
    static const testsupport::ScratchDirectory directory("kestrova-dumpproc-var", 0755);
    static const std::string path = [] {
        ::setenv("QV_VAR_CONFIG_DIR", directory.path().c_str(), 1);
        return directory.path();
    }();
    return path;
}

inline const bool configBaseNamed = !configBase().empty();

// The environment entry for a child started with exactly the environment the test gives.
inline std::string configBaseEntry() { return "QV_VAR_CONFIG_DIR=" + configBase(); }

class ConfigFile {
public:
    explicit ConfigFile(const std::string& content) {
        testsupport::writeFile(configPath(), content);
        EXPECT_EQ(configPath(), processgroupid::processgroupid_getAgentProcConfPath());
    }
    ~ConfigFile() { ::unlink(configPath().c_str()); }
};

}  // namespace dumpproc_test
