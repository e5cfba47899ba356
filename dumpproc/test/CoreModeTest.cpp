// The core mode through the program, with a test harness in place of the
// kernel's pipe: the program is installed below a test installation root whose
// ".original_core_pattern" names a capture script, started with the kernel's
// arguments and fed a real core on its standard input.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CrashCores.h"
#include "DirectoryEntries.h"
#include "TestConfigFile.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/capture/DumpSizeEstimate.h"
#include "dumpproc/capture/ProcessIdentity.h"
#include "dumpproc/settings/InstanceSlots.h"
#include "processgroupid/ProcessGroupId.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Eventually.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/FileDescriptor.h"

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
    const processgroupid::OwnedResult group = dumpproc::processgroupid_calculateForProcess(pid);
    uint64_t key = group->invalid != 0 ? 0 : group->groupId;
    char text[32];
    std::snprintf(text, sizeof text, "%016lx", static_cast<unsigned long>(key));
    return text;
}

// The program keeps a dump only with twice the dump and 1 GiB more free on the
// dump base's file system, more than a CI machine's /tmp may have. A tmpfs of
// ample nominal size over the scratch directory, in a mount namespace of the
// test's own, gives every machine that room; the dumps themselves are small.
bool mountRoomyScratch(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
    // Private first, so the mount stays out of the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    char options[64];
    std::snprintf(options, sizeof options, "size=8g,mode=%04o", static_cast<unsigned>(status.st_mode & 07777));
    return ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

uint64_t freeBytes(const std::string& path) {
    struct statvfs fileSystem;
    return ::statvfs(path.c_str(), &fileSystem) == 0 ? static_cast<uint64_t>(fileSystem.f_bavail) * fileSystem.f_bsize
                                                     : 0;
}

// The calls of an "strace -f" log that open, examine or read the link of a
// path for which isUsers holds (or any path at all in a process that took the
// user's root as its own) in a process that had not taken the user's
// effective id first. A call interrupted by another process's line carries its
// path on its first part.
struct PathCallsByRoot {
    std::vector<std::string> misplaced;
    size_t userCalls = 0;
};

PathCallsByRoot pathCallsByRoot(const std::string& trace, uid_t user,
                                const std::function<bool(const std::string& path)>& isUsers) {
    PathCallsByRoot found;
    std::map<std::string, long> effective;
    std::set<std::string> chrooted;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        const size_t open = line.find('(');
        if (blank == std::string::npos || open == std::string::npos || open < blank) continue;
        // strace pads the pid to a width.
        const std::string pid = line.substr(0, blank);
        const size_t name = line.find_first_not_of(' ', blank);
        const std::string call = line.substr(name, open - name);
        if (call == "setresuid") {
            long real = -1, taken = -1;
            if (std::sscanf(line.c_str() + open, "(%ld, %ld", &real, &taken) == 2 && taken != -1) {
                effective[pid] = taken;
            }
            continue;
        }
        if (call == "chroot") {
            chrooted.insert(pid);
            continue;
        }
        const bool examines = call.compare(0, 4, "open") == 0 || call.find("stat") != std::string::npos ||
                              call.compare(0, 8, "readlink") == 0 || call.find("access") != std::string::npos;
        if (!examines) continue;
        // The quoted path: the first argument, or the second of the "at" calls.
        const size_t quote = line.find('"', open);
        const size_t end = quote == std::string::npos ? quote : line.find('"', quote + 1);
        if (end == std::string::npos) continue;
        const std::string path = line.substr(quote + 1, end - quote - 1);
        if (path.empty()) continue;
        if (!isUsers(path) && chrooted.count(pid) == 0) continue;
        ++found.userCalls;
        const auto taken = effective.find(pid);
        if (taken == effective.end() || taken->second != static_cast<long>(user)) found.misplaced.push_back(line);
    }
    return found;
}

// A child's drop to nobody's effective ids, its real and saved ids from the
// children's range above 2^31.
bool isDropToNobody(const std::string& line) {
    unsigned long real = 0, effective = 0, saved = 0;
    const size_t call = line.find("setresuid(");
    return call != std::string::npos &&
           std::sscanf(line.c_str() + call, "setresuid(%lu, %lu, %lu", &real, &effective, &saved) == 3 &&
           effective == 65534 && real == saved && real >= 0x80000000ul;
}

// Whether an strace line's mkdirat or symlinkat makes one entry by its name
// below a directory's descriptor (no AT_FDCWD, no '/' in the name).
bool makesEntryByName(const std::string& line) {
    const bool link = contains(line, "symlinkat(");
    size_t at = line.find(link ? "symlinkat(" : "mkdirat(");
    if (at == std::string::npos) return false;
    at = line.find('(', at) + 1;
    if (link) {
        // Past the quoted target.
        const size_t close = line.find("\", ", at + 1);
        if (close == std::string::npos) return false;
        at = close + 3;
    }
    char* end = nullptr;
    const long fd = std::strtol(line.c_str() + at, &end, 10);
    if (end == line.c_str() + at || fd < 0 || std::strncmp(end, ", \"", 3) != 0) return false;
    const size_t nameStart = static_cast<size_t>(end - line.c_str()) + 3;
    const size_t nameEnd = line.find('"', nameStart);
    return nameEnd != std::string::npos && line.substr(nameStart, nameEnd - nameStart).find('/') == std::string::npos;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The leak checker of a sanitized program cannot run under a tracer: a run
// under strace goes without it.
const std::string UNDER_STRACE = "ASAN_OPTIONS=detect_leaks=0 ";

// Pids printed one a line.
std::vector<pid_t> pidsIn(const std::string& text) {
    std::vector<pid_t> pids;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) pids.push_back(std::stoi(line));
    }
    return pids;
}

class CoreModeTest : public ::testing::Test {
protected:
    // Below /tmp wherever the checkout lies: earlier patterns name scripts here,
    // and a pattern holds at most 127 bytes, as the kernel's does.
    testsupport::ScratchDirectory scratch_{testsupport::SHORT_PARENT, "kestrova-dumpproc", 0700};
    std::string root_ = scratch_.at("install");
    std::string program_ = root_ + "/bin/kestrovadumpproc";
    std::string alerts_ = scratch_.at("alerts");
    std::string reports_ = scratch_.at("reports");
    std::string logs_ = scratch_.at("logs");
    std::string var_ = scratch_.at("var");
    std::string storage_ = var_ + "/corvaline/kestrova/agent/config/vemordumpproc.conf";
    std::string forwarded_ = scratch_.at("forwarded");
    bool mounted_ = false;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the earlier core pattern is only used when root owns it";
        mounted_ = mountRoomyScratch(scratch_.path());
        const uint64_t room = freeBytes(scratch_.path());
        if (room < (3ull << 30)) {
            GTEST_SKIP() << "the program keeps dumps only with over 2 GiB free, " << scratch_.path() << " has "
                         << (room >> 20) << " MiB and no tmpfs could be mounted over it";
        }
        ASSERT_EQ(0, testsupport::runShell("mkdir -p " + root_ + "/bin " + logs_ + " " + var_ +
                                           "/corvaline/kestrova/agent/config && cp " +
                                           testsupport::buildPath("dumpproc/kestrovadumpproc") + " " + program_)
                         .exitCode);
        std::string capture = scratch_.write("capture.sh", "#!/bin/sh\ncat > " + forwarded_ + ".part && mv " +
                                                               forwarded_ + ".part " + forwarded_ + "\n");
        ::chmod(capture.c_str(), 0755);
        std::string pattern = scratch_.write("install/.original_core_pattern", "|" + capture + "\n");
        ::chmod(pattern.c_str(), 0644);
    }

    void TearDown() override {
        if (subordinateBound_) ::umount2(SUBORDINATE_UIDS, MNT_DETACH);
        if (mounted_) ::umount2(scratch_.path().c_str(), MNT_DETACH);
    }

    // The ranges in place of "/etc/subuid" for the test's mount namespace (the
    // program's runs see them, nothing else does); false where that cannot be.
    bool bindSubordinateUids(const std::string& ranges) {
        struct stat status;
        if (!mounted_ || ::stat(SUBORDINATE_UIDS, &status) != 0) return false;
        const std::string file = scratch_.write("subuid", ranges);
        ::chmod(file.c_str(), 0644);
        if (subordinateBound_) ::umount2(SUBORDINATE_UIDS, MNT_DETACH);
        subordinateBound_ = ::mount(file.c_str(), SUBORDINATE_UIDS, nullptr, MS_BIND, nullptr) == 0;
        return subordinateBound_;
    }
    static constexpr const char* SUBORDINATE_UIDS = "/etc/subuid";
    bool subordinateBound_ = false;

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

    // The run's own measure of its bytes on disk at their peak, as its writer
    // took them: the compressed core's beside the core's, never past what it
    // reserved, at least all the dump still holds, and the dump kept whole.
    void expectPeakWithinReservation(const std::string& dump) const {
        const std::string log = programLog();
        const size_t at = log.rfind("Disk use of the dump at its peak: ");
        ASSERT_NE(std::string::npos, at) << log;
        unsigned long peak = 0, reserved = 0;
        ASSERT_EQ(2, std::sscanf(log.c_str() + at, "Disk use of the dump at its peak: %lu of %lu bytes reserved", &peak,
                                 &reserved));
        const unsigned long held = std::stoul(
            testsupport::runShell("find " + dump + " -type f -printf '%s\\n' | awk '{ s += $1 } END { print s + 0 }'")
                .output);
        EXPECT_GT(held, 0ul);
        EXPECT_GE(peak, held);
        EXPECT_LE(peak, reserved);
        EXPECT_FALSE(contains(log, "it ends here")) << log;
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

    std::string slotFile() const { return var_ + "/corvaline/kestrova/agent/config/vemordumpproc.slots/slots"; }

    // One of the person's instance slots, held as a run holds it.
    util::FileDescriptor holdSlot(uid_t person, int slot) const {
        return holdSlotAt(dumpproc::dumpproc_personSlotOffset(person, static_cast<uint64_t>(slot)));
    }
    // The first personSlots of the person's slots and machineSlots of the
    // machine's, held as other runs hold them.
    std::vector<util::FileDescriptor> holdSlots(uid_t person, int personSlots, int machineSlots) const {
        std::vector<util::FileDescriptor> held;
        for (int slot = 0; slot < personSlots; ++slot) held.push_back(holdSlot(person, slot));
        for (int slot = 0; slot < machineSlots; ++slot) {
            held.push_back(holdSlotAt(dumpproc::dumpproc_machineSlotOffset(static_cast<uint64_t>(slot))));
        }
        return held;
    }
    // The slot at the offset of the slot file, held as a run holds it.
    util::FileDescriptor holdSlotAt(off_t offset) const {
        const std::string file = slotFile();
        (void)::mkdir(file.substr(0, file.rfind('/')).c_str(), 0700);
        util::FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = 1;
        EXPECT_EQ(0, ::fcntl(fd.get(), F_OFD_SETLK, &lock)) << file;
        return fd;
    }

    // The earlier pattern "|<script> %p %u": each run's core goes to
    // forwarded_ "." the handler's first word (the kernel's words come as
    // "-a", its values of the pattern's "%p %u" as "-kp"); the word dropped's
    // core nowhere.
    void captureByFirstWord(const std::string& dropped = "-") {
        const std::string capture = scratch_.write(
            "capture-by-word.sh", "#!/bin/sh\n[ \"$1\" = " + dropped + " ] && exec cat > /dev/null\ncat > " +
                                      forwarded_ + ".$1.part && mv " + forwarded_ + ".$1.part " + forwarded_ + ".$1\n");
        ASSERT_EQ(0, ::chmod(capture.c_str(), 0755));
        testsupport::writeFile(root_ + "/.original_core_pattern", "|" + capture + " %p %u\n");
        ASSERT_EQ(0, ::chmod((root_ + "/.original_core_pattern").c_str(), 0644));
    }

    std::string environment() const {
        return "ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ + " ";
    }

    // Starts a run in the background for each crashed pid (its -e name
    // given), each reading its core from a pipe of its own that held keeps
    // open, so that no core arrives before the test lets go: the runs' pids.
    std::vector<pid_t> startRunsOnHeldPipes(const std::vector<std::pair<pid_t, std::string>>& crashes,
                                            const std::string& stem, std::vector<util::FileDescriptor>& held) {
        std::string runs;
        for (size_t index = 0; index < crashes.size(); ++index) {
            const std::string input = scratch_.at(stem + std::to_string(index));
            (void)::unlink(input.c_str());
            EXPECT_EQ(0, ::mkfifo(input.c_str(), 0600)) << input;
            held.emplace_back(::open(input.c_str(), O_RDWR | O_CLOEXEC));
            runs += environment() + program_ + " -p " + std::to_string(crashes[index].first) + " -e " +
                    crashes[index].second + " -s 11 < " + input + " > /dev/null 2>&1 & echo $!; ";
        }
        return pidsIn(testsupport::runShell(runs).output);
    }

    // Copies of the crasher named <prefix><n>, n from 1, in a directory every
    // user may run them from: each crash is of a program, and a group, of its own.
    std::vector<std::string> crasherCopies(const std::string& prefix, int count) {
        std::vector<std::string> copies;
        const std::string directory = scratch_.at("programs");
        (void)::mkdir(directory.c_str(), 0755);
        for (int index = 1; index <= count; ++index) {
            copies.push_back(directory + "/" + prefix + std::to_string(index));
            EXPECT_EQ(0, testsupport::runShell("cp " + testsupport::helperPath("UnwindCrasher") + " " + copies.back() +
                                               " && chmod 0755 " + copies.back())
                             .exitCode);
        }
        EXPECT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
        return copies;
    }

    // The dumps below the alerts base that were kept as the agent's.
    std::vector<std::string> keptDumps() const {
        std::vector<std::string> kept;
        for (const std::string& name : entriesOf(alerts_)) {
            if (contains(testsupport::readFile(alerts_ + "/" + name + "/summary.txt"), "appearsVemorRelevant: true")) {
                kept.push_back(name);
            }
        }
        return kept;
    }

    // Takes a gcore of the waiting process and runs the program on it with
    // the signal: false when no core could be taken; kept is the name of the
    // kept dump of pid ("" for none).
    bool dumpCrash(pid_t pid, const std::string& signal, std::string& kept) {
        const std::string pidText = std::to_string(pid);
        const std::string core = scratch_.at("gcore." + pidText);
        kept.clear();
        if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + pidText + " >/dev/null 2>&1").exitCode !=
            0) {
            return false;
        }
        EXPECT_EQ(0, run("-p " + pidText + " -s " + signal, core));
        ::unlink(core.c_str());
        for (const std::string& name : keptDumps()) {
            if (contains(name, "_" + pidText)) kept = name;
        }
        return true;
    }

    void streamStopsAtItsShare(
        const std::function<bool(const std::vector<std::string>&, const std::function<void(pid_t)>&)>& start);

    size_t logLines(const std::string& part) const {
        const std::string log = programLog();
        size_t count = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++count;
        return count;
    }

    // Waits, two minutes at most, until count runs have decided: each logs
    // once, either the admitted or the refused line.
    void waitForDecisions(const std::string& admitted, const std::string& refused, size_t count) const {
        (void)testsupport::eventually([&] { return logLines(admitted) + logLines(refused) >= count; },
                                      std::chrono::minutes(2));
    }
};

