// The core mode through the program, with a test harness in place of the
// kernel's pipe: the program is installed below a test installation root whose
// ".original_core_pattern" names a capture script, started with the kernel's
// arguments and fed a real core on its standard input.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "CrashCores.h"
#include "DirectoryEntries.h"
#include "TestConfigFile.h"
#include "dumpproc/ProcessIdentity.h"
#include "processgroupid/ProcessGroupId.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace {

using dumpproc_test::ConfigFile;
using dumpproc_test::configPath;

using dumpproc_test::entriesOf;

off_t sizeOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The rate-limit key of a process, as the program computes it.
std::string groupKeyOf(int pid) {
    processgroupid::ProcessGroupIdResult group = dumpproc::processgroupid_calculateForProcess(pid);
    uint64_t key = group.invalid != 0 ? 0 : group.groupId;
    processgroupid::processgroupid_freeResult(&group);
    char text[32];
    std::snprintf(text, sizeof text, "%016lx", static_cast<unsigned long>(key));
    return text;
}

class CoreModeTest : public ::testing::Test {
protected:
    testsupport::ScratchDirectory scratch_{"kestrova-dumpproc"};
    std::string root_ = scratch_.at("install");
    std::string program_ = root_ + "/bin/kestrovadumpproc";
    std::string alerts_ = scratch_.at("alerts");
    std::string reports_ = scratch_.at("reports");
    std::string logs_ = scratch_.at("logs");
    std::string var_ = scratch_.at("var");
    std::string storage_ = var_ + "/corvaline/kestrova/agent/config/vemordumpproc.conf";
    std::string forwarded_ = scratch_.at("forwarded");

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the earlier core pattern is only used when root owns it";
        ASSERT_EQ(0, testsupport::runShell("mkdir -p " + root_ + "/bin " + logs_ + " " + var_ +
                                           "/corvaline/kestrova/agent/config && cp " KESTROVA_BINARY_DIR
                                           "/dumpproc/kestrovadumpproc " + program_)
                         .exitCode);
        std::string capture = scratch_.write("capture.sh", "#!/bin/sh\ncat > " + forwarded_ + ".part && mv " +
                                                               forwarded_ + ".part " + forwarded_ + "\n");
        ::chmod(capture.c_str(), 0755);
        std::string pattern = scratch_.write("install/.original_core_pattern", "|" + capture + "\n");
        ::chmod(pattern.c_str(), 0644);
    }

    std::string configuration(const std::string& dumpSettings) const {
        return "[general]\nlogDir " + logs_ + "\nsupportAlertDir " + alerts_ + "\ncrashReportDir " + reports_ +
               "\n[vemordumpproc]\n" + dumpSettings;
    }

    // Runs the program with the core on standard input; the exit status.
    int run(const std::string& arguments, const std::string& core) {
        ::unlink(forwarded_.c_str());
        return testsupport::runShell("ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ + " " +
                                     program_ + " " + arguments + " < " + core + " > " + scratch_.at("stdout"))
            .exitCode;
    }

    // The earlier handler is not waited for: give it its moment.
    off_t forwardedSize(off_t expected) const {
        for (int round = 0; round < 500 && sizeOf(forwarded_) != expected; ++round) ::usleep(10000);
        return sizeOf(forwarded_);
    }

    // The one directory below a base, or "".
    static std::string onlyDirectory(const std::string& base) {
        std::vector<std::string> names = entriesOf(base);
        return names.size() == 1 ? base + "/" + names[0] : std::string();
    }

    std::string programLog() const { return testsupport::readFile(logs_ + "/vemordumpproc.log"); }
};

