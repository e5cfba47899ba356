// Writing and removing a dump tree through descriptors, and the child that
// gives up root: real directories, links and processes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "DirectoryEntries.h"
#include "dumpproc/privilege/DroppedChild.h"
#include "dumpproc/tree/DumpTree.h"
#include "testsupport/ChildProcess.h"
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
    std::string output;
    ASSERT_TRUE(dumpproc_runDropped(
        user, 30, {},
        [](int out) {
            const std::string status = testsupport::readFile("/proc/self/status");
            return ::write(out, status.data(), status.size()) == static_cast<ssize_t>(status.size());
        },
        output));
    struct Line {
        const char* key;
        const char* value;
    };
    const Line expected[] = {
        {"Uid:", "2147483646\t65534\t2147483646\t65534"},
        {"Gid:", "2147483646\t65534\t2147483646\t65534"},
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

// A user's child, seen by that user and by /proc: the user may neither stop
// nor trace it, and it holds the descriptor it was given, its output pipe,
// standard output and error, and /dev/null as standard input, nothing else
// of its parent's.
TEST_F(DumpTreeTest, theUserCanNeitherStopNorTraceAChildThatHoldsOnlyWhatItWasGiven) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives up root";
    const std::string probe = testsupport::helperPath("DroppedChildProbe");
    const std::string held = scratch_.at("held-by-the-parent");
    bool seen = false;
    const testsupport::ChildResult result =
        testsupport::runProgram(probe, {probe, "run", "65534", held}, {}, "", [&](pid_t, const std::string& line) {
            std::istringstream words(line);
            int child = 0;
            int given = -1;
            int out = -1;
            words >> child >> given >> out;
            ASSERT_GT(child, 0) << line;
            seen = true;
            const std::string proc = "/proc/" + std::to_string(child);
            const std::string status = testsupport::readFile(proc + "/status");
            EXPECT_NE(std::string::npos, status.find("\nUid:\t2147483646\t65534\t2147483646\t65534\n")) << status;
            const std::string attempt = testsupport::runShell("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                                              probe + " signal " + std::to_string(child))
                                            .output;
            EXPECT_EQ("kill=" + std::to_string(EPERM) + " ptrace=" + std::to_string(EPERM) + "\n", attempt);
            const std::string state = testsupport::readFile(proc + "/stat");
            EXPECT_EQ(std::string::npos, state.find(") T ")) << state;
            std::set<int> descriptors;
            for (const std::string& name : dumpproc_test::entriesOf(proc + "/fd")) descriptors.insert(std::stoi(name));
            EXPECT_EQ((std::set<int>{0, 1, 2, given, out}), descriptors);
            char target[256] = {};
            EXPECT_GT(::readlink((proc + "/fd/0").c_str(), target, sizeof target - 1), 0);
            EXPECT_STREQ("/dev/null", target);
        });
    EXPECT_TRUE(seen);
    EXPECT_NE(std::string::npos, result.output.find("done 1")) << result.output;
}

}  // namespace