TEST_F(CoreModeTest, kernelCoreOfACrashInsideTheAgentLibraryIsKept) {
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
    EXPECT_EQ(
        0, testsupport::runShell("tar -tzf " + dump + "/libs.tar.gz | grep -q kestrova-test-libs/libkestrova_test.so")
               .exitCode);
    std::string gdb =
        testsupport::runShell("gunzip -c " + dump + "/UnwindCrasher_" + pid + ".core.gz > " + scratch_.at("kept.core") +
                              " && gdb -batch -ex bt " + crash.helper + " " + scratch_.at("kept.core") + " 2>/dev/null")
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
    bool taken = dumpproc_test::withGcore("wait", scratch_.path(), [&](int child, const std::string& core) {
        const std::string pid = std::to_string(child);
        std::string key;
        {
            ConfigFile config(configuration(""));
            key = groupKeyOf(child);
        }
        // Root's crash: root's key.
        key = "0-" + key;
        const std::string recent = "[lastrun]\n" + key + "=" + std::to_string(::time(nullptr) - 600) + "\n";
        // A rule for the frame the child waits in.
        const std::string suppression =
            scratch_.write("suppressionconfig.conf", "# known\n{\n" + testsupport::helperPath("kestrova-test-libs") +
                                                         "/libkestrova_test.so!kestrova_test_wait\n...\n}\n");
        struct Case {
            const char* name;
            std::string settings;
            std::string storage;  // "" for none
            std::string arguments;
            // Slots of the crashing user held by others, or processes named
            // like the program and running with the user's id as their group.
            int heldSlots;
            int forgedInstances;
            // The machine's slots held by other persons' runs.
            int machineSlots;
            bool kept;
            bool forwarded;
            const char* logLine;
        };
        const Case cases[] = {
            {"relevant crash", "", "", "-s 11", 0, 0, 0, true, true, nullptr},
            {"group dumped 10 minutes ago", "", recent, "-s 11", 0, 0, 0, false, true,
             "was created recently, will not create a new dump"},
            {"signal 3", "", "", "-s 3", 0, 0, 0, false, true, nullptr},
            // Refused before any work: its core is still passed on.
            {"four instances, limit 3", "", "", "-s 11", 3, 0, 0, false, true, "Maximum instance count (3) reached"},
            {"three processes named like the program in the user's group", "", "", "-s 11", 0, 3, 0, true, true,
             nullptr},
            // Root's crashes have slots of their own beside the persons' ceiling.
            {"sixteen persons hold the machine's ceiling", "", "", "-s 11", 0, 0, 16, true, true, nullptr},
            {"forceDump despite the rate limit and signal 3", "forceDump on\n", recent, "-s 3", 0, 0, 0, true, true,
             nullptr},
            {"removeDump", "removeDump on\n", "", "-s 11", 0, 0, 0, true, true,
             "Remove Dump flag was set, removing dump"},
            {"disableDump", "disableDump on\n", "", "-s 11", 0, 0, 0, false, false,
             "Dump tool disabled in configuration"},
            {"a suppression rule matches", "", "", "-s 11 -suppress " + suppression, 0, 0, 0, false, true,
             "Dump does not seem to be relevant, removing it"},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            testsupport::runShell("rm -rf " + alerts_ + " " + reports_ + " " + logs_ + " " + storage_ + " && mkdir " +
                                  logs_);
            if (!test.storage.empty()) testsupport::writeFile(storage_, test.storage);
            ConfigFile config(configuration(test.settings));
            // The user's (root's) slots, held as other runs hold them.
            std::vector<util::FileDescriptor> slots = holdSlots(0, test.heldSlots, test.machineSlots);
            // Others: a member of the group with the user's id runs programs
            // named like this one.
            std::vector<pid_t> others;
            if (test.forgedInstances > 0) {
                std::string started =
                    testsupport::runShell("cp -f /bin/sleep " + scratch_.at("kestrovadumpproc") +
                                          " && for i in $(seq " + std::to_string(test.forgedInstances) +
                                          "); do setpriv --reuid=65534 --regid=0 --clear-groups " +
                                          scratch_.at("kestrovadumpproc") + " 30 >/dev/null 2>&1 & echo $!; done")
                        .output;
                for (size_t at = 0; at < started.size();) {
                    others.push_back(std::stoi(started.substr(at)));
                    at = started.find('\n', at);
                    at = at == std::string::npos ? started.size() : at + 1;
                }
            }
            int status = run("-p " + pid + " " + test.arguments, core);
            for (pid_t other : others) ::kill(other, SIGKILL);
            slots.clear();
            EXPECT_EQ(0, status);
            std::string dump = onlyDirectory(alerts_);
            EXPECT_EQ(test.kept, !dump.empty()) << programLog();
            if (test.forwarded) {
                EXPECT_EQ(sizeOf(core), forwardedSize(sizeOf(core)));
                EXPECT_TRUE(contains(programLog(), "Starting next coredump app")) << programLog();
            } else {
                // The program logs before it starts the next handler, and has
                // ended: a handler it never started forwards nothing later.
                EXPECT_FALSE(contains(programLog(), "Starting next coredump app")) << programLog();
                EXPECT_EQ(-1, sizeOf(forwarded_));
            }
            if (test.logLine != nullptr) {
                EXPECT_TRUE(contains(programLog(), test.logLine)) << programLog();
            }
            if (test.kept) {
                std::vector<std::string> names = entriesOf(dump);
                const bool compressed =
                    std::find(names.begin(), names.end(), "UnwindCrasher_" + pid + ".core.gz") != names.end();
                EXPECT_EQ(test.settings != "removeDump on\n", compressed);
                EXPECT_EQ(test.settings != "removeDump on\n",
                          std::find(names.begin(), names.end(), "libs.tar.gz") != names.end());
                EXPECT_TRUE(contains(testsupport::readFile(dump + "/summary.txt"), "appearsVemorRelevant: true"));
            }
            const std::string storage = testsupport::readFile(storage_);
            if (test.storage.empty() && test.forwarded && test.settings.empty()) {
                // A dump written records its group (whether it is kept or
                // not), and so does signal 3's refusal: not one the instance
                // limit turned away before its group was computed.
                EXPECT_EQ(test.heldSlots == 0, contains(storage, key + "=")) << storage;
            }
            if (test.storage == recent && !test.kept) {
                std::string report = testsupport::readFile(onlyDirectory(reports_) + "/summary.txt");
                EXPECT_TRUE(contains(report, "lastDumpTimeDiff: 6")) << report;
                EXPECT_TRUE(contains(storage, recent.substr(recent.find('\n') + 1))) << storage;
            }
        }
        // The disabled tool read nothing of its input, and is the run's one
        // line: no storage or slot file was looked at.
        testsupport::runShell("rm -rf " + logs_ + " " + storage_ + " " + slotFile() + " && mkdir " + logs_);
        ConfigFile config(configuration("disableDump on\n"));
        std::string position =
            testsupport::runShell("{ ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ + " " +
                                  program_ + " -p " + pid +
                                  " -s 11 <&3; echo status $?; grep '^pos:' /proc/self/fdinfo/3; } 3< " + core)
                .output;
        EXPECT_TRUE(contains(position, "status 0")) << position;
        EXPECT_TRUE(contains(position, "pos:\t0")) << position;
        // The log's opening line (the program's version), then that one.
        EXPECT_EQ(2u, logLines(" UTC [")) << programLog();
        EXPECT_EQ(1u, logLines("Dump tool disabled in configuration")) << programLog();
        EXPECT_EQ(-1, sizeOf(slotFile()));
    });
    if (!taken) GTEST_SKIP() << "gcore could not take a core here";
}

