// The live capture: a core made from a running three-thread child through the
// real ptrace and /proc, read back by gdb and eu-stack.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dumpproc/capture/CoreCapture.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace dumpproc {
namespace {

// Returns at the end of the stream or at a read error without telling which, and leaves the
// descriptor open for the caller to close.
std::string readAllFrom(int fd) {
    std::string data;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(got));
    return data;
}

// A failed ASSERT leaves just this helper, not the test that called it. The data must go out in a
// single write; a short one counts as a failure.
void writeFile(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(data.size()), ::write(fd, data.data(), data.size()));
    ::close(fd);
}

TEST(CoreCaptureTest, dumpSizeRule) {
    // The mapping is one page of 0x1000 bytes, so a row expects all of it or nothing. Unreadable
    // memory and the shared mapping that cannot be written give 0; the writable shared one is kept
    // whole.
    struct Case {
        const char* permissions;
        const char* path;
        uint64_t expected;
    } cases[] = {
        {"---p", "", 0},      {"r--p", "/usr/lib/libc.so", 0x1000}, {"r--s", "/dev/shm/x", 0},
        {"rw-s", "", 0x1000}, {"rw-p", "[heap]", 0x1000},           {"r-xp", "[vdso]", 0x1000},
    };
    for (const Case& c : cases) {
        CaptureMapping mapping;
        mapping.start = 0x1000;
        mapping.end = 0x2000;
        std::memcpy(mapping.permissions, c.permissions, 4);
        mapping.path = c.path;
        EXPECT_EQ(c.expected, dumpproc_captureDumpSize(mapping)) << c.permissions << " " << c.path;
    }
}

// The pid is 1073741808, far above the largest pid Linux hands out, so no process can have it.
TEST(CoreCaptureTest, missingProcessGivesNoPipe) { EXPECT_EQ(-1, dumpproc_startCoreProducer(0x3ffffff0, 0)); }

TEST(CoreCaptureTest, threeThreadChildReadByGdbAndEuStack) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string helper = testsupport::helperPath("LiveTarget");
    std::string core = scratch.at("live.core");
    std::string gdbOutput;
    std::string stackOutput;
    std::string headerOutput;
    // Starts as false so that an ASSERT that ends the callback early still fails the test after
    // the run.
    bool runsAfter = false;
    testsupport::ChildResult result =
        testsupport::runProgram(helper, {helper, "wait"}, {}, "", [&](pid_t pid, const std::string& output) {
            // The helper prints the thread id after its first space; that thread is passed on as
            // the one to come first.
            int tid = std::stoi(output.substr(output.find(' ') + 1));
            int fd = dumpproc_startCoreProducer(pid, tid);
            ASSERT_GE(fd, 0);
            std::string image = readAllFrom(fd);
            ::close(fd);
            writeFile(core, image);
            // Header and notes as the capture lays them out.
            Elf64_Ehdr header;
            ASSERT_GE(image.size(), sizeof header);
            std::memcpy(&header, image.data(), sizeof header);
            EXPECT_EQ(ET_CORE, header.e_type);
            Elf64_Phdr note;
            std::memcpy(&note, image.data() + 64, sizeof note);
            EXPECT_EQ(static_cast<unsigned>(PT_NOTE), note.p_type);
            // The program headers follow the 64-byte file header at 56 bytes each, and the notes
            // come right after them: with 10 headers they start at 624.
            EXPECT_EQ(64u + 56u * header.e_phnum, note.p_offset);
            EXPECT_EQ(0u, header.e_shoff);
            uint32_t auxvSize;
            // Each thread note takes 20 bytes of header and padded name plus 336 of status, so
            // three end at 1068. The next note's data size lies 4 bytes into its header, at 1072.
            std::memcpy(&auxvSize, image.data() + note.p_offset + 3 * 356 + 4, 4);
            // With 320 bytes of auxiliary vector the sum is 1068 + 20 + 320 + 20 + 136 = 1564.
            EXPECT_EQ(3u * 356u + 20u + auxvSize + 20u + 136u, note.p_filesz);
            Elf64_Phdr first;
            // The second program header describes the first memory segment, whose data begins
            // directly where the notes end, without padding.
            std::memcpy(&first, image.data() + 64 + 56, sizeof first);
            EXPECT_EQ(note.p_offset + note.p_filesz, first.p_offset);
            int32_t firstTid;
            // The thread id lies 32 bytes into the status, after the 20 bytes of note header and
            // name.
            std::memcpy(&firstTid, image.data() + note.p_offset + 20 + 32, 4);
            EXPECT_EQ(tid, firstTid);
            // The threads were detached: the child answers to a signal-free probe.
            runsAfter =
                testsupport::runShell("grep -q 'TracerPid:\t0' /proc/" + std::to_string(pid) + "/status").exitCode == 0;
            // Printing the memory at pattern checks the captured contents, which a backtrace alone
            // would not prove.
            gdbOutput = testsupport::runShell(
                            "gdb -batch -nx -ex bt -ex 'x/4gx &pattern' -ex "
                            "'thread apply all bt' " +
                            helper + " " + core + " 2>&1")
                            .output;
            stackOutput = testsupport::runShell("eu-stack --core " + core + " -e " + helper + " 2>&1").output;
        });
    EXPECT_EQ(0, result.exitCode);
    EXPECT_TRUE(runsAfter);
    EXPECT_NE(std::string::npos, gdbOutput.find("0x1122334455667788\t0x99aabbccddeeff00")) << gdbOutput;
    // gdb starts in the first note's thread: the waiting one.
    size_t allThreads = gdbOutput.find("\nThread ");
    ASSERT_NE(std::string::npos, allThreads) << gdbOutput;
    // A missing wait_here gives npos, the largest value, so the comparison fails in that case too.
    EXPECT_LT(gdbOutput.find("wait_here"), allThreads) << gdbOutput;
    EXPECT_NE(std::string::npos, stackOutput.find("wait_here")) << stackOutput;
    EXPECT_NE(std::string::npos, stackOutput.find("TID")) << stackOutput;
}

}  // namespace
}  // namespace dumpproc
