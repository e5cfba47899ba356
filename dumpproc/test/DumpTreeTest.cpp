// Writing and removing a dump tree through descriptors, and the child that
// gives up root: real directories, links and processes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "DirectoryEntries.h"
#include "TestConfigFile.h"
#include "dumpproc/base/DumpTree.h"
#include "dumpproc/privilege/DroppedChild.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Eventually.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FileDescriptor.h"

namespace {

using namespace dumpproc;

class DumpTreeTest : public ::testing::Test {
protected:
    testsupport::ScratchDirectory scratch_{"kestrova-dump-tree"};
    std::string outside_ = scratch_.makeDirectory("outside", 0700);
    std::string dump_ = scratch_.makeDirectory("dump", 0700);
    util::FileDescriptor dumpFd_{::open(dump_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};

    std::string listing(const std::string& directory) const {
        return testsupport::runShell("find " + directory + " -printf '%p %y %l\\n' | sort").output;
    }
};

TEST_F(DumpTreeTest, linksInTheTreeAreNeverFollowed) {
    testsupport::writeFile(outside_ + "/keep", "kept");
    ASSERT_EQ(0, ::symlink(outside_.c_str(), (dump_ + "/absolute").c_str()));
    ASSERT_EQ(0, ::symlink("../outside", (dump_ + "/relative").c_str()));
    ASSERT_EQ(0, ::mkdir((dump_ + "/real").c_str(), 0700));
    ASSERT_EQ(0, ::symlink("../relative", (dump_ + "/real/through").c_str()));
    const std::string before = listing(outside_);
    const char* refused[] = {"absolute", "relative/new", "real/through/new", "../outside", "real/../../outside"};
    for (const char* path : refused) {
        EXPECT_EQ(-1, dumpproc_makeDirectoryBeneath(dumpFd_.get(), path, 0700)) << path;
        EXPECT_EQ(-1, dumpproc_openDirectoryBeneath(dumpFd_.get(), path)) << path;
    }
    const util::FileDescriptor made(dumpproc_makeDirectoryBeneath(dumpFd_.get(), "real/a/b", 0700));
    EXPECT_GE(made.get(), 0);
    EXPECT_EQ(0, testsupport::runShell("test -d " + dump_ + "/real/a/b").exitCode);
    EXPECT_EQ(before, listing(outside_));

    // Removal takes the links and leaves their targets.
    EXPECT_TRUE(dumpproc_removeTreeAt(dumpFd_.get(), "real"));
    EXPECT_TRUE(dumpproc_removeTreeAt(dumpFd_.get(), "absolute"));
    EXPECT_TRUE(dumpproc_removeTreeAt(dumpFd_.get(), "missing"));
    EXPECT_FALSE(dumpproc_removeTreeAt(dumpFd_.get(), ".."));
    EXPECT_EQ(before, listing(outside_));
    EXPECT_EQ(0, testsupport::runShell("test -L " + dump_ + "/relative").exitCode);
    const util::FileDescriptor scratchFd(::open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(dumpproc_removeTreeAt(scratchFd.get(), "dump"));
    EXPECT_EQ("kept", testsupport::readFile(outside_ + "/keep"));
}

TEST_F(DumpTreeTest, theChildRunsAsTheUserWithoutPrivileges) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives up root";
    FileSystemIdentity user;
    user.uid = 65534;
    user.gid = 65534;
    user.groups = {65533};
    // A crash of user: its children's id is the base above user's.
    dumpproc_setProcessFileIdentity(&user);
    std::string output;
    ASSERT_TRUE(dumpproc_runDropped(
        user, 30, {},
        [](int out) {
            const std::string status = testsupport::readFile("/proc/self/status");
            return ::write(out, status.data(), status.size()) == static_cast<ssize_t>(status.size());
        },
        output));
    dumpproc_setProcessFileIdentity(nullptr);
    struct Line {
        const char* key;
        const char* value;
    };
    const Line expected[] = {
        {"Uid:", "2147549182\t65534\t2147549182\t65534"},
        {"Gid:", "2147549182\t65534\t2147549182\t65534"},
        {"Groups:", "65533"},
        {"CapEff:", "0000000000000000"},
        {"CapPrm:", "0000000000000000"},
        {"CapBnd:", "0000000000000000"},
        {"NoNewPrivs:", "1"},
    };
    for (const Line& line : expected) {
        const size_t at = output.find(std::string("\n") + line.key);
        ASSERT_NE(std::string::npos, at) << line.key;
        const size_t start = output.find_first_not_of(" \t", at + 1 + std::strlen(line.key));
        const std::string value = output.substr(start, output.find('\n', start) - start);
        EXPECT_EQ(line.value, value.substr(0, value.find_last_not_of(' ') + 1)) << line.key;
    }
    // A root process's files are worked on as nobody.
    FileSystemIdentity root;
    root.uid = 0;
    root.gid = 0;
    EXPECT_EQ(65534u, dumpproc_droppedIdentity(root).uid);
    EXPECT_EQ(65534u, dumpproc_droppedIdentity(root).gid);
}

TEST_F(DumpTreeTest, aChildThatFailsOrHangsIsNotWaitedForBeyondItsDeadline) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives up root";
    FileSystemIdentity user;
    user.uid = 65534;
    user.gid = 65534;
    std::string output;
    EXPECT_FALSE(dumpproc_runDropped(
        user, 30, {}, [](int) -> bool { throw std::runtime_error("failed"); }, output));
    EXPECT_FALSE(dumpproc_runDropped(
        user, 30, {}, [](int) { return false; }, output));
    // Stopped (here by itself: its user may not): killed at the deadline.
    EXPECT_FALSE(dumpproc_runDropped(
        user, 1, {},
        [](int) {
            ::raise(SIGSTOP);
            return true;
        },
        output));
    // Root itself is never dropped to.
    FileSystemIdentity root;
    root.uid = 0;
    root.gid = 0;
    EXPECT_FALSE(dumpproc_runDropped(
        root, 30, {}, [](int) { return true; }, output));
}

// Children of two users' crashes, seen by those users, by each other and by
// /proc: neither user nor the other user's child may stop or trace a child;
// it holds the descriptor it was given, its output and log pipes, and
// /dev/null as standard input, output and error, none of the program's log,
// and its log line reaches that log through its parent.
TEST_F(DumpTreeTest, noUserAndNoOtherUsersChildCanStopOrTraceAChildThatHoldsOnlyWhatItWasGiven) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives up root";
    const std::string probe = testsupport::helperPath("DroppedChildProbe");
    const std::string logs = scratch_.makeDirectory("logs", 0755);
    const std::string log = logs + "/vemordumpproc.log";
    auto attempt = [&](uid_t as, int target) {
        const std::string id = std::to_string(as);
        return testsupport::runShell("setpriv --reuid=" + id + " --regid=" + id + " --clear-groups " + probe +
                                     " signal " + std::to_string(target))
            .output;
    };
    const std::string refused = "kill=" + std::to_string(EPERM) + " ptrace=" + std::to_string(EPERM) + "\n";
    struct Seen {
        int child = 0;
        int given = -1;
        int out = -1;
    };
    auto seenIn = [](const std::string& line) {
        Seen seen;
        std::istringstream words(line);
        words >> seen.child >> seen.given >> seen.out;
        return seen;
    };
    int children = 0;
    const testsupport::ChildResult first = testsupport::runProgram(
        probe, {probe, "run", "65534", scratch_.at("held-by-the-parent"), logs}, {dumpproc_test::configBaseEntry()}, "",
        [&](pid_t, const std::string& line) {
            const Seen one = seenIn(line);
            ASSERT_GT(one.child, 0) << line;
            ++children;
            const std::string proc = "/proc/" + std::to_string(one.child);
            const std::string status = testsupport::readFile(proc + "/status");
            EXPECT_NE(std::string::npos, status.find("\nUid:\t2147549182\t65534\t2147549182\t65534\n")) << status;
            EXPECT_EQ(refused, attempt(65534, one.child));
            std::set<int> descriptors;
            for (const std::string& name : dumpproc_test::entriesOf(proc + "/fd")) {
                const int fd = std::stoi(name);
                descriptors.insert(fd);
                char target[256] = {};
                EXPECT_GT(::readlink((proc + "/fd/" + name).c_str(), target, sizeof target - 1), 0);
                EXPECT_NE(log, std::string(target)) << fd;
                if (fd > 2 && fd != one.given && fd != one.out) {
                    EXPECT_EQ(0, std::strncmp(target, "pipe:", 5)) << fd;
                }
            }
            EXPECT_EQ(6u, descriptors.size());
            EXPECT_EQ(1u, descriptors.count(one.given));
            EXPECT_EQ(1u, descriptors.count(one.out));
            for (const char* standard : {"/fd/0", "/fd/1", "/fd/2"}) {
                char input[256] = {};
                EXPECT_GT(::readlink((proc + standard).c_str(), input, sizeof input - 1), 0);
                EXPECT_STREQ("/dev/null", input) << standard;
            }
            // A second user's crash at the same time: each child is safe from
            // the other's ids.
            testsupport::runProgram(probe, {probe, "run", "1", scratch_.at("held-by-the-second"), logs},
                                    {dumpproc_test::configBaseEntry()}, "", [&](pid_t, const std::string& second) {
                                        const Seen other = seenIn(second);
                                        ASSERT_GT(other.child, 0) << second;
                                        ++children;
                                        EXPECT_EQ(refused, attempt(2147483649u, one.child));
                                        EXPECT_EQ(refused, attempt(2147549182u, other.child));
                                        EXPECT_EQ(refused, attempt(1, other.child));
                                    });
            const std::string state = testsupport::readFile(proc + "/stat");
            EXPECT_EQ(std::string::npos, state.find(") T ")) << state;
        });
    EXPECT_EQ(2, children);
    EXPECT_NE(std::string::npos, first.output.find("done 1")) << first.output;
    // The child's line, written by its parent under the parent's own pid.
    const std::string lines = testsupport::readFile(log);
    const size_t probeLine = lines.find("probe ");
    const size_t childLine = lines.find("child ");
    ASSERT_NE(std::string::npos, probeLine) << lines;
    ASSERT_NE(std::string::npos, childLine) << lines;
    const std::string parentPid = lines.substr(probeLine + 6, lines.find('\n', probeLine) - probeLine - 6);
    EXPECT_NE(std::string::npos, lines.find("[" + std::string(5 - std::min<size_t>(5, parentPid.size()), ' ') +
                                            parentPid + "] info    [general   ] child "))
        << lines;
}