TEST_F(CoreModeTest, containerChildIsReadThroughItsRoot) {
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
            ASSERT_EQ(0,
                      testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + globalPid + " >/dev/null 2>&1")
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
            // Core, extracted libraries, archive and compressed core were all on
            // disk at some time, never more than the run reserved.
            expectPeakWithinReservation(dump);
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

TEST_F(CoreModeTest, sameBaseForAlertsAndReportsKeepsTheReport) {
    const std::string both = "[general]\nlogDir " + logs_ + "\nsupportAlertDir " + alerts_ + "\ncrashReportDir " +
                             alerts_ + "\n[vemordumpproc]\n";
    bool taken = dumpproc_test::withGcore("plainwait", scratch_.path(), [&](int child, const std::string& core) {
        const std::string pid = std::to_string(child);
        {
            // Not kept: the report and its dump log stay, the rest of the dump goes.
            ConfigFile config(both);
            ASSERT_EQ(0, run("-p " + pid + " -s 11", core));
            EXPECT_EQ(sizeOf(core), forwardedSize(sizeOf(core)));
            std::string dump = onlyDirectory(alerts_);
            ASSERT_FALSE(dump.empty()) << programLog();
            EXPECT_EQ((std::vector<std::string>{"UnwindCrasher_" + pid + ".log", "summary.txt"}), entriesOf(dump));
            std::string summary = testsupport::readFile(dump + "/summary.txt");
            EXPECT_TRUE(contains(summary, "signal: Segmentation fault")) << summary;
            EXPECT_TRUE(contains(testsupport::readFile(dump + "/UnwindCrasher_" + pid + ".log"), "threadCount: 1"));
            EXPECT_TRUE(testsupport::readFile(scratch_.at("stdout")).empty());
        }
        // Kept: the alert summary, then the report's, in one file.
        testsupport::runShell("rm -rf " + alerts_ + " " + storage_);
        ConfigFile config(both + "forceDump on\n");
        ASSERT_EQ(0, run("-p " + pid + " -s 11", core));
        std::string dump = onlyDirectory(alerts_);
        ASSERT_FALSE(dump.empty()) << programLog();
        std::string summary = testsupport::readFile(dump + "/summary.txt");
        const size_t relevance = summary.find("appearsVemorRelevant: ");
        ASSERT_NE(std::string::npos, relevance) << summary;
        EXPECT_TRUE(contains(summary.substr(relevance), "support alert time: ")) << summary;
        EXPECT_GT(sizeOf(dump + "/UnwindCrasher_" + pid + ".core.gz"), 0);
        EXPECT_TRUE(testsupport::readFile(scratch_.at("stdout")).empty());
    });
    if (!taken) GTEST_SKIP() << "gcore could not take a core here";
}

TEST_F(CoreModeTest, aThrowWithNoFreeDescriptorIsCaught) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors (a pipe to probe memory); the plain build runs this";
#endif
    // One descriptor beyond the standard three: enough to load the program,
    // none left once its dump log is open, so the writer of the own copy
    // throws when it cannot open its file.
    std::string out = scratch_.makeDirectory("out", 0700);
    std::string garbage = scratch_.write("garbage", std::string(10000, 'g'));
    const std::string pid = std::to_string(::getpid());
    std::vector<std::string> words = {program_, "-p", pid, "-e", "garbage", "-s", "11", "-force", "-out", out};
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(&word[0]);
    arguments.push_back(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int input = ::open(garbage.c_str(), O_RDONLY);
        int output = ::open("/dev/null", O_WRONLY);
        if (input < 0 || output < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
            ::_exit(120);
        }
        // Nothing the test holds is inherited.
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        struct rlimit limit = {4, 4};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(121);
        ::execv(arguments[0], arguments.data());
        ::_exit(122);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_EQ(0, testsupport::exitCodeOf(status));
    EXPECT_EQ(-1, sizeOf(out + "/garbage_" + std::to_string(::getpid()) + ".core"));
}

TEST_F(CoreModeTest, anEarlierHandlerThatNeverReadsHoldsNothingUp) {
    // The handler keeps its input open and reads nothing.
    std::string pidFile = scratch_.at("handler.pid");
    std::string handler = scratch_.write("stuck.sh", "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 60\n");
    ::chmod(handler.c_str(), 0755);
    std::string pattern = scratch_.write("install/.original_core_pattern", "|" + handler + "\n");
    ::chmod(pattern.c_str(), 0644);
    ConfigFile config("[general]\nlogDir " + logs_ + "\n");
    std::string out = scratch_.makeDirectory("out", 0700);
    const std::string pid = std::to_string(::getpid());

    // The kernel's side: a writer that feeds 16 MiB into the program's pipe
    // and notes its longest wait.
    FILE* kernel = ::popen(("ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ + " " + program_ +
                            " -p " + pid + " -e stuck -s 11 -force -out " + out + " > /dev/null")
                               .c_str(),
                           "w");
    ASSERT_NE(nullptr, kernel);
    const std::string chunk(64 * 1024, 'k');
    const size_t chunks = 256;
    double longest = 0;
    for (size_t index = 0; index < chunks; ++index) {
        struct timespec before, after;
        ::clock_gettime(CLOCK_MONOTONIC, &before);
        ASSERT_EQ(chunk.size(), std::fwrite(chunk.data(), 1, chunk.size(), kernel));
        ASSERT_EQ(0, std::fflush(kernel));
        ::clock_gettime(CLOCK_MONOTONIC, &after);
        longest = std::max(longest, (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9);
    }
    EXPECT_EQ(0, ::pclose(kernel));
    std::string stuck = testsupport::readFile(pidFile);
    if (!stuck.empty()) ::kill(std::stoi(stuck), SIGKILL);
    // The program gives the handler up after a stall of 2 s (10 s at most in
    // all); a busy machine gets some room on top.
    EXPECT_LT(longest, 15.0);
    // The own copy is whole (kept, so compressed).
    EXPECT_EQ(std::to_string(chunk.size() * chunks) + "\n",
              testsupport::runShell("gunzip -c " + out + "/stuck_" + pid + ".core.gz | wc -c").output);
    const std::string log = testsupport::readFile(out + "/vemordumpproc.log");
    EXPECT_TRUE(contains(log, "Next coredump app does not read its input, giving it up.")) << log;
}

TEST_F(CoreModeTest, aCoreThatDoesNotFitLeavesNoPartialFile) {
    if (testsupport::runShell("unshare -m true 2>/dev/null").exitCode != 0) {
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    ConfigFile config("[general]\nlogDir " + logs_ + "\n");
    std::string out = scratch_.makeDirectory("small", 0700);
    // 4 MiB of core against a disk of 1 MiB, the dump forced past the check.
    std::string core = scratch_.write("big", std::string(4 << 20, 'b'));
    const std::string pid = std::to_string(::getpid());
    testsupport::ChildResult result = testsupport::runShell(
        "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1m tmpfs " + out +
        " && ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ + " " + program_ + " -p " + pid +
        " -e big -s 11 -force -out " + out + " < " + core + " > /dev/null; echo status $?; ls " + out + "; cat " + out +
        "/big_" + pid + ".log; cat " + out + "/summary.txt'");
    EXPECT_TRUE(contains(result.output, "status 0")) << result.output;
    EXPECT_FALSE(contains(result.output, "\nbig_" + pid + ".core\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "No space left for the core file, removed the partial file")) << result.output;
    EXPECT_TRUE(contains(result.output, "coreFile: No space left for the core file")) << result.output;
    EXPECT_EQ(sizeOf(core), forwardedSize(sizeOf(core)));
}

TEST_F(CoreModeTest, writtenFileMappingsThatDoNotFitAreRefusedBeforeAnyFileIsWritten) {
    if (testsupport::runShell("unshare -m true 2>/dev/null").exitCode != 0) {
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    ConfigFile config("[general]\nlogDir " + logs_ + "\n");
    std::string out = scratch_.makeDirectory("fivegig", 0700);
    std::string garbage = scratch_.write("garbage", std::string(10000, 'g'));
    // A 3 GiB file mapped by the crashed process: once written to, the kernel
    // dumps all of it, which a 5 GiB disk does not hold with room to spare.
    std::string big = scratch_.write("big", "");
    ASSERT_EQ(0, ::truncate(big.c_str(), 3LL << 30));
    const char* refusal = "Will not create core file due to low disk space";
    for (const std::string word : {"mapped=", "written="}) {
        std::string output;
        testsupport::runProgram(
            testsupport::helperPath("IdleChild"), {"IdleChild", word + big}, {}, "",
            [&](pid_t pid, const std::string&) {
                // With "-out" the program log is in the dump directory too.
                output = testsupport::runShell(
                             "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=5g tmpfs " + out +
                             " && ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ + " " +
                             program_ + " -p " + std::to_string(pid) + " -e idle -s 11 -out " + out + " < " + garbage +
                             " > /dev/null; echo status $?; ls -A " + out + "; cat " + out + "/vemordumpproc.log'")
                             .output;
            });
        EXPECT_TRUE(contains(output, "status 0\n")) << output;
        EXPECT_EQ(word == "written=", contains(output, refusal)) << word << output;
        // Refused: not even the dump log was made.
        if (word == "written=") {
            EXPECT_EQ("status 0\nvemordumpproc.log\n", output.substr(0, output.find("\n", 9) + 1)) << output;
        }
        EXPECT_EQ(sizeOf(garbage), forwardedSize(sizeOf(garbage))) << word;
    }
}

TEST_F(CoreModeTest, aDiskThatFillsWhileCompressingKeepsTheWholeCore) {
    if (testsupport::runShell("unshare -m true 2>/dev/null").exitCode != 0) {
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    ConfigFile config("[general]\nlogDir " + logs_ + "\n");
    std::string out = scratch_.makeDirectory("small", 0700);
    // 640 KiB of core that does not compress, on a disk of 1 MiB: the core
    // fits, its compressed copy beside it does not.
    std::string core = scratch_.at("random");
    ASSERT_EQ(0, testsupport::runShell("head -c 655360 /dev/urandom > " + core).exitCode);
    const std::string pid = std::to_string(::getpid());
    testsupport::ChildResult result = testsupport::runShell(
        "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1m tmpfs " + out + " && ZELUM_PA_CONFIG_PATH=" +
        configPath() + " QV_VAR_CONFIG_DIR=" + var_ + " " + program_ + " -p " + pid + " -e random -s 11 -force -out " +
        out + " < " + core + " > /dev/null; echo status $?; ls " + out + "; cmp " + out + "/random_" + pid + ".core " +
        core + " && echo whole; cat " + out + "/random_" + pid + ".log; cat " + out + "/summary.txt'");
    EXPECT_TRUE(contains(result.output, "status 0")) << result.output;
    EXPECT_FALSE(contains(result.output, ".core.gz")) << result.output;
    EXPECT_TRUE(contains(result.output, "\nwhole\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "Compressing the core file failed, kept it uncompressed '" + out + "/random_" +
                                            pid + ".core': No space left on device"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "coreFile: Compressing the core file failed, kept it uncompressed"))
        << result.output;
}

TEST_F(CoreModeTest, aBasePathThroughALinkOrAnotherUsersDirectoryIsRefused) {
    std::string rootOwned = scratch_.makeDirectory("rootowned", 0755);
    std::string users = scratch_.makeDirectory("users", 0755);
    ASSERT_EQ(0, ::chown(users.c_str(), 65534, 65534));
    // The user's link leads into a directory of root's.
    ASSERT_EQ(0, ::symlink(rootOwned.c_str(), scratch_.at("link").c_str()));
    std::string garbage = scratch_.write("garbage", std::string(10000, 'g'));
    struct Case {
        const char* name;
        std::string base;
    };
    const Case cases[] = {
        {"a link in the path", scratch_.at("link") + "/base"},
        {"a directory of another user", users + "/base"},
    };
    for (const Case& test : cases) {
        ConfigFile config("[general]\nlogDir " + logs_ + "\nsupportAlertDir " + test.base + "\n[vemordumpproc]\n" +
                          "forceDump on\n");
        ASSERT_EQ(0, run("-p " + std::to_string(::getpid()) + " -e garbage -s 11", garbage)) << test.name;
        EXPECT_TRUE(entriesOf(rootOwned).empty()) << test.name;
        EXPECT_TRUE(entriesOf(users).empty()) << test.name;
        // The core still reaches the earlier handler.
        EXPECT_EQ(sizeOf(garbage), forwardedSize(sizeOf(garbage))) << test.name;
        // The refusal, made before the log was named, is in the log.
        EXPECT_TRUE(contains(programLog(), "Dump base directory " + test.base + ": ")) << programLog();
    }
}

TEST_F(CoreModeTest, filesASecondUserSwapsAfterTheCrashAreLeftOut) {
    // A crasher of another user maps a library from that user's directory.
    std::string home = scratch_.makeDirectory("home", 0755);
    std::string userLibs = scratch_.makeDirectory("home/lib", 0755);
    std::string library = userLibs + "/libuser.so";
    const std::string original = testsupport::helperPath("plain-libs") + "/libplain_stripped.so";
    ASSERT_EQ(0, testsupport::runShell("cp " + original + " " + library + " && chown -R 65534:65534 " + home +
                                       " && chmod 0711 " + scratch_.path())
                     .exitCode);
    std::string core;
    int crashed = 0;
    std::string helper = testsupport::helperPath("UnwindCrasher");
    testsupport::runProgram("/usr/bin/setpriv",
                            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", helper, "wait"},
                            {"LD_PRELOAD=" + library}, "/", [&](pid_t pid, const std::string&) {
                                crashed = pid;
                                if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " +
                                                          std::to_string(pid) + " >/dev/null 2>&1")
                                        .exitCode == 0) {
                                    core = scratch_.at("gcore." + std::to_string(pid));
                                }
                            });
    if (core.empty()) GTEST_SKIP() << "gcore could not take a core of the second user's process";
    const std::string pid = std::to_string(crashed);
    // A root-only directory with a root-only file of the same name.
    std::string secret = scratch_.makeDirectory("secret", 0700);
    ASSERT_EQ(0, testsupport::runShell("cp " + original + " " + secret + "/libuser.so && printf ROOTONLYMARKER >> " +
                                       secret + "/libuser.so && chmod 0600 " + secret + "/libuser.so")
                     .exitCode);
    struct Case {
        const char* name;
        std::string swap;  // shell commands run as the user
    };
    const Case cases[] = {
        {"a FIFO in place of the library", "rm -f " + library + " && mkfifo " + library},
        {"a link in place of the library", "rm -f " + library + " && ln -s " + secret + "/libuser.so " + library},
        {"a link in place of its directory",
         "mv " + userLibs + " " + userLibs + ".old && ln -s " + secret + " " + userLibs},
    };
    ConfigFile config(configuration(""));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::runShell("rm -rf " + alerts_ + " " + reports_ + " " + storage_ + " " + userLibs + " " + userLibs +
                              ".old; mkdir " + userLibs + " && cp " + original + " " + library +
                              " && chown -R 65534:65534 " + home);
        ASSERT_EQ(0,
                  testsupport::runShell("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + test.swap + "'")
                      .exitCode);
        // The kernel no longer holds the process: its core comes with "-in".
        EXPECT_EQ(0, testsupport::runShell("timeout 30 env ZELUM_PA_CONFIG_PATH=" + configPath() +
                                           " QV_VAR_CONFIG_DIR=" + var_ + " " + program_ + " -p " + pid + " -P " + pid +
                                           " -e UnwindCrasher -s 11 -in " + core + " < /dev/null > /dev/null")
                         .exitCode);
        std::string dump = onlyDirectory(alerts_);
        ASSERT_FALSE(dump.empty()) << programLog();
        EXPECT_NE(0, testsupport::runShell("tar -tzf " + dump + "/libs.tar.gz | grep -q libuser.so").exitCode);
        EXPECT_NE(0, testsupport::runShell("gunzip -c " + dump + "/libs.tar.gz | grep -q ROOTONLYMARKER").exitCode);
        EXPECT_EQ(0, testsupport::runShell("tar -tzf " + dump + "/libs.tar.gz | grep -q libkestrova_test.so").exitCode);
        std::string dumpLog = testsupport::readFile(dump + "/UnwindCrasher_" + pid + ".log");
        EXPECT_TRUE(contains(dumpLog, library + " (n/a)")) << dumpLog;
    }
}

TEST_F(CoreModeTest, aProgramNamedLikeTheAgentIsNotTheAgentsUnlessRootsFile) {
    // A user's own copy of a program, named with the agent's word.
    std::string home = scratch_.makeDirectory("home", 0755);
    std::string forged = home + "/kestrovaforged";
    ASSERT_EQ(0, testsupport::runShell("cp " + testsupport::helperPath("UnwindCrasher") + " " + forged +
                                       " && chown -R 65534:65534 " + home + " && chmod 0711 " + scratch_.path())
                     .exitCode);
    ConfigFile config(configuration(""));
    bool ran = false;
    testsupport::runProgram(
        "/usr/bin/setpriv", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", forged, "plainwait"}, {},
        "/", [&](pid_t child, const std::string&) {
            const std::string pid = std::to_string(child);
            if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + pid + " >/dev/null 2>&1").exitCode !=
                0) {
                return;
            }
            ran = true;
            // Then with the user's directory swapped, after the crash, for a
            // link to a program of root's by that name: the mapped program
            // still decides.
            const std::string rootsCopy = scratch_.makeDirectory("roots", 0755);
            const std::string swap = "mv " + home + " " + home + ".old && cp /bin/true " + rootsCopy +
                                     "/kestrovaforged && ln -s " + rootsCopy + " " + home;
            for (const std::string& before : {std::string("true"), swap}) {
                SCOPED_TRACE(before);
                testsupport::runShell("rm -rf " + alerts_ + " " + reports_ + " " + storage_);
                ASSERT_EQ(0, testsupport::runShell(before).exitCode);
                ASSERT_EQ(0, run("-p " + pid + " -s 11", scratch_.at("gcore." + pid)));
                // Not the agent's crash: no dump kept, and a crash report written.
                EXPECT_TRUE(entriesOf(alerts_).empty()) << programLog();
                std::string reports = onlyDirectory(reports_);
                ASSERT_FALSE(reports.empty()) << programLog();
                std::string summary = testsupport::readFile(reports + "/summary.txt");
                EXPECT_TRUE(contains(summary, "executablePath: " + forged)) << summary;
            }
        });
    if (!ran) GTEST_SKIP() << "gcore could not take a core of the second user's process";
}

// A second user's crasher in its own user, pid and mount namespaces and its
// own root, which that user filled with links out of any tree they are copied
// to: a relative "../" chain, an absolute link and a link through an earlier
// link, and a forged "proc/1/maps". The program runs under strace.
TEST_F(CoreModeTest, aNamespaceRootOfLinksChangesNothingOutsideTheDump) {
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (testsupport::runShell(nobody + "unshare -Urpmf true 2>/dev/null").exitCode != 0) {
        GTEST_SKIP() << "nobody cannot make its own user, pid and mount namespaces here";
    }
    if (testsupport::runShell("strace -V >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "no strace";
    // The root-only directory every link aims at.
    const std::string secret = scratch_.makeDirectory("secret", 0700);
    testsupport::writeFile(secret + "/keep", "ROOTONLY");
    const std::string root = scratch_.makeDirectory("nsuser", 0755) + "/root";
    const std::string helper = testsupport::helperPath("UnwindCrasher");
    // Inside its root the user's libraries lie below the secret's path, which
    // "/lib" reaches through a "../" chain.
    const std::string inside = root + secret + "/x86_64-linux-gnu";
    ASSERT_EQ(
        0, testsupport::runShell(
               "set -e; mkdir -p " + root + "/lib64 " + root + "/proc/1 " + inside + "; cp " + helper + " " + root +
               "/crasher; for f in $(ldd " + helper + " | grep -o '/[^ ]*'); do cp -L $f " + inside +
               "/; done; cp -L /lib64/ld-linux-x86-64.so.2 " + root + "/lib64/; ln -s ../../../../../../../../.." +
               secret + " " + root + "/lib; ln -s " + secret + " " + root + secret + "/absolute; ln -s /lib " + root +
               secret + "/through; ln -s x86_64-linux-gnu/libc.so.6 " + root + secret +
               "/libc.so.6; printf '0-7ffffffff000 rw-p 00000000 00:00 0\\n1000-2000 r-xp 00000000 08:01 7 "
               "/lib/x86_64-linux-gnu/forged.so\\n' > " +
               root + "/proc/1/maps; chown -R 65534:65534 " + scratch_.at("nsuser") + "; chmod 0711 " + scratch_.path())
               .exitCode);
    const std::string listing = "find " + secret + " " + root + " -printf '%p %m %u %s %l\\n' | sort";
    const std::string before = testsupport::runShell(listing).output;
    ConfigFile config(configuration("forceDump on\n"));
    const std::string trace = scratch_.at("trace");
    bool ran = false;
    std::string crashedRoot;
    testsupport::runProgram(
        "/usr/bin/setpriv",
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "unshare", "-Urpmf", "--root=" + root,
         "/crasher", "wait"},
        {}, "/", [&](pid_t unsharePid, const std::string&) {
            const std::string children = testsupport::readFile("/proc/" + std::to_string(unsharePid) + "/task/" +
                                                               std::to_string(unsharePid) + "/children");
            ASSERT_FALSE(children.empty());
            const std::string globalPid = std::to_string(std::stoi(children));
            crashedRoot = "/proc/" + globalPid + "/root/";
            if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + globalPid + " >/dev/null 2>&1")
                    .exitCode != 0) {
                return;
            }
            ran = true;
            EXPECT_EQ(0, testsupport::runShell("ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ +
                                               " " + UNDER_STRACE + "strace -f -o " + trace +
                                               " -e trace=setresuid,chroot,openat,mkdirat,symlinkat,unlinkat " +
                                               program_ + " -p 1 -P " + globalPid + " -e UnwindCrasher -s 11 < " +
                                               scratch_.at("gcore." + globalPid) + " > /dev/null")
                             .exitCode);
        });
    if (!ran) GTEST_SKIP() << "gcore could not take a core of the namespace's process";
    EXPECT_EQ(before, testsupport::runShell(listing).output);
    const std::string dump = onlyDirectory(alerts_);
    ASSERT_FALSE(dump.empty()) << programLog();
    EXPECT_FALSE(contains(programLog(), "low disk space")) << programLog();
    EXPECT_NE(0, testsupport::runShell("test -e " + dump + "/libs").exitCode);
    // The module list is the kernel's: the files as the host names them.
    std::string dumpLog;
    for (const std::string& name : entriesOf(dump)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
            dumpLog = testsupport::readFile(dump + "/" + name);
    }
    EXPECT_TRUE(contains(dumpLog, inside + "/libkestrova_test.so")) << dumpLog;
    EXPECT_FALSE(contains(dumpLog, "forged")) << dumpLog;
    EXPECT_EQ(0, testsupport::runShell("tar -tvzf " + dump + "/libs.tar.gz | grep -q 'libc.so.6$'").exitCode);

    // Everything that touched the user's files ran in a child that had become
    // nobody first: every open below the process's root, by its path or in
    // the child that took that root as its own (the process group's
    // calculation). Root wrote the libraries tree from the archive, its own
    // file, each entry by name below a directory's descriptor.
    std::set<std::string> dropped;
    std::set<std::string> chrooted;
    std::istringstream lines(testsupport::readFile(trace));
    std::vector<std::string> misplaced;
    size_t userFiles = 0;
    size_t inRootFiles = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        // The call's line may be split where another process's call came between.
        if (isDropToNobody(line)) dropped.insert(pid);
        if (contains(line, "chroot(\".\")")) chrooted.insert(pid);
        const bool inRoot = contains(line, "openat(") && chrooted.count(pid) != 0;
        const bool user = contains(line, "openat(") &&
                          (contains(line, scratch_.at("nsuser")) || contains(line, crashedRoot) || inRoot);
        const bool tree = contains(line, "symlinkat(") || contains(line, "mkdirat(");
        const bool byName = tree && makesEntryByName(line);
        if (user) ++userFiles;
        if (inRoot) ++inRootFiles;
        if (user && dropped.count(pid) == 0) misplaced.push_back(line);
        if (tree && !byName && dropped.count(pid) == 0) misplaced.push_back(line);
    }
    // The examination of the held files, the libraries, the process group
    // and the unwinding.
    EXPECT_EQ(4u, dropped.size());
    EXPECT_EQ(1u, chrooted.size());
    EXPECT_GT(inRootFiles, 0u);
    EXPECT_GT(userFiles, 0u);
    // The user's links were stored in the tree, as links.
    EXPECT_TRUE(contains(testsupport::readFile(trace), "symlinkat(\"../../../../../../../../.." + secret + "\""));
    EXPECT_TRUE(misplaced.empty()) << misplaced.front();
}

// A second user's process holds its log open in the log directory: the kept
// dump carries a copy, read by a child that had become that user first and
// written into a file root made below the dump directory.
TEST_F(CoreModeTest, aCrashRelevantFileIsReadWithTheUsersRights) {
    if (testsupport::runShell("strace -V >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "no strace";
    const std::string log = logs_ + "/app.log";
    testsupport::writeFile(log, "LOGLINE\n");
    ASSERT_EQ(0, testsupport::runShell("chown 65534:65534 " + log + " && chmod 0711 " + scratch_.path()).exitCode);
    ConfigFile config(configuration("forceDump on\n"));
    const std::string trace = scratch_.at("trace");
    bool ran = false;
    testsupport::runProgram(
        "/usr/bin/setpriv",
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", testsupport::helperPath("IdleChild"),
         "open=" + log},
        {}, "/", [&](pid_t pid, const std::string&) {
            const std::string core = scratch_.at("gcore." + std::to_string(pid));
            if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + std::to_string(pid) +
                                      " >/dev/null 2>&1")
                    .exitCode != 0) {
                return;
            }
            ran = true;
            EXPECT_EQ(0, testsupport::runShell("ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ +
                                               " " + UNDER_STRACE + "strace -f -o " + trace +
                                               " -e trace=setresuid,openat " + program_ + " -p " + std::to_string(pid) +
                                               " -e IdleChild -s 11 < " + core + " > /dev/null")
                             .exitCode);
        });
    if (!ran) GTEST_SKIP() << "gcore could not take a core of the second user's process";
    const std::string dump = onlyDirectory(alerts_);
    ASSERT_FALSE(dump.empty()) << programLog();
    EXPECT_EQ("LOGLINE\n", testsupport::readFile(dump + "/app.log"));
    EXPECT_TRUE(contains(programLog(), "Found crash relevant file " + log + " and copied")) << programLog();
    std::set<std::string> dropped;
    std::istringstream lines(testsupport::readFile(trace));
    size_t reads = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        if (isDropToNobody(line)) dropped.insert(pid);
        // Root's own target below the dump directory's descriptor is no read.
        if (!contains(line, "openat(") || !contains(line, log)) continue;
        ++reads;
        EXPECT_EQ(1u, dropped.count(pid)) << line;
    }
    EXPECT_GT(reads, 0u);
}

// The runs of the program whose executable is this one.
int runningCopies(const std::string& program) {
    int count = 0;
    for (const std::string& name : entriesOf("/proc")) {
        char target[4096] = {};
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            ::readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1) <= 0) {
            continue;
        }
        if (program == target) ++count;
    }
    return count;
}

// Ten crashes of one user at once, each held while its core is read (each
// with a dump base of its own: they are of one pid), use up that user's dumps
// only (seven of them are refused): a second user's crash inside the agent's
// library is still dumped.
TEST_F(CoreModeTest, oneUsersCrashesLeaveAnotherUsersCrashDumped) {
    ASSERT_EQ(0, testsupport::runShell("chmod 0711 " + scratch_.path()).exitCode);
    ConfigFile config(configuration(""));
    const std::string held = scratch_.at("held-core");
    ASSERT_EQ(0, ::mkfifo(held.c_str(), 0600));
    // The kernel's writer that never finishes: every run waits in its core.
    int writer = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string environment = "ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ + " ";
    bool dumped = false;
    testsupport::runProgram(
        "/usr/bin/setpriv",
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", testsupport::helperPath("IdleChild")}, {}, "/",
        [&](pid_t first, const std::string&) {
            const std::string pid = std::to_string(first);
            ASSERT_EQ(0, testsupport::runShell("for i in 1 2 3 4 5 6 7 8 9 10; do (" + environment + program_ + " -p " +
                                               pid + " -e IdleChild -s 11 -outbase " + alerts_ + "/$i < " + held +
                                               " > /dev/null 2>&1 &); done")
                             .exitCode);
            const std::string started = "Application 'IdleChild'";
            auto startedRuns = [&] {
                const std::string log = programLog();
                size_t count = 0;
                for (size_t at = log.find(started); at != std::string::npos; at = log.find(started, at + 1)) ++count;
                return count;
            };
            const std::string refused = "Maximum instance count (3) reached, will not create dump";
            // Three hold the user's slots; the others are refused.
            (void)testsupport::eventually([&] { return startedRuns() + logLines(refused) >= 10; },
                                          std::chrono::minutes(2));
            ASSERT_EQ(3u, startedRuns()) << programLog();
            ASSERT_EQ(7u, logLines(refused)) << programLog();
            ASSERT_LE(3, runningCopies(program_));

            testsupport::runProgram(
                "/usr/bin/setpriv",
                {"setpriv", "--reuid=1", "--regid=1", "--clear-groups", testsupport::helperPath("UnwindCrasher"),
                 "wait"},
                {}, "/", [&](pid_t second, const std::string&) {
                    const std::string crashed = std::to_string(second);
                    const std::string core = scratch_.at("gcore." + crashed);
                    if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + crashed + " >/dev/null 2>&1")
                            .exitCode != 0) {
                        return;
                    }
                    dumped = true;
                    EXPECT_EQ(0, testsupport::runShell("timeout 300 env " + environment + program_ + " -p " + crashed +
                                                       " -e UnwindCrasher -s 11 < " + core + " > /dev/null")
                                     .exitCode);
                });
            ::close(writer);
            writer = -1;
            (void)testsupport::eventually([&] { return runningCopies(program_) == 0; }, std::chrono::minutes(2));
            EXPECT_EQ(0, runningCopies(program_));
        });
    if (writer >= 0) ::close(writer);
    if (!dumped) GTEST_SKIP() << "gcore could not take a core of the second user's process";
    std::string kept;
    for (const std::string& name : entriesOf(alerts_)) {
        if (testsupport::readFile(alerts_ + "/" + name + "/summary.txt").find("UnwindCrasher") != std::string::npos)
            kept = alerts_ + "/" + name;
    }
    ASSERT_FALSE(kept.empty()) << programLog();
    EXPECT_TRUE(contains(testsupport::readFile(kept + "/summary.txt"), "appearsVemorRelevant: true"));
    // The first user's own crashes did run into its limit.
    EXPECT_TRUE(contains(programLog(), "Maximum instance count (3) reached, will not create dump")) << programLog();
}

