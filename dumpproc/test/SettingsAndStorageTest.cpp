#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestConfigFile.h"
#include "dumpproc/settings/DumpSettings.h"
#include "dumpproc/settings/Storage.h"
#include "dumpproc/summary/DumpProcLog.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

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
