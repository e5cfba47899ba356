#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestConfigFile.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/settings/DumpSettings.h"
#include "dumpproc/settings/InstanceSlots.h"
#include "dumpproc/settings/Storage.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FileDescriptor.h"

using namespace dumpproc;
using dumpproc_test::ConfigFile;
using dumpproc_test::configPath;

namespace {

const uint64_t GROUP = 0x00ab00cd00ef0012ULL;

}  // namespace

TEST(SettingsTest, readsTheSettingsTableFromTheConfigurationFile) {
    ConfigFile file(testsupport::readFile(std::string(KESTROVA_TEST_DATA) + "/vemoragentproc.conf"));
    DumpSettings settings = dumpproc_readSettings(false);
    EXPECT_TRUE(settings.forceDump);
    EXPECT_FALSE(settings.preventDump);
    EXPECT_TRUE(settings.removeDump);
    EXPECT_FALSE(settings.disableDump);  // "yes" is no boolean: the default
    EXPECT_EQ(0u, settings.maxParallelInstanceCount);
    EXPECT_EQ(0, settings.reduceCoreFile);
    EXPECT_FALSE(dumpproc_shouldReduceCoreFile(settings, DUMP_REDUCE_THRESHOLD * 4));
    EXPECT_EQ("/var/log/kestrova/agent", settings.logDir);
    EXPECT_EQ("/var/lib/kestrova/support", settings.supportAlertDir);
    EXPECT_EQ("/var/lib/kestrova/crash", settings.crashReportDir);
    EXPECT_TRUE(settings.noForkBeforePtrace);
    EXPECT_TRUE(settings.cmdLineLimit);
    EXPECT_EQ(0x0123456789abcdefULL, dumpproc_readConfigUnsigned("[general]", "hostID", 16, 7));

    // The run's first read: the same rows, nothing else of the file.
    const DumpSettings switches = dumpproc_readDumpSwitches(false);
    EXPECT_TRUE(switches.forceDump);
    EXPECT_FALSE(switches.preventDump);
    EXPECT_TRUE(switches.removeDump);
    EXPECT_FALSE(switches.noForkBeforePtrace);
    EXPECT_TRUE(switches.logDir.empty());
}

TEST(SettingsTest, defaultsWithoutTheFileOrTheKeys) {
    ::unlink(configPath().c_str());
    (void)configPath();
    DumpSettings settings = dumpproc_readSettings(true);
    EXPECT_TRUE(settings.forceDump);  // the command line's flag
    EXPECT_FALSE(settings.preventDump);
    EXPECT_EQ(3u, settings.maxParallelInstanceCount);
    EXPECT_EQ(-1, settings.reduceCoreFile);
    EXPECT_FALSE(dumpproc_shouldReduceCoreFile(settings, DUMP_REDUCE_THRESHOLD));
    EXPECT_TRUE(dumpproc_shouldReduceCoreFile(settings, DUMP_REDUCE_THRESHOLD + 1));
    EXPECT_TRUE(settings.logDir.empty());
    EXPECT_FALSE(dumpproc_readConfigString("[general]", "logDir"));
    EXPECT_EQ(5u, dumpproc_readConfigUnsigned("[vemordumpproc]", "maxParallelInstanceCount", 10, 5));

    ConfigFile file("[general]\ncmdLineLimit true\n[vemordumpproc]\nmaxParallelInstanceCount 12\nforceDump maybe\n");
    settings = dumpproc_readSettings(false);
    EXPECT_FALSE(settings.cmdLineLimit);  // only "on" limits the command line
    EXPECT_EQ(12u, settings.maxParallelInstanceCount);
    EXPECT_FALSE(settings.forceDump);
}

TEST(StorageTest, rateLimitsAGroupFor1800Seconds) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string path = scratch.at("vemordumpproc.conf");
    const time_t start = 1700000000;
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, GROUP, true, nullptr, start));
    uint64_t age = 0;
    EXPECT_TRUE(dumpproc_isRecentDumpAt(path, GROUP, true, &age, start + 1799));
    EXPECT_EQ(1799u, age);
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, GROUP, true, nullptr, start + 1800));
    // The passing decision stored its time: 1799 s after it is recent again.
    EXPECT_TRUE(dumpproc_isRecentDumpAt(path, GROUP, true, &age, start + 3599));
    EXPECT_EQ(1799u, age);
    EXPECT_NE(std::string::npos, testsupport::readFile(path).find("00ab00cd00ef0012=1700001800"));

    // Without the update flag a passing group is not stored.
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, GROUP + 1, false, nullptr, start));
    EXPECT_EQ(std::string::npos, testsupport::readFile(path).find("00ab00cd00ef0013"));
    // A stored time in the future counts as long ago.
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, GROUP, false, nullptr, start));

    struct stat status;
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);
}

TEST(StorageTest, keepsOtherSectionsAndReadsNonNumbersAsZero) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string path = scratch.write("vemordumpproc.conf",
                                     "[other]\nname=value\n[lastrun]\n00ab00cd00ef0012=soon\nffffffffffffffff=12\n");
    {
        Storage storage(path);
        EXPECT_EQ(0u, storage.getLastRun(GROUP));
        EXPECT_EQ(12u, storage.getLastRun(~0ULL));
    }
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, GROUP, true, nullptr, 100000));
    std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser()\n"
        "c.read(sys.argv[1])\n"
        "print(c['other']['name'], c['lastrun']['00ab00cd00ef0012'], c['lastrun']['ffffffffffffffff'])\n";
    std::string scriptPath = scratch.write("read.py", script);
    testsupport::ChildResult result = testsupport::runShell("python3 " + scriptPath + " " + path);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("value 100000 12\n", result.output);
}