// A second user's crasher chrooted into a tree of root's, as a container
// without namespaces of its own: its memory map names the files as the host
// sees them. The program runs under strace: every open or examination of a
// path below that root, or below the process's root or working directory in
// "/proc", ran in a child that had taken the user's effective id; the size is
// estimated from the mapped files themselves and the dump kept.
TEST_F(CoreModeTest, aChrootedCrashIsDumpedAndRootOpensNoneOfItsFilesByPath) {
    if (testsupport::runShell("strace -V >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "no strace";
    // At a path without the agent's name: only its library has it. The run's
    // folder lies below the checkout, whose path may hold the name.
    testsupport::ScratchDirectory jailDirectory(testsupport::SHORT_PARENT, "jail", 0755);
    const std::string jail = jailDirectory.path();
    const std::string helper = testsupport::helperPath("UnwindCrasher");
    ASSERT_EQ(0, testsupport::runShell("set -e; cp " + helper + " " + jail + "/crasher; for f in $(ldd " + helper +
                                       " | grep -o '/[^ ]*'); do cp -L --parents $f " + jail +
                                       "; done; chmod -R go-w " + jail)
                     .exitCode);
    if (testsupport::runShell("chroot --userspec=65534:65534 " + jail + " /crasher chain >/dev/null 2>&1").exitCode ==
        127) {
        GTEST_SKIP() << "the crasher does not start in its root here";
    }
    ConfigFile config(configuration(""));
    const std::string trace = scratch_.at("trace");
    std::string globalPid;
    bool ran = false;
    testsupport::runProgram(
        "/usr/sbin/chroot", {"chroot", "--userspec=65534:65534", jail, "/crasher", "wait"}, {}, "/",
        [&](pid_t pid, const std::string&) {
            globalPid = std::to_string(pid);
            if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + globalPid + " >/dev/null 2>&1")
                    .exitCode != 0) {
                return;
            }
            ran = true;
            EXPECT_EQ(
                0, testsupport::runShell("ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var_ + " " +
                                         UNDER_STRACE + "strace -f -o " + trace + " -e trace=%file,setresuid " +
                                         program_ + " -p " + globalPid + " -e UnwindCrasher -s 11 < " +
                                         scratch_.at("gcore." + globalPid) + " > /dev/null")
                       .exitCode);
        });
    if (!ran) GTEST_SKIP() << "gcore could not take a core of the chrooted process";
    const std::string process = "/proc/" + globalPid + "/";
    const PathCallsByRoot calls = pathCallsByRoot(testsupport::readFile(trace), 65534, [&](const std::string& path) {
        return startsWith(path, jail) || startsWith(path, process + "root/") || startsWith(path, process + "cwd/");
    });
    EXPECT_GT(calls.userCalls, 0u);
    EXPECT_TRUE(calls.misplaced.empty()) << calls.misplaced.size()
                                         << " calls by root, first: " << calls.misplaced.front();
    const std::string log = programLog();
    EXPECT_FALSE(contains(log, "Failed to estimate dump size")) << log;
    EXPECT_FALSE(contains(log, "Estimated libraries size: 0 B")) << log;
    const std::string dump = onlyDirectory(alerts_);
    ASSERT_FALSE(dump.empty()) << log;
    const std::string summary = testsupport::readFile(dump + "/summary.txt");
    EXPECT_TRUE(contains(summary, "appearsVemorRelevant: true")) << summary;
    EXPECT_TRUE(contains(summary, "lastAgentFrame: libkestrova_test.so!kestrova_test_wait+0x")) << summary;
}

// A crash inside the agent's library of a second user's process in a pid
// namespace of its own, which mapped one file 20000 times below that library:
// the images that decide whether the crash is the agent's are held before the
// limit is reached (the copies of the libraries taken for such a process are
// the user's and decide nothing), and the dump is kept.
TEST_F(CoreModeTest, aCrashInTheAgentsLibraryBelowManyMappingsIsKept) {
    if (testsupport::runShell("unshare -p -f --mount-proc true 2>/dev/null").exitCode != 0) {
        GTEST_SKIP() << "no pid namespace can be made here";
    }
    // The user's file, at a path without the agent's name (not below the
    // checkout, whose path may hold it).
    testsupport::ScratchDirectory home(testsupport::SHORT_PARENT, "crowd", 0755);
    const std::string data = home.write("data", std::string(4096, 'd'));
    ASSERT_EQ(0, ::chown(data.c_str(), 65534, 65534));
    ConfigFile config(configuration(""));
    bool ran = false;
    testsupport::runProgram(
        "/usr/bin/unshare",
        {"unshare", "-p", "-f", "--mount-proc", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
         testsupport::helperPath("UnwindCrasher"), "crowdedwait", data},
        {}, "/", [&](pid_t unsharePid, const std::string&) {
            const std::string children = testsupport::readFile("/proc/" + std::to_string(unsharePid) + "/task/" +
                                                               std::to_string(unsharePid) + "/children");
            ASSERT_FALSE(children.empty());
            const std::string pid = std::to_string(std::stoi(children));
            const std::string maps = testsupport::readFile("/proc/" + pid + "/maps");
            const size_t library = maps.find("libkestrova_test.so");
            size_t below = 0;
            for (size_t at = maps.find(data); at < library; at = maps.find(data, at + 1)) ++below;
            ASSERT_GT(below, 10000u);
            if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + pid + " >/dev/null 2>&1").exitCode !=
                0) {
                return;
            }
            ran = true;
            EXPECT_EQ(0, run("-p 1 -P " + pid + " -e UnwindCrasher -s 11", scratch_.at("gcore." + pid)));
        });
    if (!ran) GTEST_SKIP() << "gcore could not take a core of the second user's process";
    const std::string dump = onlyDirectory(alerts_);
    ASSERT_FALSE(dump.empty()) << programLog();
    const std::string summary = testsupport::readFile(dump + "/summary.txt");
    EXPECT_TRUE(contains(summary, "appearsVemorRelevant: true")) << summary;
    EXPECT_TRUE(contains(summary, "lastAgentFrame: libkestrova_test.so!kestrova_test_wait+0x")) << summary;
}

// Processes of a user that wait in the agent's library until the returned
// descriptor closes, started through a shell line per program ("{}" stands
// for the program); their pids, once each printed its first line.
std::vector<pid_t> startWaiting(const std::vector<std::string>& lines, const std::string& hold, uid_t user,
                                const std::string& outputs) {
    std::string script;
    const std::string id = std::to_string(user);
    for (size_t index = 0; index < lines.size(); ++index) {
        script += "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups " + lines[index] + " < " + hold +
                  " > " + outputs + std::to_string(index) + " 2>&1 & echo $!; ";
    }
    const std::vector<pid_t> pids = pidsIn(testsupport::runShell(script).output);
    for (size_t index = 0; index < pids.size(); ++index) {
        const std::string output = outputs + std::to_string(index);
        (void)testsupport::eventually([&] { return contains(testsupport::readFile(output), "ready"); },
                                      std::chrono::minutes(2));
    }
    return pids;
}

// Twenty crashes of one user at once, each of a program, and a process group,
// of its own: the runs that took the user's three slots first dump their
// crashes, every other one is refused, whatever the order.
TEST_F(CoreModeTest, aBurstOfOneUsersCrashesDumpsAsManyAsTheUserHasSlots) {
    const int crashes = 20;
    const std::vector<std::string> programs = crasherCopies("burst", crashes);
    ConfigFile config(configuration(""));
    const std::string hold = scratch_.at("hold");
    ASSERT_EQ(0, ::mkfifo(hold.c_str(), 0644));
    util::FileDescriptor holder(::open(hold.c_str(), O_RDWR | O_CLOEXEC));
    std::vector<std::string> lines;
    for (const std::string& program : programs) lines.push_back(program + " wait");
    const std::vector<pid_t> crashed = startWaiting(lines, hold, 65534, scratch_.at("out"));
    ASSERT_EQ(static_cast<size_t>(crashes), crashed.size());
    std::string gcores;
    for (const pid_t pid : crashed) {
        gcores += "gcore -o " + scratch_.at("gcore") + " " + std::to_string(pid) + " >/dev/null 2>&1 & ";
    }
    testsupport::runShell(gcores + "wait");
    // Each run reads its core from a pipe of its own, held open: all twenty
    // run at once and decide before any core arrives.
    std::vector<std::pair<pid_t, std::string>> runs;
    for (int index = 0; index < crashes; ++index)
        runs.emplace_back(crashed[index], "burst" + std::to_string(index + 1));
    std::vector<util::FileDescriptor> inputs;
    ASSERT_EQ(runs.size(), startRunsOnHeldPipes(runs, "in", inputs).size());
    const std::string decided = "Application 'burst";
    const std::string refused = "Maximum instance count (3) reached, will not create dump";
    waitForDecisions(decided, refused, static_cast<size_t>(crashes));
    ASSERT_EQ(3u, logLines(decided)) << programLog();
    // The three admitted runs are fed their cores; the refused ones pass on
    // what they get.
    for (int index = 0; index < crashes; ++index) {
        const std::string core = testsupport::readFile(scratch_.at("gcore." + std::to_string(crashed[index])));
        EXPECT_FALSE(core.empty());
        if (contains(programLog(), "Application 'burst" + std::to_string(index + 1) + "'")) {
            EXPECT_TRUE(dumpproc::dumpproc_sendAll(inputs[index].get(), core.data(), core.size()));
        }
        inputs[index] = util::FileDescriptor(-1);
    }
    (void)testsupport::eventually([&] { return runningCopies(program_) == 0; }, std::chrono::minutes(2));
    EXPECT_EQ(0, runningCopies(program_));
    holder = util::FileDescriptor(-1);
    for (const pid_t pid : crashed) ::kill(pid, SIGKILL);
    EXPECT_EQ(3u, keptDumps().size()) << programLog();
    EXPECT_EQ(static_cast<size_t>(crashes - 3), logLines("Maximum instance count (3) reached, will not create dump"));
}

// Four crashes of a user, each with 32,000 mappings of a file at a long path,
// whose runs take long over the maps: they use up that user's slots only, and
// a crash of root's at the same time is dumped.
TEST_F(CoreModeTest, crashesWithManyLongPathMappingsLeaveARootCrashDumped) {
    testsupport::ScratchDirectory home("crowd", 0755);
    std::string path = home.path();
    for (int level = 0; level < 12; ++level) {
        path += "/" + std::string(250, static_cast<char>('a' + level));
        ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
    }
    const std::string data = path + "/data";
    testsupport::writeFile(data, std::string(4096, 'd'));
    ASSERT_EQ(0, ::chmod(data.c_str(), 0644));
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    ConfigFile config(configuration(""));
    const std::string hold = scratch_.at("hold");
    ASSERT_EQ(0, ::mkfifo(hold.c_str(), 0644));
    util::FileDescriptor holder(::open(hold.c_str(), O_RDWR | O_CLOEXEC));
    const std::vector<std::string> lines(4,
                                         testsupport::helperPath("UnwindCrasher") + " crowdedwait " + data + " 32000");
    const std::vector<pid_t> crowded = startWaiting(lines, hold, 65534, scratch_.at("out"));
    ASSERT_EQ(4u, crowded.size());
    std::vector<std::pair<pid_t, std::string>> runs;
    for (const pid_t pid : crowded) runs.emplace_back(pid, "crowded");
    std::vector<util::FileDescriptor> inputs;
    const std::vector<pid_t> crowdedRuns = startRunsOnHeldPipes(runs, "in", inputs);
    (void)testsupport::eventually([&] { return runningCopies(program_) >= 4; }, std::chrono::minutes(2));
    ASSERT_LE(4, runningCopies(program_));
    bool taken = dumpproc_test::withGcore("wait", scratch_.path(), [&](int child, const std::string& core) {
        EXPECT_EQ(0, run("-p " + std::to_string(child) + " -s 11", core));
        std::string dump;
        for (const std::string& name : keptDumps()) {
            if (contains(name, "_" + std::to_string(child))) dump = name;
        }
        EXPECT_FALSE(dump.empty()) << programLog();
    });
    for (const pid_t run : crowdedRuns) ::kill(run, SIGKILL);
    inputs.clear();
    holder = util::FileDescriptor(-1);
    for (const pid_t pid : crowded) ::kill(pid, SIGKILL);
    (void)testsupport::eventually([&] { return runningCopies(program_) == 0; }, std::chrono::minutes(2));
    if (!taken) GTEST_SKIP() << "gcore could not take a core here";
}

// Starts a waiting program (its words) under a uid of its own, and calls
// use(pid) while it waits; false when it could not be started.
using Starter = std::function<bool(const std::vector<std::string>& words, const std::function<void(pid_t)>& use)>;

// As a user of its own: setpriv.
Starter asUser(uid_t user) {
    return [user](const std::vector<std::string>& words, const std::function<void(pid_t)>& use) {
        const std::string id = std::to_string(user);
        std::vector<std::string> arguments = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        bool ran = false;
        testsupport::runProgram("/usr/bin/setpriv", arguments, {}, "/", [&](pid_t pid, const std::string&) {
            ran = true;
            use(pid);
        });
        return ran;
    };
}

// Processes of one person (uid owner) under its subordinate uids: each in a
// user namespace of its own that the person owns, at uid 0 there and a new
// uid from host on outside. skipped says why, where no user namespace can be
// made.
std::string runInNamespaces(uid_t owner, uid_t step, uid_t host, int count, const std::vector<std::string>& words,
                            const std::function<void(const std::vector<pid_t>&)>& use) {
    const std::string helper = testsupport::helperPath("NamespaceProcesses");
    std::vector<std::string> arguments = {helper, std::to_string(owner), std::to_string(step), std::to_string(host),
                                          std::to_string(count)};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::string skipped = "the namespaces' processes did not start";
    testsupport::runProgram(helper, arguments, {}, "/", [&](pid_t, const std::string& line) {
        if (line.compare(0, 5, "pids ") != 0) {
            skipped = line;
            return;
        }
        skipped.clear();
        std::vector<pid_t> pids;
        std::istringstream numbers(line.substr(5));
        for (pid_t pid; numbers >> pid;) pids.push_back(pid);
        use(pids);
    });
    return skipped;
}

Starter asSubordinateOf(uid_t owner, uid_t& nextHost, std::string& skipped) {
    return [owner, &nextHost, &skipped](const std::vector<std::string>& words, const std::function<void(pid_t)>& use) {
        skipped =
            runInNamespaces(owner, 0, nextHost++, 1, words, [&](const std::vector<pid_t>& pids) { use(pids[0]); });
        return skipped.empty();
    };
}

// The instance slots held in the slot file now, from the kernel's lock table:
// the machine's, and each person's.
struct HeldSlots {
    size_t machine = 0;
    std::map<uid_t, size_t> persons;
    // Those for passing a core on without a dump: the machine's, and each
    // key's own (a person's uid).
    size_t forwarding = 0;
    std::map<uint64_t, size_t> keyForwarding;
    // Those of the lane beyond the share: the machine's, and each key's.
    size_t lane = 0;
    std::map<uint64_t, size_t> keyLane;
};