TEST_F(CoreModeTest, kernelCoreOfACrashInsideTheAgentLibraryIsKept) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow mappings make kernel cores huge; the plain build runs this";
#endif
    dumpproc_test::CrashCore crash = dumpproc_test::kernelCrash("agent", scratch_.makeDirectory("crash", 0700));
    if (crash.core.empty()) GTEST_SKIP() << crash.reason;
    ConfigFile config(configuration(""));
    const std::string pid = std::to_string(crash.pid);
    // The kernel no longer holds the crashed process: its size is taken from
    // the core file ("-in") instead of its "/proc" files.
    ASSERT_EQ(0, run("-p " + pid + " -P " + pid + " -e UnwindCrasher -s 11 -in " + crash.core + " -a w1", "/dev/null"));
    EXPECT_EQ(sizeOf(crash.core), forwardedSize(sizeOf(crash.core)));
    EXPECT_EQ(0, testsupport::runShell("cmp -s " + crash.core + " " + forwarded_).exitCode);

    std::string dump = onlyDirectory(alerts_);
    ASSERT_FALSE(dump.empty()) << programLog();
    EXPECT_TRUE(contains(dump, "_" + pid));
    EXPECT_EQ((std::vector<std::string>{"UnwindCrasher_" + pid + ".core.gz", "UnwindCrasher_" + pid + ".log",
                                        "libs.tar.gz", "summary.txt"}),
              entriesOf(dump));
    std::string summary = testsupport::readFile(dump + "/summary.txt");
    EXPECT_TRUE(contains(summary, "appearsVemorRelevant: true")) << summary;
    EXPECT_TRUE(contains(summary, "faultLocation: libkestrova_test.so!kestrova_test_crash+0x")) << summary;
    EXPECT_TRUE(contains(summary, "lastAgentFrame: libkestrova_test.so!kestrova_test_crash+0x")) << summary;
    std::string log = testsupport::readFile(dump + "/UnwindCrasher_" + pid + ".log");
    EXPECT_TRUE(contains(log, "libkestrova_test.so!kestrova_test_crash+0x")) << log;
    EXPECT_EQ(0, testsupport::runShell("tar -tzf " + dump + "/libs.tar.gz | grep -q kestrova-test-libs/libkestrova_test.so")
                     .exitCode);
    std::string gdb = testsupport::runShell("gunzip -c " + dump + "/UnwindCrasher_" + pid + ".core.gz > " +
                                            scratch_.at("kept.core") + " && gdb -batch -ex bt " + crash.helper + " " +
                                            scratch_.at("kept.core") + " 2>/dev/null")
                          .output;
    EXPECT_TRUE(contains(gdb, "kestrova_test_crash")) << gdb;
    // The dump directory is private; its base is shared with the sticky bit.
    struct stat status;
    ASSERT_EQ(0, ::stat(dump.c_str(), &status));
    EXPECT_EQ(0700u, status.st_mode & 07777);
    ASSERT_EQ(0, ::stat(alerts_.c_str(), &status));
    EXPECT_EQ(01777u, status.st_mode & 07777);
    // The crashed program is none of the agent's: a crash report with a copy
    // of the dump log as well.
    std::string reports = onlyDirectory(reports_);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ((std::vector<std::string>{"UnwindCrasher_" + pid + ".log", "summary.txt"}), entriesOf(reports));
}

TEST_F(CoreModeTest, gcoreOfAnUnrelatedChildLeavesOnlyACrashReport) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "gcore copies a sanitizer process's shadow memory for minutes; the plain build runs this";
#endif
    ConfigFile config(configuration(""));
    bool taken = dumpproc_test::withGcore("plainwait", scratch_.path(), [&](int child, const std::string& core) {
        const std::string pid = std::to_string(child);
        ASSERT_EQ(0, run("-p " + pid + " -s 11", core));
        EXPECT_EQ(sizeOf(core), forwardedSize(sizeOf(core)));
        EXPECT_TRUE(entriesOf(alerts_).empty()) << programLog();
        EXPECT_TRUE(contains(programLog(), "Dump does not seem to be relevant, removing it"));
        std::string reports = onlyDirectory(reports_);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ((std::vector<std::string>{"UnwindCrasher_" + pid + ".log", "summary.txt"}), entriesOf(reports));
        std::string summary = testsupport::readFile(reports + "/summary.txt");
        EXPECT_TRUE(contains(summary, "executablePath: ")) << summary;
        EXPECT_TRUE(contains(summary, "UnwindCrasher")) << summary;
        EXPECT_TRUE(contains(summary, "signal: Segmentation fault")) << summary;
        std::string dumpLog = testsupport::readFile(reports + "/UnwindCrasher_" + pid + ".log");
        EXPECT_TRUE(contains(dumpLog, "threadCount: 1")) << dumpLog;
    });
    if (!taken) GTEST_SKIP() << "gcore could not take a core here";
}