// The status line of the run's child: its real, effective, saved and file
// system uid.
std::string childUids(const std::string& output) {
    const size_t at = output.find("uids ");
    return at == std::string::npos ? std::string() : output.substr(at + 5, output.find('\n', at) - at - 5);
}

// An account or a subordinate range of "/etc/subuid" or "/etc/subgid" that
// holds the id a person's children would get: the children take the next id
// of the person's sequence (one stride of the ids above the base further),
// said once, whether the range's owner is a name or a uid; one that stops
// just below the id is no clash. A sequence held throughout runs no child.
TEST_F(DumpTreeTest, aChildIdHeldByAnAccountOrARangeGivesWayToTheNextOfThePersonsSequence) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives up root";
    const std::string probe = testsupport::helperPath("DroppedChildProbe");
    const std::string logs = scratch_.makeDirectory("logs", 0755);
    // The children of user 1 get 2^31 + 1, then 2^31 + 1 + (2^31 - 1) / 8 * k.
    const uint64_t stride = ((1ull << 32) - 1 - (1ull << 31)) / 8;
    const std::string next = std::to_string((1ull << 31) + 1 + stride);
    const std::string first = std::to_string((1ull << 31) + 1);
    const std::string moved = "The children's id 2147483649 of user 1 is held by an account or a subordinate range";
    struct Case {
        const char* name;
        std::string settings;
        std::string subuid;
        std::string subgid;
        // The child's real id; "" for no child.
        std::string real;
    };
    std::string everyStride;
    for (int step = 0; step < 8; ++step) {
        everyStride += "u" + std::to_string(step) + ":" + std::to_string((1ull << 31) + 1 + stride * step) + ":1\n";
    }
    const Case cases[] = {
        {"none", "", "", "", first},
        // The children of user 1 would get 65534, nobody's account.
        {"an account", "[vemordumpproc]\nchildUserIdBase 65533\n", "", "",
         std::to_string(65534 + ((1ull << 32) - 1 - 65533) / 8)},
        {"a name's uid range", "", "alice:100000:65536\nbob:2147483600:100\n", "", next},
        {"a uid's gid range", "", "", "1000:2147483649:1\n", next},
        {"ranges just below and above", "", "carol:2147418113:65536\ndave:2147483650:5\n", "", first},
        {"a damaged line before", "", "x:y:z\n#note\n\n2000 : 2147483640 : 20 \r\n", "", next},
        {"every id of the sequence", "", everyStride, "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string settings = scratch_.write("settings.conf", test.settings);
        const std::string subuid = scratch_.write("subuid", test.subuid);
        const std::string subgid = scratch_.write("subgid", test.subgid);
        ::unlink((logs + "/vemordumpproc.log").c_str());
        const testsupport::ChildResult result =
            testsupport::runProgram(probe, {probe, "run", "1", scratch_.at("held"), logs, subuid, subgid},
                                    {"ZELUM_PA_CONFIG_PATH=" + settings, dumpproc_test::configBaseEntry()}, "");
        const std::string log = testsupport::readFile(logs + "/vemordumpproc.log");
        if (test.real.empty()) {
            EXPECT_NE(std::string::npos, result.output.find("done 0")) << result.output;
            EXPECT_NE(std::string::npos, log.find("No id without an account for the children of user 1, nothing done"))
                << log;
            continue;
        }
        EXPECT_NE(std::string::npos, result.output.find("done 1")) << result.output;
        EXPECT_EQ(test.real + " 1 " + test.real + " 1", childUids(result.output)) << result.output;
        const bool movedOn = test.real != first;
        // Said once, however many children the run starts.
        size_t lines = 0;
        for (size_t at = log.find("The children's id "); at != std::string::npos;
             at = log.find("The children's id ", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(movedOn ? 1u : 0u, lines) << log;
        if (movedOn && test.settings.empty()) {
            EXPECT_NE(std::string::npos, log.find(moved)) << log;
        }
    }
}

// A child that would wait longer than its run may live is stopped at the
// run's deadline (its own is two minutes), and the run is noted to have
// ended at a deadline: no later child starts.
TEST_F(DumpTreeTest, aChildIsStoppedAtTheRunsDeadline) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives up root";
    const std::string probe = testsupport::helperPath("DroppedChildProbe");
    const std::string logs = scratch_.makeDirectory("logs", 0755);
    bool started = false;
    // The child waits for its input, which the test holds open throughout.
    const testsupport::ChildResult result = testsupport::runProgram(
        probe, {probe, "run", "65534", scratch_.at("held"), logs}, {"RUN_SECONDS=2", dumpproc_test::configBaseEntry()},
        "", [&](pid_t, const std::string&) {
            started = true;
            EXPECT_TRUE(testsupport::eventually(
                [&] {
                    return testsupport::readFile(logs + "/vemordumpproc.log").find("ran past its 2 seconds") !=
                           std::string::npos;
                },
                std::chrono::minutes(1)));
        });
    EXPECT_TRUE(started);
    EXPECT_NE(std::string::npos, result.output.find("done 0")) << result.output;
    const std::string log = testsupport::readFile(logs + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("The run's 2 seconds passed, no child started")) << log;
}

}  // namespace