HeldSlots heldSlots(const std::string& file) {
    HeldSlots held;
    struct stat status;
    if (::stat(file.c_str(), &status) != 0) return held;
    char identity[64];
    std::snprintf(identity, sizeof identity, "%02x:%02x:%lu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long>(status.st_ino));
    // /proc/locks comes in several reads, and a lock taken meanwhile moves
    // the rest along: one held throughout may come twice. A slot is one
    // byte locked for writing, so each offset counts once.
    std::set<long long> seen;
    std::istringstream lines(testsupport::readFile("/proc/locks"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, access, pid, where;
        long long start = 0;
        if (!(words >> number >> kind >> advisory >> access >> pid >> where >> start) || kind != "OFDLCK" ||
            where != identity || !seen.insert(start).second) {
            continue;
        }
        const long long perOwner = static_cast<long long>(dumpproc::SLOTS_PER_OWNER);
        const long long keys = static_cast<long long>(dumpproc::dumpproc_keyForwardSlotOffset(0, 0));
        const long long laneKeys = static_cast<long long>(dumpproc::dumpproc_keyForwardLaneSlotOffset(0, 0));
        if (start >= laneKeys) {
            ++held.keyLane[static_cast<uint64_t>((start - laneKeys) / perOwner)];
            continue;
        }
        if (start >= static_cast<long long>(dumpproc::dumpproc_forwardLaneSlotOffset(0))) {
            ++held.lane;
            continue;
        }
        if (start >= keys) {
            ++held.keyForwarding[static_cast<uint64_t>((start - keys) / perOwner)];
            continue;
        }
        // The children's id pool is no person's.
        if (start >= static_cast<long long>(dumpproc::dumpproc_childIdSlotOffset(0))) continue;
        if (start < perOwner) {
            ++held.machine;
        } else if (start >= static_cast<long long>(dumpproc::dumpproc_forwardSlotOffset(0))) {
            ++held.forwarding;
        } else {
            ++held.persons[static_cast<uid_t>(start / perOwner - 1)];
        }
    }
    return held;
}

// With a ceiling and a share set for the dump directories, one person's
// stream of crashes under new names (a new group each, so no rate limit)
// stops at that person's share, and a second person's crash is still dumped.
void CoreModeTest::streamStopsAtItsShare(const Starter& start) {
    const std::vector<std::string> programs = crasherCopies("stream", 13);
    const std::string shareRefusal = "Will not create dump, it would pass the user's share of the dump directories";
    uint64_t share = 0;
    auto crash = [&](const std::string& program, const Starter& starter) {
        bool taken = false;
        const bool ran = starter({program, "wait"}, [&](pid_t pid) {
            if (share == 0) {
                // Room for one and a half dumps of this size, as the program estimates it.
                dumpproc::DumpSizeEstimate estimate;
                dumpproc::dumpproc_estimateDumpSize(estimate, pid, "");
                dumpproc::dumpproc_estimateLibrariesSize(estimate, pid, "");
                share = (dumpproc::dumpproc_writtenCoreSize(estimate) + estimate.archivedLibrariesSize) * 3 / 2;
                ASSERT_GT(share, 0u);
                testsupport::writeFile(configPath(), configuration("maxUse " + std::to_string(4 * share) +
                                                                   "\nmaxUsePerUser " + std::to_string(share) + "\n"));
            }
            std::string kept;
            taken = dumpCrash(pid, "11", kept);
        });
        return ran && taken;
    };
    ConfigFile config(configuration(""));
    size_t crashed = 0;
    while (crashed + 1 < programs.size() && logLines(shareRefusal) == 0) {
        if (!crash(programs[crashed++], start)) GTEST_SKIP() << "gcore could not take a core here";
    }
    ASSERT_EQ(1u, logLines(shareRefusal)) << programLog();
    const size_t dumped = keptDumps().size();
    EXPECT_EQ(crashed - 1, dumped);
    EXPECT_GE(dumped, 1u);
    // What the person's dumps take stays within the share.
    const std::string used = testsupport::runShell("du -sB1 " + alerts_ + " | cut -f1").output;
    EXPECT_LE(std::stoull(used), share) << used;
    ASSERT_TRUE(crash(programs.back(), asUser(1)));
    EXPECT_EQ(dumped + 1, keptDumps().size()) << programLog();
    EXPECT_EQ(1u, logLines(shareRefusal)) << programLog();
}

TEST_F(CoreModeTest, oneUsersStreamOfCrashesStopsAtItsShareAndAnotherUsersCrashIsDumped) {
    streamStopsAtItsShare(asUser(65534));
}

// The same under a new subordinate uid of one person for each crash: they
// share the person's one share.
TEST_F(CoreModeTest, crashesUnderAPersonsSubordinateUidsStopAtItsOneShare) {
    uid_t host = 200000;
    std::string skipped;
    streamStopsAtItsShare(asSubordinateOf(65534, host, skipped));
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_GE(host, 200002u);
}

// Forty crashes of one person under forty of its subordinate uids at once,
// each held while its core is read: they hold that person's slots only, and a
// second person's crash is dumped meanwhile. Then one crash each of ten
// persons against a machine ceiling of four: four runs hold slots, and the
// others are refused saying so.
TEST_F(CoreModeTest, subordinateUidsHoldTheirPersonsSlotsAndAllRunsTheMachinesCeiling) {
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    const std::vector<std::string> crasher = {testsupport::helperPath("UnwindCrasher"), "wait"};
    struct Case {
        const char* name;
        std::string settings;
        uid_t owner;
        uid_t step;
        uid_t host;
        int crashes;
        size_t held;
        const char* refusal;
    };
    const Case cases[] = {
        {"one person, 40 subordinate uids", "", 65534, 0, 200000, 40, 3,
         "Maximum instance count (3) reached, will not create dump"},
        {"ten persons, a ceiling of four", "maxTotalInstanceCount 4\n", 5000, 1, 300000, 10, 4,
         "Maximum instance count of the machine (4) reached, will not create dump"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::runShell("rm -rf " + alerts_ + " " + reports_ + " " + logs_ + " && mkdir " + logs_);
        ConfigFile config(configuration(test.settings));
        bool second = false;
        const std::string skipped = runInNamespaces(
            test.owner, test.step, test.host, test.crashes, crasher, [&](const std::vector<pid_t>& pids) {
                ASSERT_EQ(static_cast<size_t>(test.crashes), pids.size());
                // Each run reads its core from a pipe of its own, held open.
                std::vector<std::pair<pid_t, std::string>> runs;
                for (size_t index = 0; index < pids.size(); ++index) {
                    runs.emplace_back(pids[index], "held" + std::to_string(index));
                }
                std::vector<util::FileDescriptor> inputs;
                ASSERT_EQ(runs.size(), startRunsOnHeldPipes(runs, "in", inputs).size());
                const std::string decided = "Application 'held";
                waitForDecisions(decided, test.refusal, pids.size());
                ASSERT_EQ(test.held, logLines(decided)) << programLog();
                EXPECT_EQ(pids.size() - test.held, logLines(test.refusal)) << programLog();
                const HeldSlots held = heldSlots(slotFile());
                EXPECT_EQ(test.held, held.machine);
                size_t byPersons = 0;
                for (const auto& person : held.persons) {
                    byPersons += person.second;
                    EXPECT_LE(person.second, 3u) << person.first;
                    EXPECT_TRUE(person.first >= test.owner && person.first < test.owner + 10) << person.first;
                }
                EXPECT_EQ(test.held, byPersons) << testsupport::readFile("/proc/locks");
                if (test.step == 0) {
                    // A second person's crash meanwhile.
                    (void)asUser(1)(crasher, [&](pid_t pid) {
                        std::string kept;
                        second = dumpCrash(pid, "11", kept);
                        EXPECT_TRUE(!second || !kept.empty()) << programLog();
                    });
                }
                inputs.clear();
                (void)testsupport::eventually([&] { return runningCopies(program_) == 0; }, std::chrono::minutes(2));
                EXPECT_EQ(0, runningCopies(program_));
            });
        if (!skipped.empty()) GTEST_SKIP() << skipped;
        if (test.step == 0 && !second) GTEST_SKIP() << "gcore could not take a core of the second person's process";
    }
}

// The rate limit is a person's per program: one person's crashes of a
// program named "svc" (the first of signal 3, which dumps nothing and records
// the group's time) leave another person's and root's crash of it dumped;
// the person's later crashes, one under a subordinate uid, are "created
// recently".
TEST_F(CoreModeTest, onePersonsCrashOfAProgramLeavesAnotherPersonsAndRootsDumped) {
    const std::string svc = crasherCopies("svc", 1)[0];
    ConfigFile config(configuration(""));
    const std::string recently = "was created recently, will not create a new dump";
    // Crashes the program as started, with the signal; whether it was kept.
    auto crash = [&](const Starter& start, const char* signal) {
        std::string kept;
        bool taken = false;
        // A start refused (no user namespace here) is a skip, said below.
        const bool started = start({svc, "wait"}, [&](pid_t pid) { taken = dumpCrash(pid, signal, kept); });
        if (started && !taken) ADD_FAILURE() << "gcore could not take a core";
        return !kept.empty();
    };
    // Signal 3 dumps nothing and records the group's time: the person's
    // real crash of it right after is rate-limited.
    EXPECT_FALSE(crash(asUser(65534), "3"));
    const std::string storage = testsupport::readFile(storage_);
    const size_t mark = storage.find("65534-");
    ASSERT_NE(std::string::npos, mark) << storage;
    const std::string group = storage.substr(mark + 6, 16);
    EXPECT_FALSE(crash(asUser(65534), "11")) << programLog();
    EXPECT_EQ(1u, logLines(recently)) << programLog();
    uid_t host = 200000;
    std::string skipped;
    const bool again = crash(asSubordinateOf(65534, host, skipped), "11");
    if (skipped.empty()) {
        EXPECT_FALSE(again);
        EXPECT_EQ(2u, logLines(recently)) << programLog();
    }
    EXPECT_TRUE(crash(asUser(1), "11")) << programLog();
    EXPECT_TRUE(crash(asUser(0), "11")) << programLog();
    EXPECT_EQ(skipped.empty() ? 2u : 1u, logLines(recently)) << programLog();
    const std::string recorded = testsupport::readFile(storage_);
    EXPECT_NE(std::string::npos, recorded.find("\n1-" + group + "=")) << recorded;
    EXPECT_NE(std::string::npos, recorded.find("\n0-" + group + "=")) << recorded;
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The slot file made by the first run, a full configuration file system (no
// room and no inode left) refuses no new person's first crash.
TEST_F(CoreModeTest, aFullConfigurationFileSystemRefusesNoNewPersonsFirstCrash) {
    if (!mounted_) GTEST_SKIP() << "no mount namespace of the test's own to mount a small file system in";
    const std::string configDirectory = var_ + "/corvaline/kestrova/agent/config";
    ASSERT_EQ(0, ::mount("tmpfs", configDirectory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,nr_inodes=16"));
    ConfigFile config(configuration(""));
    // The first run, forced into a directory of its own.
    const std::string out = scratch_.makeDirectory("out", 0700);
    const std::string garbage = scratch_.write("garbage", std::string(1000, 'g'));
    ASSERT_EQ(0, run("-p " + std::to_string(::getpid()) + " -e garbage -s 11 -force -out " + out, garbage));
    ASSERT_EQ(0, ::access(slotFile().c_str(), F_OK)) << testsupport::readFile(out + "/vemordumpproc.log");
    ASSERT_EQ(0, testsupport::runShell("i=0; while touch " + configDirectory +
                                       "/f$i 2>/dev/null; do i=$((i+1)); done; "
                                       "dd if=/dev/zero of=" +
                                       configDirectory + "/fill bs=4k >/dev/null 2>&1; true")
                     .exitCode);
    EXPECT_NE(0, testsupport::runShell("touch " + configDirectory + "/more 2>/dev/null").exitCode);
    bool taken = false;
    (void)asUser(1)({testsupport::helperPath("UnwindCrasher"), "wait"}, [&](pid_t pid) {
        std::string kept;
        taken = dumpCrash(pid, "11", kept);
        EXPECT_TRUE(!taken || !kept.empty()) << programLog();
    });
    EXPECT_FALSE(contains(programLog(), "Maximum instance count")) << programLog();
    EXPECT_FALSE(contains(programLog(), "no instance slot taken")) << programLog();
    (void)::umount2(configDirectory.c_str(), MNT_DETACH);
    if (!taken) GTEST_SKIP() << "gcore could not take a core of the second user's process";
}

// Writes data into the write end of a pipe until a reader took all of it or
// the deadline passed; true when all was taken.
bool feedWithin(int fd, const std::string& data, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return false;
    for (size_t at = 0; at < data.size();) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd writable = {fd, POLLOUT, 0};
        if (::poll(&writable, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t count = ::write(fd, data.data() + at, data.size() - at);
        if (count > 0) at += static_cast<size_t>(count);
        if (count < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    return true;
}

// A user's crash whose executable and a library it maps lie on a FUSE file
// system its server stopped answering: root waits on nothing there, so the
// core is read, and the kernel's writer released, within the children's
// deadlines; a second user's crash meanwhile is dumped.
TEST_F(CoreModeTest, aCrashOnAStalledUserFileSystemReleasesTheWriterAndAnotherUsersCrashIsDumped) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: no FUSE file system to stall";
    const std::string served = scratch_.makeDirectory("served", 0755);
    const std::string library = served + "/libplain_stripped.so";
    ASSERT_EQ(0, testsupport::runShell("cp " + testsupport::helperPath("UnwindCrasher") + " " + served +
                                       "/stallcrasher && cp " + testsupport::helperPath("plain-libs") +
                                       "/libplain_stripped.so " + library)
                     .exitCode);
    const std::string mounted = scratch_.makeDirectory("fuse", 0755);
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    const std::string marker = scratch_.at("stalled");
    ConfigFile config(configuration(""));
    std::string skipped;
    bool dumped = false;
    testsupport::runProgram(
        testsupport::helperPath("FuseStallServer"),
        {"FuseStallServer", mounted, marker, served + "/stallcrasher", library}, {}, "",
        [&](pid_t server, const std::string& greeting) {
            if (greeting.find("ready") == std::string::npos) {
                skipped = "no FUSE file system can be mounted here: " + greeting;
                return;
            }
            std::string core;
            int crashed = 0;
            testsupport::runProgram(
                "/usr/bin/setpriv",
                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", mounted + "/stallcrasher", "wait"},
                {"LD_PRELOAD=" + mounted + "/libplain_stripped.so"}, "/", [&](pid_t pid, const std::string&) {
                    crashed = pid;
                    ASSERT_NE(std::string::npos, testsupport::readFile("/proc/" + std::to_string(pid) + "/maps")
                                                     .find(mounted + "/libplain_stripped.so"));
                    const std::string taken = scratch_.at("gcore." + std::to_string(pid));
                    if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + std::to_string(pid) +
                                              " >/dev/null 2>&1")
                            .exitCode == 0) {
                        core = testsupport::readFile(taken);
                    }
                    if (core.empty()) return;
                    ASSERT_EQ(0, ::kill(server, SIGUSR1));
                    ASSERT_TRUE(testsupport::eventually([&] { return ::access(marker.c_str(), F_OK) == 0; }));
                    // The kernel's writer: a pipe the run reads its core from.
                    const std::string input = scratch_.at("stalled-core");
                    ASSERT_EQ(0, ::mkfifo(input.c_str(), 0600));
                    util::FileDescriptor writer(::open(input.c_str(), O_RDWR | O_CLOEXEC));
                    const std::vector<pid_t> runs =
                        pidsIn(testsupport::runShell(environment() + program_ + " -p " + std::to_string(pid) +
                                                     " -s 11 < " + input + " > /dev/null 2>&1 & echo $!")
                                   .output);
                    ASSERT_EQ(1u, runs.size());
                    EXPECT_TRUE(feedWithin(writer.get(), core, std::chrono::seconds(90))) << programLog();
                    writer = util::FileDescriptor(-1);
                    // A second user's crash while the first run still waits
                    // for its children.
                    testsupport::runProgram(
                        "/usr/bin/setpriv",
                        {"setpriv", "--reuid=1", "--regid=1", "--clear-groups",
                         testsupport::helperPath("UnwindCrasher"), "wait"},
                        {}, "/", [&](pid_t second, const std::string&) {
                            const std::string pidText = std::to_string(second);
                            if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + pidText +
                                                      " >/dev/null 2>&1")
                                    .exitCode != 0) {
                                return;
                            }
                            dumped = true;
                            EXPECT_EQ(0, run("-p " + pidText + " -s 11", scratch_.at("gcore." + pidText)));
                            std::string dump;
                            for (const std::string& name : keptDumps()) {
                                if (contains(name, "_" + pidText)) dump = name;
                            }
                            EXPECT_FALSE(dump.empty()) << programLog();
                        });
                    ::kill(runs[0], SIGKILL);
                });
            if (core.empty()) skipped = "gcore could not take a core of the process on the FUSE file system";
            (void)crashed;
        });
    (void)testsupport::eventually([&] { return runningCopies(program_) == 0; }, std::chrono::minutes(2));
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    if (!dumped) GTEST_SKIP() << "gcore could not take a core of the second user's process";
}

// The estimate saw a library and four crash-relevant files (logs the process
// holds open) at their sizes; before the dump is written the library grows
// by 64 MiB of random bytes and each log to three times its size. The
// archive's entry and the copies stop at the sizes seen, and the dump stays
// within what it was admitted on.
TEST_F(CoreModeTest, filesGrownAfterTheEstimateLeaveTheDumpWithinItsBudget) {
    const std::string grown = scratch_.makeDirectory("grown", 0755);
    const std::string library = grown + "/libplain_stripped.so";
    ASSERT_EQ(0, testsupport::runShell("cp " + testsupport::helperPath("plain-libs") + "/libplain_stripped.so " +
                                       library + " && chown -R 65534:65534 " + grown)
                     .exitCode);
    const off_t librarySize = sizeOf(library);
    const off_t logSize = 16 << 20;
    std::vector<std::string> arguments = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          testsupport::helperPath("IdleChild")};
    std::vector<std::string> logs;
    for (int index = 1; index <= 4; ++index) {
        logs.push_back(logs_ + "/hs_err_pid" + std::to_string(index) + ".log");
        testsupport::writeFile(logs.back(), "");
        ASSERT_EQ(0, ::truncate(logs.back().c_str(), logSize));
        ASSERT_EQ(0, ::chown(logs.back().c_str(), 65534, 65534));
        arguments.push_back("open=" + logs.back());
    }
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    ConfigFile config(configuration("forceDump on\n"));
    bool ran = false;
    testsupport::runProgram(
        "/usr/bin/setpriv", arguments, {"LD_PRELOAD=" + library}, "/", [&](pid_t pid, const std::string&) {
            const std::string pidText = std::to_string(pid);
            ASSERT_NE(std::string::npos, testsupport::readFile("/proc/" + pidText + "/maps").find(library));
            if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + pidText + " >/dev/null 2>&1")
                    .exitCode != 0) {
                return;
            }
            ran = true;
            const std::string core = testsupport::readFile(scratch_.at("gcore." + pidText));
            const std::string input = scratch_.at("core-input");
            ASSERT_EQ(0, ::mkfifo(input.c_str(), 0600));
            util::FileDescriptor writer(::open(input.c_str(), O_RDWR | O_CLOEXEC));
            const std::vector<pid_t> runs =
                pidsIn(testsupport::runShell(environment() + program_ + " -p " + pidText + " -e IdleChild -s 11 < " +
                                             input + " > /dev/null 2>&1 & echo $!")
                           .output);
            ASSERT_EQ(1u, runs.size());
            // Grown once the estimate was made, before the core is read.
            ASSERT_TRUE(testsupport::eventually([&] { return contains(programLog(), "Reduced core file size"); }))
                << programLog();
            ASSERT_EQ(0, testsupport::runShell("head -c 64M /dev/urandom >> " + library).exitCode);
            for (const std::string& log : logs) ASSERT_EQ(0, ::truncate(log.c_str(), 3 * logSize));
            EXPECT_TRUE(feedWithin(writer.get(), core, std::chrono::seconds(90))) << programLog();
            writer = util::FileDescriptor(-1);
            EXPECT_TRUE(testsupport::eventually([&] { return ::kill(runs[0], 0) != 0; }, std::chrono::minutes(3)));
        });
    if (!ran) GTEST_SKIP() << "gcore could not take a core of the second user's process";
    const std::string dump = onlyDirectory(alerts_);
    ASSERT_FALSE(dump.empty()) << programLog();
    for (const std::string& log : logs) {
        EXPECT_EQ(logSize, sizeOf(dump + "/" + log.substr(log.rfind('/') + 1))) << log << programLog();
        EXPECT_TRUE(contains(programLog(), "Found crash relevant file " + log + " and copied")) << log;
    }
    // "-rwxr-xr-x user/group <size> <date> <time> <name>": the size the estimate saw.
    const std::string entry =
        testsupport::runShell("tar -tvzf " + dump + "/libs.tar.gz | grep 'grown/libplain_stripped.so$'").output;
    std::istringstream words(entry);
    std::string mode, owner;
    off_t archived = -1;
    words >> mode >> owner >> archived;
    EXPECT_EQ(librarySize, archived) << entry;
    // All the dump holds: its core (compressed), the libraries as the run's
    // estimate saw them, the four logs and text; never the 64 MiB added.
    const uint64_t used = std::stoull(testsupport::runShell("du -sb " + dump + " | cut -f1").output);
    EXPECT_LT(used, 4 * static_cast<uint64_t>(logSize) + (48ull << 20)) << used;
    // The compressed core was made beside the whole one within the reservation.
    expectPeakWithinReservation(dump);
}

// The processes of the program ("/proc/<pid>") acting as root (effective id
// 0) or not: the runs, or their children.
std::vector<std::string> processesOf(const std::string& program, bool asRoot) {
    std::vector<std::string> found;
    for (const std::string& name : entriesOf("/proc")) {
        const std::string proc = "/proc/" + name;
        char target[4096] = {};
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            ::readlink((proc + "/exe").c_str(), target, sizeof target - 1) <= 0 || program != target) {
            continue;
        }
        const std::string status = testsupport::readFile(proc + "/status");
        unsigned long real = 0, effective = 0;
        const size_t uid = status.find("\nUid:");
        if (uid != std::string::npos && std::sscanf(status.c_str() + uid, "\nUid: %lu %lu", &real, &effective) == 2 &&
            (effective == 0) == asRoot) {
            found.push_back(proc);
        }
    }
    return found;
}

// The runs of the program acting as root that wait in a FUSE file system, by
// their wait channel or their kernel stack.
std::vector<std::string> rootRunsWaitingInFuse(const std::string& program) {
    std::vector<std::string> waiting;
    for (const std::string& proc : processesOf(program, true)) {
        const std::string where = testsupport::readFile(proc + "/wchan") + " " + testsupport::readFile(proc + "/stack");
        if (contains(where, "fuse")) waiting.push_back(proc + ": " + where);
    }
    return waiting;
}

// The descriptors of the run's children (the program, not acting as root)
// that are neither pipes nor /dev/null nor path-only handles of the crashed
// process's files; and how many children were seen.
std::vector<std::string> childDescriptorsBeyondPipes(const std::string& program, size_t& children) {
    std::vector<std::string> found;
    for (const std::string& proc : processesOf(program, false)) {
        ++children;
        for (const std::string& fd : entriesOf(proc + "/fd")) {
            char held[4096] = {};
            if (::readlink((proc + "/fd/" + fd).c_str(), held, sizeof held - 1) <= 0) continue;
            const std::string info = testsupport::readFile(proc + "/fdinfo/" + fd);
            const size_t flags = info.find("flags:");
            const unsigned long bits =
                flags == std::string::npos ? 0 : std::strtoul(info.c_str() + flags + 6, nullptr, 8);
            const bool pathOnly = (bits & O_PATH) != 0;
            if (startsWith(held, "pipe:[") || std::string(held) == "/dev/null" || pathOnly) continue;
            found.push_back(proc + " fd " + fd + ": " + held);
        }
    }
    return found;
}

// A user's crash whose executable and a library it maps lie on an overlay the
// user mounted in a user and mount namespace of its own over its own FUSE file
// system (no privilege, no "allow_other" for others), as is its working
// directory (where the earlier pattern puts a core file), which then stops
// answering; the kernel's writer stops in the middle of the core, as one held
// by a page fault on that file system. No root process of the run waits in
// the user's daemon, and the writer is let go at once: nothing can take the
// core. The run's children meanwhile hold nothing but
// their pipes and path-only handles.
TEST_F(CoreModeTest, aCrashOnAnOverlayOverAStalledUserFileSystemHoldsNoRootAndLetsTheWriterGo) {
    struct stat device;
    if (::stat("/dev/fuse", &device) != 0 || !S_ISCHR(device.st_mode)) {
        GTEST_SKIP() << "no FUSE device here: no FUSE file system to stall";
    }
    if (!mounted_) GTEST_SKIP() << "no mount namespace of the test's own for a FUSE device node";
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (testsupport::runShell(nobody + "unshare -Urm true 2>/dev/null").exitCode != 0) {
        GTEST_SKIP() << "nobody cannot make its own user and mount namespaces here";
    }
    // The device may be root's alone (a container's /dev): a node of it that
    // every user may open, on a file system of the test's own that allows nodes.
    const std::string devices = scratch_.makeDirectory("devices", 0755);
    ASSERT_EQ(0, ::mount("tmpfs", devices.c_str(), "tmpfs", MS_NOSUID, "size=64k,mode=0755"));
    const std::string fuseDevice = devices + "/fuse";
    ASSERT_EQ(0, ::mknod(fuseDevice.c_str(), S_IFCHR | 0666, device.st_rdev));
    ASSERT_EQ(0, ::chmod(fuseDevice.c_str(), 0666));
    const std::string home = scratch_.makeDirectory("userns", 0755);
    ASSERT_EQ(0, testsupport::runShell("set -e; cd " + home + "; mkdir served fuse empty over; cp " +
                                       testsupport::helperPath("UnwindCrasher") + " served/stallcrasher; cp " +
                                       testsupport::helperPath("plain-libs") +
                                       "/libplain_stripped.so served/; chown -R 65534:65534 " + home + "; chmod 0711 " +
                                       scratch_.path())
                     .exitCode);
    // As the user, in its own namespaces: the server, the overlay, then the
    // program from the overlay. The server ends with the script's input (a
    // list started with "&" would read /dev/null).
    const std::string script = scratch_.write(
        "userns.sh", "exec 3<&0\ncd " + home + "\nFUSE_DEVICE=" + fuseDevice + " " +
                         testsupport::helperPath("FuseStallServer") + " fuse stalled " + home +
                         "/served/stallcrasher " + home +
                         "/served/libplain_stripped.so > server.out 2>&1 <&3 &\necho $! > server.pid\n"
                         "for i in $(seq 100); do grep -q . server.out && break; sleep 0.1; done\n"
                         "grep -q ready server.out || { echo \"nofuse $(cat server.out)\"; exit 0; }\n"
                         "mount -t overlay overlay -o lowerdir=fuse:empty over || { echo nooverlay; exit 0; }\n"
                         "cd over\nLD_PRELOAD=" +
                         home + "/over/libplain_stripped.so exec " + home + "/over/stallcrasher wait\n");
    ASSERT_EQ(0, ::chmod(script.c_str(), 0755));
    // The earlier pattern a core file in the working directory, which is on
    // the overlay too.
    testsupport::writeFile(root_ + "/.original_core_pattern", "core\n");
    // No rate floor: the read stops for want of input, not because the half
    // core came slowly on a busy machine (the floor's own tests show it).
    ConfigFile config(configuration("minCoreInputRate 0\n"));
    std::string skipped;
    bool released = false;
    std::vector<std::string> waiting;
    // The children meanwhile (the one stuck in the user's daemon above all)
    // hold their pipes and the path-only handles they were given, nothing else.
    std::vector<std::string> held;
    size_t children = 0;
    testsupport::runProgram(
        "/usr/bin/setpriv",
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "unshare", "-Urm", "/bin/sh", script}, {}, "/",
        [&](pid_t pid, const std::string& greeting) {
            if (greeting.find("ready") == std::string::npos) {
                skipped = "no FUSE file system and overlay of a user's own here: " + greeting;
                return;
            }
            ASSERT_NE(std::string::npos, testsupport::readFile("/proc/" + std::to_string(pid) + "/maps")
                                             .find(home + "/over/libplain_stripped.so"));
            const std::string pidText = std::to_string(pid);
            if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + pidText + " >/dev/null 2>&1")
                    .exitCode != 0) {
                skipped = "gcore could not take a core of the process on the overlay";
                return;
            }
            const std::string core = testsupport::readFile(scratch_.at("gcore." + pidText));
            ASSERT_GT(core.size(), 8192u);
            const pid_t server = std::stoi(testsupport::readFile(home + "/server.pid"));
            ASSERT_EQ(0, ::kill(server, SIGUSR1));
            ASSERT_TRUE(testsupport::eventually([&] { return ::access((home + "/stalled").c_str(), F_OK) == 0; }));
            // The kernel's writer: the run is the only reader of its pipe.
            const std::string input = scratch_.at("stalled-core");
            ASSERT_EQ(0, ::mkfifo(input.c_str(), 0600));
            util::FileDescriptor reader(::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            util::FileDescriptor writer(::open(input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_GE(writer.get(), 0);
            const std::vector<pid_t> runs =
                pidsIn(testsupport::runShell(environment() + program_ + " -p " + pidText + " -s 11 < " + input +
                                             " > /dev/null 2>&1 & echo $!")
                           .output);
            ASSERT_EQ(1u, runs.size());
            reader = util::FileDescriptor(-1);
            // Half the core, then nothing more: the writer is held, unless the
            // run lets it go first (a write then fails, and ends no test).
            const sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
            (void)feedWithin(writer.get(), core.substr(0, core.size() / 2), std::chrono::seconds(150));
            ::signal(SIGPIPE, previous);
            const auto fed = std::chrono::steady_clock::now();
            // Looked at every 100 ms: /proc is walked each time.
            auto lastLook = fed - std::chrono::seconds(1);
            auto lookForWaits = [&]() {
                if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(100)) return;
                lastLook = std::chrono::steady_clock::now();
                for (const std::string& found : rootRunsWaitingInFuse(program_)) waiting.push_back(found);
                for (const std::string& found : childDescriptorsBeyondPipes(program_, children)) held.push_back(found);
            };
            // Let go: its pipe has no reader any more.
            released = testsupport::eventually(
                [&] {
                    lookForWaits();
                    struct pollfd gone = {writer.get(), POLLOUT, 0};
                    return ::poll(&gone, 1, 0) == 1 && (gone.revents & POLLERR) != 0;
                },
                std::chrono::seconds(180));
            const auto heldFor = std::chrono::steady_clock::now() - fed;
            EXPECT_TRUE(released) << programLog();
            EXPECT_LT(heldFor, std::chrono::seconds(150));
            (void)testsupport::eventually(
                [&] {
                    lookForWaits();
                    return ::kill(runs[0], 0) != 0;
                },
                std::chrono::seconds(120));
            EXPECT_NE(0, ::kill(runs[0], 0)) << "the run did not end";
        });
    // The stalled children are let go once the server ended with its input.
    (void)testsupport::eventually([&] { return runningCopies(program_) == 0; }, std::chrono::minutes(2));
    (void)::umount2(devices.c_str(), MNT_DETACH);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_TRUE(released);
    EXPECT_TRUE(waiting.empty()) << waiting.front();
    EXPECT_GT(children, 0u);
    EXPECT_TRUE(held.empty()) << held.front();
    // The dump's size cannot be estimated from files on the stalled file
    // system, and the earlier core file is not made on it: nothing takes the
    // core, so nothing of it is read.
    EXPECT_TRUE(contains(programLog(), "Failed to estimate dump size, will not create dump")) << programLog();
    EXPECT_TRUE(contains(programLog(), "Failed to open '" + home + "/over/core' for writing")) << programLog();
    EXPECT_FALSE(contains(programLog(), "reading stopped")) << programLog();
}