TEST_F(CoreModeTest, dumpDecisions) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "gcore copies a sanitizer process's shadow memory for minutes; the plain build runs this";
#endif
    bool taken = dumpproc_test::withGcore("wait", scratch_.path(), [&](int child, const std::string& core) {
        const std::string pid = std::to_string(child);
        std::string key;
        {
            ConfigFile config(configuration(""));
            key = groupKeyOf(child);
        }
        const std::string recent = "[lastrun]\n" + key + "=" + std::to_string(::time(nullptr) - 600) + "\n";
        // A rule for the frame the child waits in.
        const std::string suppression = scratch_.write(
            "suppressionconfig.conf", "# known\n{\n" + testsupport::helperPath("kestrova-test-libs") +
                                          "/libkestrova_test.so!kestrova_test_wait\n...\n}\n");
        struct Case {
            const char* name;
            std::string settings;
            std::string storage;  // "" for none
            std::string arguments;
            int otherInstances;
            bool kept;
            bool forwarded;
            const char* logLine;
        };
        const Case cases[] = {
            {"relevant crash", "", "", "-s 11", 0, true, true, nullptr},
            {"group dumped 10 minutes ago", "", recent, "-s 11", 0, false, true,
             "was created recently, will not create a new dump"},
            {"signal 3", "", "", "-s 3", 0, false, true, nullptr},
            {"four instances, limit 3", "", "", "-s 11", 3, false, true, "Maximum instance count (3) reached"},
            {"forceDump despite the rate limit and signal 3", "forceDump on\n", recent, "-s 3", 0, true, true,
             nullptr},
            {"removeDump", "removeDump on\n", "", "-s 11", 0, true, true, "Remove Dump flag was set, removing dump"},
            {"disableDump", "disableDump on\n", "", "-s 11", 0, false, false, "Dump tool disabled in configuration"},
            {"a suppression rule matches", "", "", "-s 11 -suppress " + suppression, 0, false, true,
             "Dump does not seem to be relevant, removing it"},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            testsupport::runShell("rm -rf " + alerts_ + " " + reports_ + " " + logs_ + " " + storage_ + " && mkdir " +
                                  logs_);
            if (!test.storage.empty()) testsupport::writeFile(storage_, test.storage);
            ConfigFile config(configuration(test.settings));
            // Other instances: programs whose executable has the program's name.
            std::vector<pid_t> others;
            if (test.otherInstances > 0) {
                std::string started = testsupport::runShell(
                    "cp -f /bin/sleep " + scratch_.at("kestrovadumpproc") + " && for i in $(seq " +
                    std::to_string(test.otherInstances) + "); do " + scratch_.at("kestrovadumpproc") +
                    " 30 >/dev/null 2>&1 & echo $!; done").output;
                for (size_t at = 0; at < started.size();) {
                    others.push_back(std::stoi(started.substr(at)));
                    at = started.find('\n', at);
                    at = at == std::string::npos ? started.size() : at + 1;
                }
            }
            int status = run("-p " + pid + " " + test.arguments, core);
            for (pid_t other : others) ::kill(other, SIGKILL);
            EXPECT_EQ(0, status);
            std::string dump = onlyDirectory(alerts_);
            EXPECT_EQ(test.kept, !dump.empty()) << programLog();
            if (test.forwarded) {
                EXPECT_EQ(sizeOf(core), forwardedSize(sizeOf(core)));
            } else {
                ::usleep(200000);
                EXPECT_EQ(-1, sizeOf(forwarded_));
            }
            if (test.logLine != nullptr) {
                EXPECT_TRUE(contains(programLog(), test.logLine)) << programLog();
            }
            if (test.kept) {
                std::vector<std::string> names = entriesOf(dump);
                const bool compressed = std::find(names.begin(), names.end(), "UnwindCrasher_" + pid + ".core.gz") !=
                                        names.end();
                EXPECT_EQ(test.settings != "removeDump on\n", compressed);
                EXPECT_EQ(test.settings != "removeDump on\n",
                          std::find(names.begin(), names.end(), "libs.tar.gz") != names.end());
                EXPECT_TRUE(contains(testsupport::readFile(dump + "/summary.txt"), "appearsVemorRelevant: true"));
            }
            const std::string storage = testsupport::readFile(storage_);
            if (test.storage.empty() && test.forwarded && test.settings.empty()) {
                // Every crash that passes the rate limit records its group.
                EXPECT_TRUE(contains(storage, key + "=")) << storage;
            }
            if (test.storage == recent && !test.kept) {
                std::string report = testsupport::readFile(onlyDirectory(reports_) + "/summary.txt");
                EXPECT_TRUE(contains(report, "lastDumpTimeDiff: 6")) << report;
                EXPECT_TRUE(contains(storage, recent.substr(recent.find('\n') + 1))) << storage;
            }
        }
        // The disabled tool read nothing of its input.
        ConfigFile config(configuration("disableDump on\n"));
        std::string position =
            testsupport::runShell("{ ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ + " " +
                                  program_ + " -p " + pid + " -s 11 <&3; echo status $?; grep '^pos:' /proc/self/fdinfo/3; } 3< " +
                                  core)
                .output;
        EXPECT_TRUE(contains(position, "status 0")) << position;
        EXPECT_TRUE(contains(position, "pos:\t0")) << position;
    });
    if (!taken) GTEST_SKIP() << "gcore could not take a core here";
}

