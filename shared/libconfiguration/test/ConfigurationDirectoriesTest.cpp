/*
 * Checks how a configuration object works out its folders and files: the home from a variable or
 * from the library's path, the installation paths below that home, and the storage tree with its
 * permissions. The tests run inside one process, so they share its environment, the handed-over
 * library path and any report made once per process. They set up real scratch folders, steer the
 * configuration through QV_HOME or an option text, and then compare both the returned paths and
 * what was created on disk. Errors are told apart by status code, exception or empty result.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "JSONValue.h"
#include "agent/BootstrapInfo.h"
#include "agent/Configuration.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AprException.h"
#include "util/ConfigDirectory.h"
#include "util/Environment.h"

using testsupport::helperPath;
using testsupport::RecordingLog;
using testsupport::ScratchDirectory;
using testsupport::writeFile;

namespace {

// Gives each test a fresh configuration of the Node.js agent type that writes to a recording log,
// so that a test can look at the messages its own calls caused.
class ConfigurationDirectoriesTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so a home set by one test would otherwise carry
    // over into the next. TearDown also runs after a failed ASSERT.
    void TearDown() override { util::environment::unsetenv("QV_HOME"); }

    RecordingLog log_;
    // Declared after log_ because it is given the log's address: members are built in this order
    // and destroyed in reverse, so the log outlives the configuration.
    agent::Configuration configuration_{&log_, agent::AGENT_TYPE_NODEJS, nullptr, agent::ProcessGroupFacts()};
};

}  // namespace

TEST_F(ConfigurationDirectoriesTest, homeIsDerivedFromTheLibraryPath) {
    // The home is what remains after removing the file name and two folders: lib.so, lib64 and
    // agent are dropped here. Doubled slashes collapse, as the next case shows.
    EXPECT_EQ("/opt/x", configuration_.deriveHomeFromLibraryPath("/opt/x/agent/lib64/lib.so"));
    EXPECT_EQ("/opt/x/agent/y", configuration_.deriveHomeFromLibraryPath("/opt//x/agent/y/agent/lib64/lib.so"));
    EXPECT_EQ("/a", configuration_.deriveHomeFromLibraryPath("/a/b/c/lib.so"));
    // The same question again, to show that a second non-standard result adds no second warning.
    EXPECT_EQ("/a", configuration_.deriveHomeFromLibraryPath("/a/b/c/lib.so"));
    // The non-standard deployment is reported once per process at most.
    size_t warnings = 0;
    for (const std::string& line : log_.lines()) {
        if (line.find("Non-standard deployment detected - assuming '/a' as home") != std::string::npos) ++warnings;
    }
    // Zero is also a valid count, since an earlier test in the same process may have used up the
    // one report.
    EXPECT_LE(warnings, 1u);
}

TEST_F(ConfigurationDirectoriesTest, libraryPathComesFromTheLoadedCodeOrTheHandOver) {
    char buffer[4096];
    ASSERT_EQ(APR_SUCCESS, configuration_.getAgentLibraryPath(nullptr, buffer, sizeof buffer));
    EXPECT_EQ('/', buffer[0]);
    EXPECT_TRUE(agent::Configuration::isLoadableLibrary(buffer)) << buffer;
    char tiny[5];
    // A buffer that is too small gives a shortened path and still succeeds: five bytes hold four
    // characters and the terminating null.
    ASSERT_EQ(APR_SUCCESS, configuration_.getAgentLibraryPath(nullptr, tiny, sizeof tiny));
    EXPECT_EQ(4u, std::string(tiny).size());

    // A handed-over path takes precedence over the path of the loaded code, and the home is then
    // derived from it: /opt/q/agent/lib64/libkestrova.so leads to /opt/q.
    agent::BootstrapInfo::setAgentCorePath("/opt/q/agent/lib64/libkestrova.so");
    ASSERT_EQ(APR_SUCCESS, configuration_.getAgentLibraryPath(nullptr, buffer, sizeof buffer));
    EXPECT_STREQ("/opt/q/agent/lib64/libkestrova.so", buffer);
    EXPECT_EQ("/opt/q", configuration_.getHomeDirectory(nullptr).toStdString());
    // The handed-over path is static state that later tests would see if it stayed set.
    agent::BootstrapInfo::reset();
}

TEST_F(ConfigurationDirectoriesTest, loaderPathIsFoundOnTheCommandLine) {
    ScratchDirectory dir("kestrova-config", 0755);
    std::string loader = dir.path() + "/libkestrovaloader.so";
    std::string elf = helperPath("CommandLineHelper");
    // The loader has to be a real ELF file to be accepted, so a helper program is copied under its
    // name. The second file has a matching name but plain text inside.
    writeFile(loader, testsupport::readFile(elf));
    writeFile(dir.path() + "/libkestrovaloaderfake.so", "not an ELF file");
    // The size includes the terminating null: a size equal to the path's length fails, and one
    // more succeeds. The path ends at the first "=", other agent libraries are skipped, and a
    // loader named without -agentpath: does not count. A matching file that is not ELF gives
    // APR_EDSOOPEN instead of APR_EGENERAL.
    struct Case {
        std::string commandLine;
        size_t size;
        apr_status_t status;
        std::string path;
    } cases[] = {
        {"java -agentpath:/x/other.so -agentpath:" + loader + "=name=app,x=y -jar a.jar ", 4096, APR_SUCCESS, loader},
        {"java -agentpath:" + loader + "=opt", loader.size(), APR_EGENERAL, ""},
        {"java -agentpath:" + loader + "=opt", loader.size() + 1, APR_SUCCESS, loader},
        {"java -jar " + loader + "=x", 4096, APR_EGENERAL, ""},
        {"", 4096, APR_EGENERAL, ""},
        {"java -agentpath:" + dir.path() + "/libkestrovaloaderfake.so=x ", 4096, APR_EDSOOPEN, ""},
    };
    for (const Case& c : cases) {
        std::string path;
        EXPECT_EQ(c.status, agent::Configuration::findLoaderPathFromCommandLine(c.commandLine, c.size, path))
            << c.commandLine;
        // On failure the output string stays empty, even when a candidate was found and then
        // rejected.
        EXPECT_EQ(c.path, path) << c.commandLine;
    }
}

TEST_F(ConfigurationDirectoriesTest, installationPathsFollowTheHome) {
    ScratchDirectory home("kestrova-config", 0755);
    util::environment::setenv("QV_HOME", home.path().c_str(), 1);
    std::string conf = home.path() + "/agent/conf";
    EXPECT_EQ(home.path(), configuration_.getHomeDirectory(nullptr).toStdString());
    EXPECT_EQ(conf, configuration_.getConfigDirectory(nullptr).toStdString());
    EXPECT_EQ(conf + "/vemorserverfull.pem", configuration_.getFullServerCertificatePath(nullptr).toStdString());
    EXPECT_EQ(conf + "/runtime/default/nodejs", configuration_.getDefaultRuntimeDirectory(nullptr).toStdString());
    EXPECT_EQ(conf + "/binaries.json", configuration_.getBinariesJsonPath(nullptr).toStdString());
    EXPECT_EQ(home.path() + "/agent/agent.state", configuration_.getAgentStateFilePath(nullptr).toStdString());
    std::string custom =
        std::string(util::getConfigBaseDirectory()) + "/corvaline/kestrova/agent/customkeys/custom.pem";
    // Holds only on a machine without a custom.pem in the system-wide folder, so the check is left
    // out where one is installed.
    if (access(custom.c_str(), F_OK) != 0) {
        EXPECT_EQ(conf + "/vemorserver.pem", configuration_.getServerCertificatePath(nullptr).toStdString());
    }
    // A certificate named in the option text is returned as given and wins over the one in the
    // home's configuration folder.
    configuration_.parseOptionString("cainfo=/etc/my.pem", 20);
    EXPECT_EQ("/etc/my.pem", configuration_.getServerCertificatePath(nullptr).toStdString());
}

TEST_F(ConfigurationDirectoriesTest, installerVersionFallsBackToBinariesJson) {
    ScratchDirectory home("kestrova-config", 0755);
    util::environment::setenv("QV_HOME", home.path().c_str(), 1);
    home.makeDirectory("agent/conf", 0755);
    // With neither installer.version nor binaries.json present, the answer is a fixed placeholder
    // version, not an error.
    EXPECT_EQ("0.0.0.20000101-000000",
              configuration_.getInstallerVersion(agent::AGENT_TYPE_NODEJS, "main", "linux-x86-64", nullptr).toString());
    writeFile(home.path() + "/agent/conf/binaries.json",
              R"({"nodejs":{"main":{"linux-x86-64":{"installer-version":"1.2.3.4-20200101-101010"}}}})");
    EXPECT_EQ("1.2.3.4-20200101-101010",
              configuration_.getInstallerVersion(agent::AGENT_TYPE_NODEJS, "main", "linux-x86-64", nullptr).toString());
    // The file exists but has no entry for this platform, which also ends in the placeholder.
    EXPECT_EQ("0.0.0.20000101-000000",
              configuration_.getInstallerVersion(agent::AGENT_TYPE_NODEJS, "main", "linux-arm", nullptr).toString());
    // installer.version wins over binaries.json, and the white space around its text is ignored.
    writeFile(home.path() + "/agent/installer.version", "  1.5.0.7-20210101-000000\n");
    EXPECT_EQ("1.5.0.7-20210101-000000",
              configuration_.getInstallerVersion(agent::AGENT_TYPE_NODEJS, "main", "linux-x86-64", nullptr).toString());
    writeFile(home.path() + "/agent/installer.version", "dev\n");
    EXPECT_EQ("0.0.0.20000101-000000",
              configuration_.getInstallerVersion(agent::AGENT_TYPE_NODEJS, "main", "linux-x86-64", nullptr).toString());
    // Five numeric parts do not form a version. Such a text raises an exception instead of falling
    // back to another source.
    writeFile(home.path() + "/agent/installer.version", "1.2.3.4.5\n");
    EXPECT_ANY_THROW(configuration_.getInstallerVersion(agent::AGENT_TYPE_NODEJS, "main", "linux-x86-64", nullptr));
    writeFile(home.path() + "/agent/conf/binaries.json", "[1]");
    EXPECT_THROW(configuration_.loadBinariesJson(nullptr), std::invalid_argument);
}

TEST_F(ConfigurationDirectoriesTest, binariesJsonNamesTheAgentLibrary) {
    ScratchDirectory home("kestrova-config", 0755);
    util::environment::setenv("QV_HOME", home.path().c_str(), 1);
    home.makeDirectory("agent/conf", 0755);
    const std::string file = home.path() + "/agent/conf/binaries.json";
    const std::string entry = R"({"java":{"main":{"linux-x86-64":{"installer-version":"1.2.3.20200101-000000",)"
                              R"("name":"libkestrovajava.so"}}}})";
    // Asks anew on each call; the test rewrites the file or changes its mode in between, so an
    // answer kept from an earlier call would break the checks below.
    const auto lookUp = [this] {
        return configuration_.getBinariesJsonAgentPath(agent::AGENT_TYPE_JAVA, "main", "linux-x86-64", nullptr)
            .toStdString();
    };
    EXPECT_THROW(lookUp(), std::exception);  // no file
    writeFile(file, entry);
    chmod(file.c_str(), 0644);
    // The path is put together from the home, agent/bin, the entry's installer-version, the
    // platform and the entry's name.
    EXPECT_EQ(home.path() + "/agent/bin/1.2.3.20200101-000000/linux-x86-64/libkestrovajava.so", lookUp());
    // A file that others could write names no library.
    chmod(file.c_str(), 0666);
    EXPECT_THROW(lookUp(), std::exception);
    chmod(file.c_str(), 0644);
    // Each text lacks one thing the lookup needs: the name, the version, the platform, a version
    // that is a string, an object below "main", an object at the top, or JSON that can be parsed
    // at all.
    for (const char* text : {R"({"java":{"main":{"linux-x86-64":{"installer-version":"1.2.3"}}}})",
                             R"({"java":{"main":{"linux-x86-64":{"name":"libkestrovajava.so"}}}})",
                             R"({"java":{"main":{"linux-arm":{"installer-version":"1","name":"x.so"}}}})",
                             R"({"java":{"main":{"linux-x86-64":{"installer-version":1,"name":"x.so"}}}})",
                             R"({"java":{"main":["linux-x86-64"]}})", "[1]", "{", ""}) {
        SCOPED_TRACE(text);
        writeFile(file, text);
        EXPECT_THROW(lookUp(), std::exception);
    }
}

TEST_F(ConfigurationDirectoriesTest, storageTreeAndRuntimeDirectory) {
    ScratchDirectory storage("kestrova-config", 0755);
    configuration_.parseOptionString(("storage=" + storage.path() + "//").c_str(), 20);
    // Trailing slashes of the option are removed. Asking for the folder also creates its log
    // subfolder, which the next check relies on.
    EXPECT_EQ(storage.path(), configuration_.getStorageDirectory(nullptr).toStdString());
    struct stat info;
    ASSERT_EQ(0, stat((storage.path() + "/log").c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(storage.path() + "/log/supportalerts", configuration_.getSupportAlertsDirectory(nullptr).toStdString());
    EXPECT_EQ(storage.path() + "/log/crashreports", configuration_.getCrashReportsDirectory(nullptr).toStdString());
    EXPECT_EQ(storage.path() + "/log/memorydump", configuration_.getMemoryDumpDirectory(nullptr).toStdString());
    EXPECT_EQ(storage.path() + "/agent/conf", configuration_.getStorageConfigDirectory(nullptr).toStdString());

    std::string user = std::to_string(geteuid());
    // The number becomes 16 hexadecimal digits, so 0x1a turns into 0x000000000000001a, followed by
    // the agent type and the effective user id. With the flag set, "unnamed" takes the number's
    // place.
    std::string runtime = configuration_.getRuntimeFilePath(0x1a, false, nullptr).toStdString();
    EXPECT_EQ(storage.path() + "/agent/conf/runtime/0x000000000000001a_nodejs_" + user, runtime);
    EXPECT_EQ(storage.path() + "/agent/conf/runtime/unnamed_nodejs_" + user,
              configuration_.getRuntimeFilePath(0x1a, true, nullptr).toStdString());

    // A storage of one user has no shared folder: everything made is private.
    configuration_.createProcessGroupConfigurationDir(util::String(runtime), nullptr);
    // The folders created on the way down must be as private as the last one, although the storage
    // folder itself has mode 0755.
    for (const std::string& folder : {runtime, storage.path() + "/agent/conf/runtime", storage.path() + "/agent"}) {
        ASSERT_EQ(0, stat(folder.c_str(), &info)) << folder;
        EXPECT_EQ(0700u, info.st_mode & 07777) << folder;
    }
    configuration_.createProcessGroupConfigurationDir(util::String(runtime), nullptr);  // existing: no error

    writeFile(storage.path() + "/file", "x");
    // A regular file stands where a folder is needed, so creation must fail, and the message has
    // to name that path for the user to find it.
    try {
        configuration_.createProcessGroupConfigurationDir(util::String(storage.path() + "/file/runtime/g"), nullptr);
        FAIL() << "no exception";
    } catch (const util::AprException& e) {
        EXPECT_NE(std::string::npos, e.getMessage().find(storage.path() + "/file")) << e.getMessage();
    }
}

TEST_F(ConfigurationDirectoriesTest, writabilityProbeNeverTouchesAnExistingEntry) {
    ScratchDirectory dir("kestrova-config", 0755);
    // Occupies the name made of the process id, first with a dangling link and then with a file.
    // The probe has to succeed both times without writing through either.
    std::string probe = dir.path() + "/" + std::to_string(getpid());
    std::string target = dir.path() + "/target";
    ASSERT_EQ(0, symlink(target.c_str(), probe.c_str()));
    EXPECT_EQ(APR_SUCCESS, agent::Configuration::isDirectoryWritable(dir.path()));
    // access follows links, so this would succeed if the probe had created the link's target.
    EXPECT_NE(0, access(target.c_str(), F_OK));  // the link was not followed
    unlink(probe.c_str());
    writeFile(probe, "keep");
    EXPECT_EQ(APR_SUCCESS, agent::Configuration::isDirectoryWritable(dir.path()));
    std::ifstream in(probe);
    std::string content;
    in >> content;
    EXPECT_EQ("keep", content);
    // Only the file that was there is left: every probe file was removed again.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(1u, entries);
    // A missing folder is reported as an error.
    EXPECT_NE(APR_SUCCESS, agent::Configuration::isDirectoryWritable(dir.path() + "/missing"));
}

TEST_F(ConfigurationDirectoriesTest, missingStorageCandidateIsCreatedPrivate) {
    ScratchDirectory base("kestrova-config", 0755);
    // The mode 0750 differs from the expected 0700, which shows that new folders do not take over
    // their parent's mode.
    std::string parent = base.makeDirectory("parent", 0750);
    std::string candidate = parent + "/a/b";
    // Both missing levels, a and b, are created along with log, and the trailing slash is dropped
    // from the result.
    EXPECT_EQ(candidate, configuration_.prepareStorageDirectory(nullptr, util::String(candidate + "/")).toStdString());
    struct stat info;
    for (const std::string& folder : {parent + "/a", candidate, candidate + "/log"}) {
        ASSERT_EQ(0, stat(folder.c_str(), &info)) << folder;
        EXPECT_EQ(0700u, info.st_mode & 07777) << folder;
    }
    // An empty result means that the candidate cannot be used. An empty candidate gives the same
    // answer as one that names a regular file.
    EXPECT_EQ("", configuration_.prepareStorageDirectory(nullptr, util::String("")).toStdString());
    writeFile(base.path() + "/file", "x");
    EXPECT_EQ("", configuration_.prepareStorageDirectory(nullptr, util::String(base.path() + "/file")).toStdString());
    EXPECT_TRUE(log_.contains("4:Agent directory '" + base.path() + "/file' not usable")) << log_.joined();
}