// Sixteen set-id copies of a program, each of another subordinate uid of one
// user (as a user makes them in a namespace of its own and runs them on the
// host), crash at once, each run held while its core is read: they hold that
// user's slots only, and root's and a second user's crashes are dumped
// meanwhile.
TEST_F(CoreModeTest, setIdCopiesUnderOneUsersSubordinateUidsHoldThatUsersSlotsOnly) {
    if (!bindSubordinateUids("nobody:200000:65536\n")) GTEST_SKIP() << "no mount namespace to give /etc/subuid ranges";
    // Set-id bits count only on a file system mounted without nosuid.
    const std::string programs = scratch_.makeDirectory("setid", 0755);
    ASSERT_EQ(0, ::mount("tmpfs", programs.c_str(), "tmpfs", MS_NODEV, "size=64m,mode=0755"));
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    const int copies = 16;
    std::vector<std::string> lines;
    for (int index = 0; index < copies; ++index) {
        const std::string copy = programs + "/setid" + std::to_string(index);
        const std::string id = std::to_string(200000 + index);
        ASSERT_EQ(0, testsupport::runShell("cp " + testsupport::helperPath("UnwindCrasher") + " " + copy +
                                           " && chown " + id + ":" + id + " " + copy + " && chmod 6755 " + copy)
                         .exitCode);
        lines.push_back(copy + " wait");
    }
    ConfigFile config(configuration(""));
    const std::string hold = scratch_.at("hold");
    ASSERT_EQ(0, ::mkfifo(hold.c_str(), 0644));
    util::FileDescriptor holder(::open(hold.c_str(), O_RDWR | O_CLOEXEC));
    const std::vector<pid_t> crashed = startWaiting(lines, hold, 65534, scratch_.at("out"));
    ASSERT_EQ(static_cast<size_t>(copies), crashed.size());
    const std::string status = testsupport::readFile("/proc/" + std::to_string(crashed[4]) + "/status");
    if (!contains(status, "\nUid:\t65534\t200004\t200004\t200004\n")) {
        GTEST_SKIP() << "the set-id bit did not take effect here: " << status;
    }
    std::vector<std::pair<pid_t, std::string>> runs;
    for (int index = 0; index < copies; ++index) runs.emplace_back(crashed[index], "setid" + std::to_string(index));
    std::vector<util::FileDescriptor> inputs;
    ASSERT_EQ(runs.size(), startRunsOnHeldPipes(runs, "in", inputs).size());
    const std::string refusal = "Maximum instance count (3) reached, will not create dump";
    const std::string admitted = "Application 'setid";
    waitForDecisions(admitted, refusal, static_cast<size_t>(copies));
    EXPECT_EQ(3u, logLines(admitted)) << programLog();
    EXPECT_EQ(static_cast<size_t>(copies - 3), logLines(refusal)) << programLog();
    const HeldSlots held = heldSlots(slotFile());
    EXPECT_EQ(3u, held.machine);
    ASSERT_EQ(1u, held.persons.size()) << testsupport::readFile("/proc/locks");
    EXPECT_EQ(3u, held.persons.at(65534));
    // Root's and a second user's crashes meanwhile.
    for (const uid_t user : {0u, 1u}) {
        SCOPED_TRACE(user);
        bool taken = false;
        (void)asUser(user)({testsupport::helperPath("UnwindCrasher"), "wait"}, [&](pid_t pid) {
            std::string kept;
            taken = dumpCrash(pid, "11", kept);
            EXPECT_TRUE(!taken || !kept.empty()) << programLog();
        });
        if (!taken) ADD_FAILURE() << "gcore could not take a core";
    }
    inputs.clear();
    holder = util::FileDescriptor(-1);
    (void)testsupport::eventually([&] { return runningCopies(program_) == 0; }, std::chrono::minutes(2));
    EXPECT_EQ(0, runningCopies(program_));
    for (const pid_t pid : crashed) ::kill(pid, SIGKILL);
    (void)::umount2(programs.c_str(), MNT_DETACH);
}