TEST_F(CoreModeTest, containerChildIsReadThroughItsRoot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "gcore copies a sanitizer process's shadow memory for minutes; the plain build runs this";
#endif
    if (testsupport::runShell("unshare -p -f --mount-proc true 2>/dev/null").exitCode != 0) {
        GTEST_SKIP() << "no pid namespace can be made here";
    }
    ConfigFile config(configuration(""));
    std::string helper = testsupport::helperPath("UnwindCrasher");
    bool ran = false;
    testsupport::runProgram(
        "/usr/bin/unshare", {"unshare", "-p", "-f", "--mount-proc", helper, "wait"}, {}, scratch_.path(),
        [&](pid_t unsharePid, const std::string&) {
            std::string children = testsupport::readFile("/proc/" + std::to_string(unsharePid) + "/task/" +
                                                         std::to_string(unsharePid) + "/children");
            ASSERT_FALSE(children.empty());
            const std::string globalPid = std::to_string(std::stoi(children));
            std::string core = scratch_.at("gcore." + globalPid);
            ASSERT_EQ(0, testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + globalPid +
                                               " >/dev/null 2>&1")
                             .exitCode);
            ran = true;
            // Inside its namespace the helper is pid 1; "-sysroot" gives way to
            // the process's own root.
            ASSERT_EQ(0, run("-p 1 -P " + globalPid + " -e UnwindCrasher -s 11 -sysroot /nonexistent", core));
            EXPECT_EQ(sizeOf(core), forwardedSize(sizeOf(core)));
            std::string dump = onlyDirectory(alerts_);
            ASSERT_FALSE(dump.empty()) << programLog();
            EXPECT_EQ(0, testsupport::runShell("tar -tzf " + dump +
                                               "/libs.tar.gz | grep -q kestrova-test-libs/libkestrova_test.so")
                             .exitCode);
            EXPECT_FALSE(contains(programLog(), "/nonexistent")) << programLog();
            EXPECT_TRUE(contains(programLog(), "Using sysroot \"" + dump + "/libs\"")) << programLog();
            EXPECT_FALSE(testsupport::runShell("test -e " + dump + "/libs").exitCode == 0);
            EXPECT_TRUE(contains(testsupport::readFile(dump + "/summary.txt"), "appearsVemorRelevant: true"));
        });
    if (!ran) GTEST_SKIP() << "the namespace child could not be examined";
}

