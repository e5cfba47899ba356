// What the agent's set-up prepares on disk: the per-process-group
// configuration directory with its default files, and the store of
// server-sent configuration bound to it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "RecordingAgent.h"
#include "agent/Agent.h"
#include "agent/configuration/ConfigFromServer.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AprPool.h"

namespace {

// A failed ASSERT_NE in a void helper returns from the helper alone, so the calling test runs on
// with the file missing and its own checks have to notice it.
void writeFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

TEST(DefaultConfigurationFileTest, copiesOnlyAMissingTargetFromAPresentDefault) {
    const struct {
        bool defaultPresent;
        bool targetPresent;
        std::string expected;  // the target's text afterwards; empty: absent
    } cases[] = {
        {true, false, "default"},
        {true, true, "own"},
        {false, true, "own"},
        {false, false, ""},
    };
    // Directories, log and pool are made anew per row, so a file left by one row cannot pass for
    // the result of the next.
    for (const auto& entry : cases) {
        testsupport::ScratchDirectory defaults("kestrova-defaults");
        testsupport::ScratchDirectory target("kestrova-target");
        if (entry.defaultPresent) writeFile(defaults.at("runtimeConfiguration"), "default");
        if (entry.targetPresent) writeFile(target.at("runtimeConfiguration_v2"), "own");
        testsupport::RecordingLog log;
        util::AprPool pool;
        // The source and target names differ, so the copy has to appear under the last argument;
        // row one ends with the text "default" in runtimeConfiguration_v2.
        agent::copyDefaultConfigurationFile(&log, pool.get(), defaults.path(), target.path(), "/runtimeConfiguration",
                                            "/runtimeConfiguration_v2");
        const std::string copied = target.at("runtimeConfiguration_v2");
        struct stat status;
        // With neither file present stat has to fail, which also rules out an empty target being
        // left behind.
        if (entry.expected.empty()) {
            EXPECT_NE(stat(copied.c_str(), &status), 0);
        } else {
            EXPECT_EQ(testsupport::readFile(copied), entry.expected);
            ASSERT_EQ(stat(copied.c_str(), &status), 0);
            // In the two "own" rows the file comes from fopen, whose mode is 0666 less the umask,
            // so this check also needs a umask that strips the others' write bit, such as 022.
            EXPECT_EQ(status.st_mode & S_IWOTH, 0u) << "others may not write a configuration file";
        }
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(DefaultConfigurationFileTest, anUnwritableTargetIsAWarning) {
    testsupport::ScratchDirectory defaults("kestrova-defaults");
    writeFile(defaults.at("eimap"), "map");
    testsupport::RecordingLog log;
    util::AprPool pool;
    agent::copyDefaultConfigurationFile(&log, pool.get(), defaults.path(), "/nonexistent/kestrova", "/eimap", "/eimap");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("unable to copy default /eimap to '/nonexistent/kestrova': "), std::string::npos)
        << log.lines()[0];
}

TEST(ProcessGroupDirectoryTest, setUpCreatesTheDirectoryAndBindsTheStoreToIt) {
    testsupport::ScratchDirectory storage("kestrova-storage");
    agenttest::RecordingAgent agent;
    // The storage option has to be in place before setUp, which creates the directory below it.
    agent.options["storage"] = storage.path();
    agent.setUp();
    // The last part is the effective user id, so user 1000 gets a directory ending in
    // _nodejs_1000.
    const std::string expected =
        storage.path() + "/agent/conf/runtime/0x0000000000000000_nodejs_" + std::to_string(geteuid());
    EXPECT_EQ(agent.getProcessGroupConfigurationDir(), expected);
    struct stat status;
    ASSERT_EQ(stat(expected.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    ASSERT_NE(agent.getConfigFromServer(), nullptr);
    EXPECT_EQ(agent.getConfigFromServer()->getDirectory(), expected);
    EXPECT_NE(agent.getConfigFromServer()->getSupportAlertContext(), nullptr);
}

}  // namespace