TEST(StorageTest, corruptOrForeignFilesAreLoggedAndTheRunGoesOn) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string logDirectory = scratch.makeDirectory("log", 0700);
    dumpproc_openLog(logDirectory.c_str());
    std::string path = scratch.write("vemordumpproc.conf", "[lastrun\n=broken=\n");
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, GROUP, true, nullptr, 5000));
    std::string log = testsupport::readFile(logDirectory + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("info    [general   ] Could not open storage file: ")) << log;
    EXPECT_EQ("[lastrun]\n00ab00cd00ef0012=5000\n", testsupport::readFile(path));
    // A "lastrun" key outside any section gives way to the section.
    testsupport::writeFile(path, "lastrun=1\n");
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, GROUP, true, nullptr, 5000));
    EXPECT_EQ("[lastrun]\n00ab00cd00ef0012=5000\n", testsupport::readFile(path));

    // A file of another user is not read, a planted link not written through.
    ASSERT_EQ(0, ::chown(path.c_str(), 12345, 12345));
    EXPECT_FALSE(dumpproc_isRecentDumpAt(path, GROUP, true, nullptr, 5001));
    std::string target = scratch.write("target", "keep");
    std::string linked = scratch.at("linked.conf");
    ASSERT_EQ(0, ::symlink(target.c_str(), linked.c_str()));
    EXPECT_FALSE(dumpproc_isRecentDumpAt(linked, GROUP, true, nullptr, 5002));
    EXPECT_EQ("keep", testsupport::readFile(target));

    // A missing directory: the decision stands, the write failure is logged.
    EXPECT_FALSE(dumpproc_isRecentDumpAt(scratch.at("missing/vemordumpproc.conf"), GROUP, true, nullptr, 5003));
    log = testsupport::readFile(logDirectory + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("Could not write storage file: ")) << log;
}

TEST(StorageTest, pathFollowsTheConfigurationDirectory) {
    const char* base = std::getenv("QV_VAR_CONFIG_DIR");
    std::string expected =
        std::string(base != nullptr ? base : "/var/lib") + "/corvaline/kestrova/agent/config/vemordumpproc.conf";
    EXPECT_EQ(expected, dumpproc_getStoragePath());
}

namespace {

// A slot is one of the user's while its descriptor is open, in this process or
// another; each user has as many as the limit, whoever else holds theirs.
TEST(InstanceSlotsTest, aUserHoldsAsManySlotsAsTheLimitWhileTheyAreOpen) {
    testsupport::ScratchDirectory storage("kestrova-slots");
    using dumpproc::dumpproc_takeInstanceSlot;
    for (const uint64_t limit : {1u, 2u, 5u}) {
        SCOPED_TRACE(limit);
        const uid_t user = static_cast<uid_t>(1000 + limit);
        std::vector<util::FileDescriptor> held;
        for (uint64_t taken = 0; taken < limit; ++taken) {
            held.emplace_back(dumpproc_takeInstanceSlot(storage.path(), user, limit));
            ASSERT_GE(held.back().get(), 0);
        }
        EXPECT_EQ(-1, dumpproc_takeInstanceSlot(storage.path(), user, limit));
        const util::FileDescriptor other(dumpproc_takeInstanceSlot(storage.path(), user + 1000, limit));
        EXPECT_GE(other.get(), 0);
        held.back() = util::FileDescriptor(-1);
        held.back() = util::FileDescriptor(dumpproc_takeInstanceSlot(storage.path(), user, limit));
        EXPECT_GE(held.back().get(), 0);
    }
    const std::string slots = storage.path() + "/vemordumpproc.slots";
    struct stat status;
    ASSERT_EQ(0, ::stat(slots.c_str(), &status));
    EXPECT_EQ(0700u, status.st_mode & 07777);
    // Held by another process.
    bool ran = false;
    testsupport::runProgram("/usr/bin/flock", {"flock", "-n", slots + "/3000-0", "sh", "-c", "echo held; cat"}, {}, "",
                            [&](pid_t, const std::string& line) {
                                ran = line.find("held") != std::string::npos;
                                EXPECT_EQ(-1, dumpproc_takeInstanceSlot(storage.path(), 3000, 1));
                                const util::FileDescriptor second(dumpproc_takeInstanceSlot(storage.path(), 3000, 2));
                                EXPECT_GE(second.get(), 0);
                            });
    EXPECT_TRUE(ran);
}

// A slot directory someone else could enter, change or point elsewhere holds
// no slot: the run is refused rather than counted wrongly.
TEST(InstanceSlotsTest, aDirectoryOthersCouldChangeHoldsNoSlot) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's directory needs root";
    struct Case {
        const char* name;
        std::string setup;  // shell commands in the storage directory
    };
    const Case cases[] = {
        {"a link to a directory of ours", "mkdir -m 0700 real && ln -s real vemordumpproc.slots"},
        {"open to the group", "mkdir -m 0770 vemordumpproc.slots"},
        {"another user's", "mkdir -m 0700 vemordumpproc.slots && chown 65534 vemordumpproc.slots"},
        {"a file", "touch vemordumpproc.slots"},
    };
    for (const Case& test : cases) {
        testsupport::ScratchDirectory storage("kestrova-slots");
        ASSERT_EQ(0, testsupport::runShell("cd " + storage.path() + " && " + test.setup).exitCode) << test.name;
        EXPECT_EQ(-1, dumpproc::dumpproc_takeInstanceSlot(storage.path(), 1000, 3)) << test.name;
    }
}

}  // namespace