TEST_F(CoreModeTest, garbageInputAndMissingDumpLocation) {
    ConfigFile config("[general]\nlogDir " + logs_ + "\n");
    std::string garbage = scratch_.write("garbage", std::string(10000, 'g'));
    std::string out = scratch_.makeDirectory("out", 0700);
    // An existing "-out" directory is used as it is.
    ASSERT_EQ(0, run("-p " + std::to_string(::getpid()) + " -e garbage -s 11 -force -out " + out, garbage));
    EXPECT_EQ(sizeOf(garbage), forwardedSize(sizeOf(garbage)));
    std::string dumpLog = testsupport::readFile(out + "/garbage_" + std::to_string(::getpid()) + ".log");
    EXPECT_TRUE(contains(dumpLog, "_UCD_create('" + out + "/garbage_" + std::to_string(::getpid()) + ".core') failed"))
        << dumpLog;

    // No "-out", "-outbase" or "supportAlertDir": forward only, nothing written.
    testsupport::runShell("rm -rf " + logs_);
    ConfigFile bare("[vemordumpproc]\nforceDump on\n");
    ASSERT_EQ(0, run("-p " + std::to_string(::getpid()) + " -e garbage -s 11", garbage));
    EXPECT_EQ(sizeOf(garbage), forwardedSize(sizeOf(garbage)));
    EXPECT_FALSE(testsupport::runShell("test -e /vemordumpproc.log").exitCode == 0);
    EXPECT_FALSE(testsupport::runShell("test -e /garbage_" + std::to_string(::getpid()) + ".log").exitCode == 0);
}

TEST_F(CoreModeTest, existingStampedDirectoryEndsTheDumpButNotTheForwarding) {
    ConfigFile config(configuration("forceDump on\n"));
    const std::string pid = std::to_string(::getpid());
    // Every name this run may stamp exists already.
    std::vector<std::string> planted;
    time_t now = ::time(nullptr);
    for (time_t at = now - 1; at <= now + 10; ++at) {
        struct tm local = {};
        ::localtime_r(&at, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
        planted.push_back(scratch_.makeDirectory("alerts/" + std::string(stamp) + "_" + pid, 0777));
    }
    std::string garbage = scratch_.write("garbage", std::string(10000, 'g'));
    ASSERT_EQ(0, run("-p " + pid + " -e garbage -s 11", garbage));
    EXPECT_EQ(sizeOf(garbage), forwardedSize(sizeOf(garbage)));
    for (const std::string& directory : planted) EXPECT_TRUE(entriesOf(directory).empty()) << directory;
    EXPECT_TRUE(contains(programLog(), "exists already, not written into")) << programLog();
}

TEST_F(CoreModeTest, restartAs32BitOnlyForRootsUnwritableProgram) {
    ConfigFile config("[general]\nlogDir " + logs_ + "\n");
    // A 32-bit ELF input selects the 32-bit build below the installation root.
    std::string input = scratch_.write("input32", std::string("\x7f" "ELF\x01", 5) + std::string(100, '\0'));
    std::string marker = scratch_.at("restarted");
    std::string restart = scratch_.write("install/lib/kestrovadumpproc", "#!/bin/sh\necho \"$@\" > " + marker + "\n");
    const std::string arguments = "-p " + std::to_string(::getpid()) + " -e app -s 11 -in " + input;
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool restarted;
    };
    const Case cases[] = {
        {"root's, not writable by others", 0755, 0, true},
        {"writable by everyone", 0777, 0, false},
        {"writable by the group", 0775, 0, false},
        {"another user's", 0755, 65534, false},
    };
    for (const Case& test : cases) {
        ::unlink(marker.c_str());
        ASSERT_EQ(0, ::chown(restart.c_str(), test.owner, 0));
        ASSERT_EQ(0, ::chmod(restart.c_str(), test.mode));
        EXPECT_EQ(0, run(arguments, "/dev/null")) << test.name;
        EXPECT_EQ(test.restarted, sizeOf(marker) > 0) << test.name;
        if (test.restarted) {
            // The run's own arguments, handed on unchanged.
            EXPECT_EQ(arguments + "\n", testsupport::readFile(marker)) << test.name;
        } else {
            EXPECT_TRUE(contains(testsupport::readFile(scratch_.at("stdout")),
                                 "failed to start 32 bit version, error 1, continuing in 64 bit version"))
                << test.name;
        }
    }
}

}  // namespace