// A container root made, with a range of its own in "/etc/subuid", is one
// person apart from root: its crash of "svc" and root's own crash of "svc"
// are both dumped, each keyed by its person, and the container's three
// stalled crashes refuse none of root's.
TEST_F(CoreModeTest, aRootMadeContainerWithItsOwnRangeIsAPersonApartFromRoot) {
    if (!bindSubordinateUids("root:300000:65536\n")) GTEST_SKIP() << "no mount namespace to give /etc/subuid ranges";
    const std::string svc = crasherCopies("svc", 1)[0];
    ConfigFile config(configuration(""));
    const std::string recently = "was created recently, will not create a new dump";
    std::string skipped = runInNamespaces(0, 0, 300000, 4, {svc, "wait"}, [&](const std::vector<pid_t>& pids) {
        ASSERT_EQ(4u, pids.size());
        std::string kept;
        ASSERT_TRUE(dumpCrash(pids[0], "11", kept)) << "gcore could not take a core";
        EXPECT_FALSE(kept.empty()) << programLog();
        // Three more of the container's crashes, of a group dumped just now,
        // pass their stalled cores on: meanwhile they hold none of its dump
        // slots, only slots for passing a core on.
        std::vector<std::pair<pid_t, std::string>> runs;
        for (size_t index = 1; index < pids.size(); ++index) runs.emplace_back(pids[index], "stalled");
        std::vector<util::FileDescriptor> inputs;
        ASSERT_EQ(runs.size(), startRunsOnHeldPipes(runs, "stalled", inputs).size());
        // Each holds its slot until its core stalls (a few seconds): looked
        // at until all three decided.
        size_t forwarding = 0;
        bool overHeld = false;
        (void)testsupport::eventually(
            [&] {
                HeldSlots held = heldSlots(slotFile());
                forwarding = std::max(forwarding, held.keyForwarding[300000]);
                // Runs passing their cores on hold none of the dump slots:
                // with all three at it, none is held.
                overHeld = overHeld || (held.keyForwarding[300000] == 3 && held.persons[300000] != 0);
                return logLines(recently) >= 3 && forwarding >= 1;
            },
            std::chrono::minutes(2));
        EXPECT_GE(forwarding, 1u) << programLog();
        EXPECT_LE(forwarding, 3u) << programLog();
        EXPECT_FALSE(overHeld) << programLog();
        bool taken = false;
        (void)asUser(0)({svc, "wait"}, [&](pid_t pid) {
            std::string rootKept;
            taken = dumpCrash(pid, "11", rootKept);
            EXPECT_TRUE(!taken || !rootKept.empty()) << programLog();
        });
        EXPECT_TRUE(taken) << "gcore could not take a core";
        inputs.clear();
        (void)testsupport::eventually([&] { return runningCopies(program_) == 0; }, std::chrono::minutes(2));
    });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    // The container's own crashes of "svc" after its first: none of root's.
    EXPECT_EQ(3u, logLines(recently)) << programLog();
    EXPECT_EQ(0u, logLines("Maximum instance count")) << programLog();
    const std::string recorded = testsupport::readFile(storage_);
    EXPECT_TRUE(contains(recorded, "\n300000-")) << recorded;
    EXPECT_TRUE(contains(recorded, "\n0-")) << recorded;
}

// A disabled tool reads its switch before anything of the crashed process:
// no file below "/proc/<pid>" is opened, examined or read as a link, and no
// child is started.
TEST_F(CoreModeTest, aDisabledToolLooksAtNothingOfTheProcess) {
    if (testsupport::runShell("strace -V >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "no strace";
    ConfigFile config(configuration("disableDump on\n"));
    const std::string trace = scratch_.at("trace");
    bool ran = false;
    (void)asUser(65534)({testsupport::helperPath("IdleChild")}, [&](pid_t pid) {
        ran = true;
        EXPECT_EQ(0, testsupport::runShell(environment() + UNDER_STRACE + "strace -f -o " + trace +
                                           " -e trace=%file,%process " + program_ + " -p " + std::to_string(pid) +
                                           " -s 11 < " + scratch_.write("core", "a core") + " > /dev/null 2>&1")
                         .exitCode);
        const std::string calls = testsupport::readFile(trace);
        ASSERT_TRUE(contains(calls, "execve(")) << calls;
        const std::string processDirectory = "/proc/" + std::to_string(pid);
        std::istringstream lines(calls);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(contains(line, processDirectory + "/") || contains(line, processDirectory + "\"")) << line;
            // The call's name follows the pid (a path may hold "clone" too).
            const std::string call = line.substr(line.find(' ') + 1);
            EXPECT_FALSE(startsWith(call, "clone") || startsWith(call, "fork(") || startsWith(call, "vfork(")) << line;
        }
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(1u, logLines("Dump tool disabled in configuration")) << programLog();
    // Nor is anything made: not the bases of the dumps and the reports.
    EXPECT_NE(0, ::access(alerts_.c_str(), F_OK));
    EXPECT_NE(0, ::access(reports_.c_str(), F_OK));
}

// A namespace root made that maps its uid 0 to the host's root and a
// service's uid to itself (a service's private users) is no container: the
// service's crash is charged to its own uid, never root's, so root's own
// crash is dumped with root's slots held by nobody else.
TEST_F(CoreModeTest, aNamespaceMappingRootToRootChargesTheServicesUid) {
    const std::string svc = crasherCopies("private", 1)[0];
    ConfigFile config(configuration(""));
    const std::string skipped = runInNamespaces(
        0, 0, 0, 1,
        {"identity=3153970", "/usr/bin/setpriv", "--reuid=3153970", "--regid=3153970", "--clear-groups", svc, "wait"},
        [&](const std::vector<pid_t>& pids) {
            ASSERT_EQ(1u, pids.size());
            std::string kept;
            ASSERT_TRUE(dumpCrash(pids[0], "11", kept)) << "gcore could not take a core";
            EXPECT_FALSE(kept.empty()) << programLog();
        });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    const std::string recorded = testsupport::readFile(storage_);
    EXPECT_TRUE(contains(recorded, "\n3153970-")) << recorded;
    EXPECT_FALSE(contains(recorded, "\n0-")) << recorded;
    // Root's crash of the same program is its own.
    bool taken = false;
    (void)asUser(0)({svc, "wait"}, [&](pid_t pid) {
        std::string kept;
        taken = dumpCrash(pid, "11", kept);
        EXPECT_TRUE(!taken || !kept.empty()) << programLog();
    });
    EXPECT_TRUE(taken) << "gcore could not take a core";
}

// A core that trickles in past the run's bound (a few seconds here) is cut
// there: the dump's summary names that bound's line, no other reason, and
// the same program's next crash, whole, is dumped (a slow core refuses no
// later crash).
TEST_F(CoreModeTest, aCoreCutAtTheRunsBoundSaysSoAndTheNextCrashIsDumped) {
    ConfigFile config(configuration("maxRunSeconds 4\n"));
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    bool taken = false;
    (void)asUser(65534)({testsupport::helperPath("UnwindCrasher"), "wait"}, [&](pid_t pid) {
        const std::string core = scratch_.at("gcore." + std::to_string(pid));
        if (testsupport::runShell("gcore -o " + scratch_.at("gcore") + " " + std::to_string(pid) + " >/dev/null 2>&1")
                .exitCode != 0) {
            return;
        }
        taken = true;
        const std::string bytes = testsupport::readFile(core);
        ASSERT_GT(bytes.size(), 4096u);
        const std::string input = scratch_.at("trickle");
        ASSERT_EQ(0, ::mkfifo(input.c_str(), 0600));
        util::FileDescriptor writer(::open(input.c_str(), O_RDWR | O_CLOEXEC));
        const std::vector<pid_t> runs =
            pidsIn(testsupport::runShell(environment() + program_ + " -p " + std::to_string(pid) +
                                         " -e UnwindCrasher -s 11 < " + input + " > /dev/null 2>&1 & echo $!")
                       .output);
        ASSERT_EQ(1u, runs.size());
        // The core's first page, then a byte now and then.
        ASSERT_TRUE(dumpproc::dumpproc_sendAll(writer.get(), bytes.data(), 4096));
        size_t sent = 4096;
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                if (sent < bytes.size() && ::write(writer.get(), bytes.data() + sent, 1) == 1) ++sent;
                return ::kill(runs[0], 0) != 0;
            },
            std::chrono::minutes(2)));
        const std::string cut = "Core input took longer than 4 seconds, reading stopped after";
        EXPECT_TRUE(contains(programLog(), cut)) << programLog();
        const std::string first = onlyDirectory(alerts_);
        ASSERT_FALSE(first.empty()) << programLog();
        const std::string summary = testsupport::readFile(first + "/summary.txt");
        EXPECT_TRUE(contains(summary, "coreFile: " + cut)) << summary;
        EXPECT_FALSE(contains(summary, "No space left")) << summary;
        EXPECT_EQ(0u, heldSlots(slotFile()).machine);
        // The next crash gets a dump directory stamped apart from the first.
        const time_t stamped = ::time(nullptr);
        ASSERT_TRUE(testsupport::eventually([&] { return ::time(nullptr) != stamped; }));
        // With the run's default bound: its unwinding takes a few seconds on a busy machine.
        ConfigFile unbounded(configuration(""));
        std::string kept;
        EXPECT_EQ(0, run("-p " + std::to_string(pid) + " -e UnwindCrasher -s 11", core));
        for (const std::string& name : keptDumps()) {
            if (contains(name, "_" + std::to_string(pid))) kept = name;
        }
        EXPECT_FALSE(kept.empty()) << programLog();
    });
    if (!taken) GTEST_SKIP() << "gcore could not take a core";
}

// Every refused crash still passes its core on, byte for byte, then writes
// its short crash report where a person owns it and records its group's time
// where the group was computed and the rate limit let it through: the
// person's slots held, the machine's ceiling held, a person nothing names,
// the group dumped recently, signal 3, "preventDump", no dump location. Where
// the earlier target takes nothing (a core file limited to 0 bytes), the
// refused run reads nothing at all.
TEST_F(CoreModeTest, everyRefusedCrashPassesItsCoreOnWhole) {
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    // Any bytes: a run passes on what it is given.
    std::string bytes(3 << 20, '\0');
    for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 2654435761u) >> 13);
    const std::string core = scratch_.write("core", bytes);
    bool ran = false;
    (void)asUser(65534)({testsupport::helperPath("IdleChild")}, [&](pid_t pid) {
        ran = true;
        std::string key;
        {
            ConfigFile config(configuration(""));
            key = "65534-" + groupKeyOf(pid);
        }
        const std::string crash = "-p " + std::to_string(pid) + " -e refused -s 11";
        const auto minuteAgo = [&] { return key + "=" + std::to_string(::time(nullptr) - 60) + "\n"; };
        const std::string noAlerts =
            "[general]\nlogDir " + logs_ + "\ncrashReportDir " + reports_ + "\n[vemordumpproc]\n";
        struct Case {
            const char* name;
            std::string configuration;
            std::string storage;
            int personSlots;
            int machineSlots;
            std::string arguments;
            const char* line;
            bool reported;
            bool recorded;
        };
        const Case cases[] = {
            {"the person's slots held", configuration(""), "", 3, 0, crash,
             "Maximum instance count (3) reached, will not create dump", true, false},
            {"the machine's ceiling held", configuration("maxTotalInstanceCount 2\n"), "", 0, 2, crash,
             "Maximum instance count of the machine (2) reached, will not create dump", true, false},
            {"a person nothing names", configuration(""), "", 0, 0, "-p 4194000 -e goner -s 11",
             "The crashed process is gone and no uid was passed for it, will not create dump", false, false},
            {"the group dumped a minute ago", configuration(""), "[lastrun]\n", 0, 0, crash,
             "was created recently, will not create a new dump", true, false},
            {"signal 3", configuration(""), "", 0, 0, "-p " + std::to_string(pid) + " -e refused -s 3",
             "Application 'refused'", true, true},
            {"preventDump", configuration("preventDump on\n"), "", 0, 0, crash,
             "A 'Prevent Dump' was set, will not create a dump", true, false},
            {"no dump location", noAlerts, "", 0, 0, crash, "No dump directory configured, will not create dump", true,
             true},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            testsupport::runShell("rm -rf " + logs_ + " " + storage_ + " " + reports_ + " && mkdir " + logs_);
            // The group's time is taken as its case starts: the cases before it take seconds on a busy machine.
            const std::string earlier = test.storage.empty() ? "" : minuteAgo();
            if (!earlier.empty()) testsupport::writeFile(storage_, test.storage + earlier);
            ConfigFile config(test.configuration);
            const std::vector<util::FileDescriptor> slots = holdSlots(65534, test.personSlots, test.machineSlots);
            EXPECT_EQ(0, run(test.arguments, core));
            EXPECT_EQ(sizeOf(core), forwardedSize(sizeOf(core))) << programLog();
            EXPECT_TRUE(bytes == testsupport::readFile(forwarded_));
            EXPECT_TRUE(contains(programLog(), test.line)) << programLog();
            EXPECT_TRUE(keptDumps().empty()) << programLog();
            const std::string report = testsupport::readFile(onlyDirectory(reports_) + "/summary.txt");
            EXPECT_EQ(test.reported, contains(report, "support alert time")) << report;
            if (!earlier.empty()) {
                EXPECT_TRUE(contains(report, "lastDumpTimeDiff: 6")) << report;
                // The earlier time stays.
                EXPECT_TRUE(contains(testsupport::readFile(storage_), earlier)) << testsupport::readFile(storage_);
            } else {
                EXPECT_EQ(test.recorded, contains(testsupport::readFile(storage_), key + "="))
                    << testsupport::readFile(storage_);
            }
        }
        // A core file limited to 0 bytes takes nothing.
        testsupport::writeFile(root_ + "/.original_core_pattern", "core\n");
        ASSERT_EQ(0, ::chmod((root_ + "/.original_core_pattern").c_str(), 0644));
        ConfigFile config(configuration(""));
        std::vector<util::FileDescriptor> slots;
        for (int slot = 0; slot < 3; ++slot) slots.push_back(holdSlot(65534, slot));
        const std::string position =
            testsupport::runShell("{ " + environment() + program_ + " " + crash +
                                  " -c 0 <&3; echo status $?; grep '^pos:' /proc/self/fdinfo/3; } 3< " + core)
                .output;
        EXPECT_TRUE(contains(position, "status 0")) << position;
        EXPECT_TRUE(contains(position, "pos:\t0")) << position;
        EXPECT_TRUE(contains(programLog(), "Original core file size limit is 0")) << programLog();
    });
    ASSERT_TRUE(ran);
}

// A storm of refused crashes of one person (its slots all held) whose cores
// never come: no more runs than the person's share wait to pass theirs on
// (each until the run's bound); every other run says the core is not passed
// on and ends at once. None starts a child of its own.
TEST_F(CoreModeTest, aStormOfRefusedCrashesKeepsAtMostTheCeilingOfRunsPassingCoresOn) {
    ConfigFile config(configuration("maxRunSeconds 5\n"));
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    std::vector<util::FileDescriptor> slots;
    for (int slot = 0; slot < 3; ++slot) slots.push_back(holdSlot(65534, slot));
    bool ran = false;
    (void)asUser(65534)({testsupport::helperPath("IdleChild")}, [&](pid_t pid) {
        ran = true;
        const std::string input = scratch_.at("never");
        ASSERT_EQ(0, ::mkfifo(input.c_str(), 0600));
        util::FileDescriptor held(::open(input.c_str(), O_RDWR | O_CLOEXEC));
        // A sanitized run costs ten times the CPU: a fifth of the storm, still
        // many times the ceiling, fits the test's time there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        const size_t crashes = 200;
#else
        const size_t crashes = 1000;
#endif
        ASSERT_EQ(0, testsupport::runShell("for i in $(seq " + std::to_string(crashes) + "); do (" + environment() +
                                           program_ + " -p " + std::to_string(pid) + " -e refused -s 11 < " + input +
                                           " > /dev/null 2>&1 &); done")
                         .exitCode);
        // Looked at while they run.
        size_t children = 0;
        size_t forwarding = 0;
        size_t lane = 0;
        int atOnce = 0;
        const std::string refused = "Maximum instance count (3) reached, will not create dump";
        EXPECT_TRUE(testsupport::eventually(
            [&] {
                (void)childDescriptorsBeyondPipes(program_, children);
                HeldSlots now = heldSlots(slotFile());
                forwarding = std::max(forwarding, now.keyForwarding[65534]);
                lane = std::max(lane, now.keyLane[65534]);
                const int running = runningCopies(program_);
                atOnce = std::max(atOnce, running);
                return logLines(refused) >= crashes && running == 0;
            },
            std::chrono::minutes(4)))
            << programLog();
        std::printf("refused runs at once at most: %d, passing a core on: %zu and %zu of the lane\n", atOnce,
                    forwarding, lane);
        EXPECT_EQ(0u, children);
        // One person's share of them, and half the lane.
        EXPECT_LE(forwarding, 3u);
        EXPECT_LE(lane, 16u);
        EXPECT_LE(atOnce, 82);
        EXPECT_EQ(crashes,
                  logLines("Starting next coredump app") +
                      logLines("Maximum count of runs passing a core on (48) reached, the core is not passed on") +
                      logLines("Maximum count of a person's runs passing a core on (19) reached, the core is not "
                               "passed on"))
            << programLog();
        // Nothing of the crash was looked at: no estimate, no image examined.
        EXPECT_FALSE(contains(programLog(), "Estimated core file size")) << programLog();
        EXPECT_FALSE(contains(programLog(), "Application 'refused'")) << programLog();
    });
    ASSERT_TRUE(ran);
}

// One person's sixteen refused crashes whose cores trickle in hold that
// person's share of the slots for passing a core on and its half of the lane,
// each for the few seconds its rate is judged over, no longer; meanwhile
// root's and another person's refused crashes (their slots held, signal 3)
// pass their cores on whole.
TEST_F(CoreModeTest, onePersonsTricklingCoresLeaveRootsAndAnotherPersonsRefusedCoresPassedOn) {
    ConfigFile config(configuration(""));
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    captureByFirstWord();
    std::string bytes(1 << 20, '\0');
    for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 2654435761u) >> 11);
    const std::string core = scratch_.write("core", bytes);
    // The person's, root's and person 1's dump slots, held as other runs hold them.
    std::vector<util::FileDescriptor> slots = holdSlots(65534, 3, 0);
    for (uid_t person : {0u, 1u}) {
        for (util::FileDescriptor& slot : holdSlots(person, 3, 0)) slots.push_back(std::move(slot));
    }
    bool ran = false;
    (void)asUser(65534)({testsupport::helperPath("IdleChild")}, [&](pid_t pid) {
        ran = true;
        std::vector<std::pair<pid_t, std::string>> crashes(16, {pid, "trickle"});
        std::vector<util::FileDescriptor> inputs;
        const std::vector<pid_t> runs = startRunsOnHeldPipes(crashes, "trickle", inputs);
        ASSERT_EQ(crashes.size(), runs.size());
        // A run that stopped reading leaves its pipe to fill: a full one must not stop the test.
        for (const util::FileDescriptor& input : inputs) ASSERT_EQ(0, ::fcntl(input.get(), F_SETFL, O_NONBLOCK));
        const std::string slow = "Core input slower than 1048576 bytes a second for 5 seconds, reading stopped after ";
        size_t share = 0;
        size_t lane = 0;
        // A byte now and then to each: none ever stalls.
        auto trickle = [&] {
            for (const util::FileDescriptor& input : inputs) (void)::write(input.get(), "x", 1);
            HeldSlots held = heldSlots(slotFile());
            share = std::max(share, held.keyForwarding[65534]);
            lane = std::max(lane, held.keyLane[65534]);
        };
        // The share first, then the lane; how many lane slots are held at once depends on how
        // fast the runs start (each leaves at its first window), so only its bound is checked.
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                trickle();
                return share == 3 && lane > 0;
            },
            std::chrono::minutes(2)))
            << programLog();
        struct Case {
            const char* name;
            std::string arguments;
            std::string forwardedAs;
        };
        std::vector<Case> cases = {
            {"another person's crash, its slots held", "-p 4194000 -e other -s 11 -kp 4194000,1 -a other", "other"},
        };
        (void)asUser(0)({testsupport::helperPath("IdleChild")}, [&](pid_t rootPid) {
            const std::string id = std::to_string(rootPid);
            cases.push_back(
                {"root's crash, its slots held", "-p " + id + " -e rooted -s 11 -kp " + id + ",0 -a root", "root"});
            for (const Case& test : cases) {
                SCOPED_TRACE(test.name);
                trickle();
                EXPECT_EQ(0, run(test.arguments, core));
                const std::string forwarded = forwarded_ + "." + test.forwardedAs;
                EXPECT_TRUE(testsupport::eventually([&] { return sizeOf(forwarded) == sizeOf(core); })) << programLog();
                EXPECT_TRUE(bytes == testsupport::readFile(forwarded));
                ::unlink(forwarded.c_str());
            }
            // Root's signal 3 with its slots free (the trickling runs decided already).
            slots.clear();
            trickle();
            EXPECT_EQ(0, run("-p " + id + " -e rooted -s 3 -kp " + id + ",0 -a quit", core));
            const std::string forwarded = forwarded_ + ".quit";
            EXPECT_TRUE(testsupport::eventually([&] { return sizeOf(forwarded) == sizeOf(core); })) << programLog();
            EXPECT_TRUE(bytes == testsupport::readFile(forwarded));
        });
        // Every trickling run ends by its rate, long before the forward bound.
        EXPECT_TRUE(testsupport::eventually(
            [&] {
                trickle();
                return logLines(slow) == crashes.size() && runningCopies(program_) == 0;
            },
            std::chrono::minutes(2)))
            << programLog();
        EXPECT_EQ(0u, logLines("Core input took longer than")) << programLog();
        // Every run was let in, within the share or the lane.
        EXPECT_EQ(0u, logLines("the core is not passed on")) << programLog();
        EXPECT_LE(lane, crashes.size() - 3);
        inputs.clear();
    });
    ASSERT_TRUE(ran);
}

// Fast cores are passed on whole however many come at once: eight of one
// person read together (its dump slots held, so each only passes its core
// on), two hundred of twenty persons at full speed with a bystander's first
// crash among them, and a thousand of one person started as fast as a shell
// can, no more of the program running at once than a storm of refusals may
// have.
TEST_F(CoreModeTest, burstsOfFastCoresArePassedOnWhole) {
    ConfigFile config(configuration(""));
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    captureByFirstWord();
    auto coreOf = [&](size_t size) {
        std::string bytes(size, '\0');
        for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 2654435761u) >> 11);
        return bytes;
    };
    const std::string bytes = coreOf(512 << 10);
    const std::string core = scratch_.write("core", bytes);
    // Every person's dump slots held: each crash (of a pid gone, its uid
    // passed as the kernel passes it) only passes its core on.
    std::vector<util::FileDescriptor> slots;
    for (uid_t person = 2000; person <= 2021; ++person) {
        for (util::FileDescriptor& slot : holdSlots(person, 3, 0)) slots.push_back(std::move(slot));
    }
    auto runLine = [&](size_t number, uid_t person, const std::string& input) {
        return "(" + environment() + program_ + " -p 4194000 -e burst -s 11 -kp " + std::to_string(number) + "," +
               std::to_string(person) + " -a " + std::to_string(number) + " < " + input + " > /dev/null 2>&1 &); ";
    };
    auto passedOnWhole = [&](size_t from, size_t count, const std::string& expected) {
        size_t whole = 0;
        for (size_t number = from; number < from + count; ++number) {
            const std::string forwarded = forwarded_ + "." + std::to_string(number);
            if (testsupport::readFile(forwarded) == expected) ++whole;
            ::unlink(forwarded.c_str());
        }
        return whole;
    };
    // A handler's file is there from before the run's last byte (each core
    // passes the pipe's buffer) until the handler ends.
    auto handlersDone = [&] {
        return testsupport::runShell("ls " + scratch_.path() + " | grep -q 'part$'").exitCode != 0;
    };
    auto settled = [&](size_t count) {
        return testsupport::eventually(
            [&] {
                return logLines("Maximum instance count (3) reached, will not create dump") >= count &&
                       runningCopies(program_) == 0 && handlersDone();
            },
            std::chrono::minutes(3));
    };
    {
        SCOPED_TRACE("eight of one person at once");
        std::vector<util::FileDescriptor> inputs;
        std::string runs;
        for (size_t number = 0; number < 8; ++number) {
            const std::string input = scratch_.at("burst" + std::to_string(number));
            ASSERT_EQ(0, ::mkfifo(input.c_str(), 0600));
            inputs.emplace_back(::open(input.c_str(), O_RDWR | O_CLOEXEC));
            runs += runLine(number, 2000, input);
        }
        ASSERT_EQ(0, testsupport::runShell(runs).exitCode);
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                HeldSlots held = heldSlots(slotFile());
                return held.keyForwarding[2000] + held.keyLane[2000] == 8;
            },
            std::chrono::minutes(1)))
            << programLog();
        for (const util::FileDescriptor& input : inputs) {
            ASSERT_TRUE(dumpproc::dumpproc_sendAll(input.get(), bytes.data(), bytes.size()));
        }
        inputs.clear();
        ASSERT_TRUE(settled(8)) << programLog();
        EXPECT_EQ(8u, passedOnWhole(0, 8, bytes)) << programLog();
    }
    {
        SCOPED_TRACE("two hundred of twenty persons, a bystander among them");
        std::string runs;
        for (size_t number = 0; number < 200; ++number) {
            runs += runLine(100 + number, static_cast<uid_t>(2001 + number % 20), core);
            if (number == 100) runs += runLine(99, 2021, core);
        }
        ASSERT_EQ(0, testsupport::runShell(runs).exitCode);
        ASSERT_TRUE(settled(8 + 201)) << programLog();
        EXPECT_EQ(200u, passedOnWhole(100, 200, bytes)) << programLog();
        EXPECT_EQ(1u, passedOnWhole(99, 1, bytes)) << programLog();
    }
    {
        SCOPED_TRACE("a thousand of one person");
        const std::string small = coreOf(96 << 10);
        const std::string smallCore = scratch_.write("small-core", small);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        const size_t crashes = 200;
#else
        const size_t crashes = 1000;
#endif
        ASSERT_EQ(0, testsupport::runShell(
                         "for i in $(seq 1000 " + std::to_string(999 + crashes) + "); do (" + environment() + program_ +
                         " -p 4194000 -e burst -s 11 -kp $i,2000 -a $i < " + smallCore + " > /dev/null 2>&1 &); done")
                         .exitCode);
        int atOnce = 0;
        EXPECT_TRUE(testsupport::eventually(
            [&] {
                const int running = runningCopies(program_);
                atOnce = std::max(atOnce, running);
                return logLines("Maximum instance count (3) reached, will not create dump") >= 209 + crashes &&
                       running == 0 && handlersDone();
            },
            std::chrono::minutes(4)))
            << programLog();
        const size_t whole = passedOnWhole(1000, crashes, small);
        std::printf("runs at once at most: %d, cores passed on whole: %zu of %zu\n", atOnce, whole, crashes);
        EXPECT_LE(atOnce, 82);
        EXPECT_GE(whole * 10, crashes * 9) << programLog();
    }
}

// One person's core that keeps coming fast and never ends (a sparse mapping
// streams zeros so) is passed on for the bound of a run that keeps nothing,
// not the dump's 300 s; another person's core passes meanwhile.
TEST_F(CoreModeTest, anEndlessFastCoreOnlyPassedOnEndsAtTheForwardBound) {
    ConfigFile config(configuration(""));
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    captureByFirstWord("endless");
    std::vector<util::FileDescriptor> slots = holdSlots(65534, 3, 0);
    for (util::FileDescriptor& slot : holdSlots(1, 3, 0)) slots.push_back(std::move(slot));
    const std::string input = scratch_.at("endless");
    ASSERT_EQ(0, ::mkfifo(input.c_str(), 0600));
    // Never closed for writing while the run reads: its end is only the bound.
    const util::FileDescriptor feed(::open(input.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(feed.get(), 0);
    // Room for what each round writes, whenever the run reads it.
    ASSERT_GE(::fcntl(feed.get(), F_SETPIPE_SZ, 1 << 20), 1 << 20);
    ASSERT_EQ(0, testsupport::runShell("(" + environment() + program_ +
                                       " -p 4194000 -e endless -s 11 -kp 4194000,65534 -a endless < " + input +
                                       " > /dev/null 2>&1 &)")
                     .exitCode);
    const std::string zeros(1 << 16, '\0');
    bool otherPassed = false;
    const std::string bound = "Core input took longer than 30 seconds, reading stopped after ";
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            // Several MiB a second, far above the floor.
            for (int chunk = 0; chunk < 8; ++chunk) (void)::write(feed.get(), zeros.data(), zeros.size());
            if (!otherPassed && logLines("Starting next coredump app") >= 1) {
                const std::string core = scratch_.write("core", std::string(1 << 20, 'o'));
                EXPECT_EQ(0, run("-p 4194000 -e other -s 11 -kp 4194000,1 -a other", core));
                EXPECT_TRUE(testsupport::eventually([&] { return sizeOf(forwarded_ + ".other") == 1 << 20; }))
                    << programLog();
                otherPassed = true;
            }
            // Paces the feed (about 10 MiB/s, ten times the floor) and the log's reading; the
            // wait itself is the deadline below.
            ::usleep(50000);
            return logLines(bound) == 1 && runningCopies(program_) == 0;
        },
        std::chrono::minutes(2)))
        << programLog();
    EXPECT_TRUE(otherPassed);
    EXPECT_EQ(0u, logLines("slower than")) << programLog();
}

// A crash whose process is gone before the run looks is charged to the
// person of the uid the kernel passed ("%u" of the earlier pattern, through
// "-kp"): with that person's slots held it is refused for them; without any
// uid passed it is refused saying so, never counted as a shared stand-in;
// nor is a uid whose place a name holding a ',' may have moved.
TEST_F(CoreModeTest, aCrashWhoseProcessIsGoneIsChargedToItsUidsPerson) {
    const bool ranges = bindSubordinateUids("nobody:200000:65536\n");
    ConfigFile config(configuration(""));
    const std::string capture = scratch_.at("capture.sh");
    testsupport::writeFile(root_ + "/.original_core_pattern", "|" + capture + " %p %e %u %s\n");
    ::chmod((root_ + "/.original_core_pattern").c_str(), 0644);
    std::vector<util::FileDescriptor> slots;
    for (int slot = 0; slot < 3; ++slot) slots.push_back(holdSlot(65534, slot));
    // A pid no process has.
    const std::string gone = "-p 4194000 -e goner -s 11";
    struct Case {
        const char* name;
        std::string arguments;
        const char* line;
    };
    std::vector<Case> cases = {
        {"its uid passed", gone + " -kp 4194000,goner,65534,11",
         "Maximum instance count (3) reached, will not create dump"},
        {"nothing passed", gone, "The crashed process is gone and no uid was passed for it, will not create dump"},
        // A name with a ',' would move root's uid into the place of the process's.
        {"a name holding a comma", "-p 4194000 -e x,0 -s 11 -kp 4194000,x,0,65534,11",
         "The crashed process is gone and no uid was passed for it, will not create dump"},
    };
    if (ranges) {
        cases.push_back({"a subordinate uid passed", gone + " -kp 4194000,goner,200004,11",
                         "Maximum instance count (3) reached, will not create dump"});
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const size_t before = logLines(test.line);
        EXPECT_EQ(0, run(test.arguments, scratch_.write("core", "a refused crash's core")));
        EXPECT_EQ(before + 1, logLines(test.line)) << programLog();
    }
}

// Every person gets its dump, at any uid (also past 2^28): the children's id
// is the first of the run's pool that no other run, no account and no range
// holds, said once when one was passed over.
TEST_F(CoreModeTest, everyPersonsChildrenGetAnIdOfThePool) {
    // The pool's first two ids are a range of another user's.
    if (!bindSubordinateUids("alice:2147483648:2\n")) GTEST_SKIP() << "no mount namespace to give /etc/subuid ranges";
    ConfigFile config(configuration(""));
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    for (const uid_t user : {65534u, 300000000u}) {
        SCOPED_TRACE(user);
        bool taken = false;
        std::string kept;
        (void)asUser(user)({testsupport::helperPath("UnwindCrasher"), "wait"},
                           [&](pid_t pid) { taken = dumpCrash(pid, "11", kept); });
        if (!taken) GTEST_SKIP() << "gcore could not take a core";
        EXPECT_FALSE(kept.empty()) << programLog();
        EXPECT_EQ(1u, logLines("The children's id 2147483648 of user " + std::to_string(user) +
                               " is held by an account or a subordinate range, they use 2147483650"))
            << programLog();
    }
    EXPECT_EQ(0u, logLines("No id without an account")) << programLog();
}

// A user who runs another user's set-id copy is charged for its crash: three
// such crashes, stalled, hold the runner's slots and none of the file
// owner's, whose own crash of the program is dumped meanwhile.
TEST_F(CoreModeTest, aSetIdCopyIsChargedToTheUserWhoRanIt) {
    // Set-id bits count only on a file system mounted without nosuid.
    const std::string programs = scratch_.makeDirectory("setid", 0755);
    ASSERT_EQ(0, ::mount("tmpfs", programs.c_str(), "tmpfs", MS_NODEV, "size=64m,mode=0755"));
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0711));
    const std::string copy = programs + "/svc";
    ASSERT_EQ(0, testsupport::runShell("cp " + testsupport::helperPath("UnwindCrasher") + " " + copy +
                                       " && chown 5000:5000 " + copy + " && chmod 6755 " + copy)
                     .exitCode);
    ConfigFile config(configuration(""));
    const std::string hold = scratch_.at("hold");
    ASSERT_EQ(0, ::mkfifo(hold.c_str(), 0644));
    util::FileDescriptor holder(::open(hold.c_str(), O_RDWR | O_CLOEXEC));
    const std::vector<pid_t> crashed =
        startWaiting({copy + " wait", copy + " wait", copy + " wait"}, hold, 6000, scratch_.at("out"));
    ASSERT_EQ(3u, crashed.size());
    const std::string status = testsupport::readFile("/proc/" + std::to_string(crashed[0]) + "/status");
    if (!contains(status, "\nUid:\t6000\t5000\t5000\t5000\n")) {
        for (const pid_t pid : crashed) ::kill(pid, SIGKILL);
        (void)::umount2(programs.c_str(), MNT_DETACH);
        GTEST_SKIP() << "the set-id bit did not take effect here: " << status;
    }
    std::vector<std::pair<pid_t, std::string>> runs;
    for (const pid_t pid : crashed) runs.emplace_back(pid, "svc");
    std::vector<util::FileDescriptor> inputs;
    ASSERT_EQ(runs.size(), startRunsOnHeldPipes(runs, "in", inputs).size());
    waitForDecisions("Application 'svc'", "Maximum instance count", 3);
    const HeldSlots held = heldSlots(slotFile());
    EXPECT_EQ(3u, held.persons.count(6000) != 0 ? held.persons.at(6000) : 0) << testsupport::readFile("/proc/locks");
    EXPECT_EQ(0u, held.persons.count(5000)) << testsupport::readFile("/proc/locks");
    bool taken = false;
    (void)asUser(5000)({copy, "wait"}, [&](pid_t pid) {
        std::string kept;
        taken = dumpCrash(pid, "11", kept);
        EXPECT_TRUE(!taken || !kept.empty()) << programLog();
    });
    EXPECT_TRUE(taken) << "gcore could not take a core";
    EXPECT_EQ(0u, logLines("Maximum instance count")) << programLog();
    inputs.clear();
    holder = util::FileDescriptor(-1);
    (void)testsupport::eventually([&] { return runningCopies(program_) == 0; }, std::chrono::minutes(2));
    for (const pid_t pid : crashed) ::kill(pid, SIGKILL);
    (void)::umount2(programs.c_str(), MNT_DETACH);
}

TEST_F(CoreModeTest, restartAs32BitOnlyForRootsUnwritableProgram) {
    ConfigFile config("[general]\nlogDir " + logs_ + "\n");
    // A 32-bit ELF input selects the 32-bit build below the installation root.
    std::string input = scratch_.write("input32", std::string("\x7f"
                                                              "ELF\x01",
                                                              5) +
                                                      std::string(100, '\0'));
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
