// Core writing and forwarding: the own copy, the earlier core handler (a real
// script) and the earlier core file (created for a real child running as
// nobody), the reduction read back by readelf, and the pattern helpers.
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dumpproc/capture/CoreWriter.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace dumpproc {
namespace {

// A file that cannot be opened reads as empty. The waiting loops below rely on this, as they poll
// a file the handler may not have created yet.
std::string readFile(const std::string& path) {
    std::string data;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return data;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return data;
}

// The old file is unlinked first, so a new one is created with the wanted mode instead of an old
// one being reused. The fchmod at the end is needed because the umask trims the mode given to
// open, and 0666 would otherwise lose its write bits for others.
void writeModeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(data.size()), ::write(fd, data.data(), data.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

// A core in the kernel's layout: a note, then loadable segments packed after
// the page-rounded notes. Segments are (memory size, file size, fill byte).
struct Segment {
    // The size in memory may exceed the size in the file, as p_memsz may exceed p_filesz.
    uint64_t memorySize;
    uint64_t fileSize;
    char fill;
};

// When offsets is given, it receives the file position of each loadable segment. Entry 0 belongs
// to program header 1, because header 0 is the note.
std::string kernelCore(const std::vector<Segment>& segments, std::vector<uint64_t>* offsets = nullptr) {
    // One more than the segments, for the note header that comes first.
    const uint64_t count = segments.size() + 1;
    std::string notes(512, 'n');
    // Zeroed, so the section header fields stay 0; a later test sets one of them to leave the
    // kernel's layout.
    Elf64_Ehdr header = {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_CORE;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = 64;
    header.e_ehsize = 64;
    header.e_phentsize = 56;
    header.e_phnum = static_cast<Elf64_Half>(count);
    std::string image(reinterpret_cast<const char*>(&header), sizeof header);
    Elf64_Phdr note = {};
    note.p_type = PT_NOTE;
    note.p_offset = 64 + 56 * count;
    note.p_filesz = notes.size();
    image.append(reinterpret_cast<const char*>(&note), sizeof note);
    // Rounds up to the next page. With two segments the notes start at 64 + 56 * 3 = 232 and end
    // at 744, so the first segment starts at 4096.
    uint64_t offset = (note.p_offset + notes.size() + 4095) & ~uint64_t(4095);
    uint64_t address = 0x400000;
    for (const Segment& segment : segments) {
        Elf64_Phdr load = {};
        load.p_type = PT_LOAD;
        load.p_flags = PF_R | PF_W;
        load.p_offset = offset;
        load.p_vaddr = address;
        load.p_filesz = segment.fileSize;
        load.p_memsz = segment.memorySize;
        load.p_align = 4096;
        image.append(reinterpret_cast<const char*>(&load), sizeof load);
        if (offsets != nullptr) offsets->push_back(offset);
        // Segments follow each other in the file without a gap, while their addresses below keep 1
        // MiB between them.
        offset += segment.fileSize;
        address += segment.memorySize + 0x100000;
    }
    image += notes;
    // Must round the same way as the first offset above, or the data would not lie where the
    // program headers say.
    image.resize((image.size() + 4095) & ~size_t(4095), '\0');
    for (const Segment& segment : segments) {
        std::string data(segment.fileSize, '\0');
        // Data at the start and the end of each page run, zeros between.
        for (uint64_t at = 0; at < segment.fileSize; at += 0x10000) data[at] = segment.fill;
        // An empty segment has no last byte to set, and back() on an empty string is undefined.
        if (!data.empty()) data.back() = segment.fill;
        image += data;
    }
    return image;
}

// Index 0 is the note and the loadable segments start at 1. Copying the bytes out avoids any
// demand on the alignment of the string's data.
Elf64_Phdr programHeader(const std::string& image, int index) {
    Elf64_Phdr header;
    std::memcpy(&header, image.data() + 64 + 56 * index, sizeof header);
    return header;
}

class CoreWriterTest : public ::testing::Test {
protected:
    // Below /tmp wherever the checkout lies: earlier patterns name scripts here,
    // and a pattern holds at most 127 bytes, as the kernel's does.
    testsupport::ScratchDirectory scratch_{testsupport::SHORT_PARENT, "kestrova-dumpproc", 0700};
    // Members are initialised in the order they are declared, so scratch_ has to stay above the
    // paths built from it.
    std::string patternFile_ = scratch_.at("original_core_pattern");
    std::string input_ = scratch_.at("input.core");
    std::string dumpDirectory_ = scratch_.at("dump");

    void SetUp() override { ::mkdir(dumpDirectory_.c_str(), 0700); }

    // run() passes the process name as "..proc"; the leading dots do not appear in the file name.
    std::string ownCopy(int pid = ::getpid()) const {
        return dumpDirectory_ + "/proc_" + std::to_string(pid) + ".core";
    }

    // Sends one core through the writer and returns its result. A limit of -1 means no limit on
    // the forwarded file and 0 means no file. The words go to a piped handler, while values fill
    // the placeholders of a file pattern.
    bool run(const std::string& core, bool withDump, int64_t limit, const char* values,
             const std::vector<std::string>& words, int pid, uint64_t stackSize = 0, bool reduce = false) {
        writeModeFile(input_, core);
        // The own copy of an earlier run is removed next, because the writer refuses to write over
        // an existing one.
        int fd = ::open(input_.c_str(), O_RDONLY);
        ::unlink(ownCopy(pid).c_str());
        DumpSizeEstimate estimate;
        // The stack size matters only together with a reduction: with 0 nothing is dropped even
        // when reduce is true.
        estimate.estimatedStackSize = stackSize;
        estimate.reducedCoreSize = reduce ? 0x60000000 : 0;
        // An empty directory name asks for forwarding alone, without an own copy.
        bool result = dumpproc_writeCoreStream(patternFile_, fd, "..proc", pid, withDump ? dumpDirectory_ : "", true,
                                               words, limit, values, estimate);
        ::close(fd);
        // Starting a handler ignores SIGCHLD, as the short-lived program wants;
        // the test process waits for its children again.
        ::signal(SIGCHLD, SIG_DFL);
        return result;
    }
};

TEST_F(CoreWriterTest, pipePatternFeedsTheHandlerEveryByteWithItsWords) {
    // The script first records its name and arguments, one to a line, then stores its whole
    // standard input.
    std::string script = scratch_.at("capture.sh");
    writeModeFile(
        script,
        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + scratch_.at("args") + "\ncat > " + scratch_.at("got") + "\n",
        0755);
    // The words after the path must not reach the script: the check of "args" below expects w1 and
    // w2, not "%p" and "%e".
    writeModeFile(patternFile_, "|" + script + " %p %e\n");
    std::string core = kernelCore({{0x3000, 0x3000, 'a'}, {0x2000, 0x2000, 'b'}});
    ASSERT_TRUE(run(core, true, -1, nullptr, {"w1", "w2"}, ::getpid()));
    // The handler is not waited for: give it its moment.
    for (int round = 0; round < 200 && readFile(scratch_.at("got")).size() < core.size(); ++round) ::usleep(10000);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole core. The loop above
    // waits at most 200 * 10 ms, about two seconds.
    EXPECT_TRUE(readFile(scratch_.at("got")) == core);
    // A script's own name replaces the first argument; the words follow.
    EXPECT_EQ(script + "\nw1\nw2\n", readFile(scratch_.at("args")));
    EXPECT_TRUE(readFile(ownCopy()) == core);

    // A handler that exits at once leaves the own copy whole.
    writeModeFile(patternFile_, "|/bin/true");
    // 4 MiB is far more than a pipe holds by default, so the writer is still sending when the
    // handler has gone. That broken pipe must not stop the own copy.
    std::string large = kernelCore({{0x400000, 0x400000, 'c'}});
    EXPECT_TRUE(run(large, true, -1, nullptr, {}, ::getpid()));
    EXPECT_TRUE(readFile(ownCopy()) == large);
}

TEST_F(CoreWriterTest, patternFileMustBeRootsAndNotWritableByOthers) {
    writeModeFile(patternFile_, "|/bin/cat   more words\n");
    // Only the first word of the pattern is kept.
    EXPECT_EQ("|/bin/cat", dumpproc_readCorePatternFile(patternFile_));
    writeModeFile(patternFile_, "core.%p\t\r\n");
    // Trailing tabs, carriage returns and newlines are stripped as well.
    EXPECT_EQ("core.%p", dumpproc_readCorePatternFile(patternFile_));
    // The content is acceptable here, so the write permission for others is what makes the file
    // count as empty.
    writeModeFile(patternFile_, "|/bin/cat", 0666);
    EXPECT_EQ("", dumpproc_readCorePatternFile(patternFile_));
    writeModeFile(patternFile_, "", 0644);
    EXPECT_EQ("", dumpproc_readCorePatternFile(patternFile_));
    std::string link = scratch_.at("link");
    // Restores an acceptable file, so that the link in the next step is the one reason for the
    // refusal.
    writeModeFile(patternFile_, "|/bin/cat");
    ASSERT_EQ(0, ::symlink(patternFile_.c_str(), link.c_str()));
    EXPECT_EQ("", dumpproc_readCorePatternFile(link));
    // Only root may give a file away, so the check of a foreign owner runs only then.
    if (::geteuid() == 0) {
        ASSERT_EQ(0, ::chown(patternFile_.c_str(), 65534, 65534));
        EXPECT_EQ("", dumpproc_readCorePatternFile(patternFile_));
    }
    EXPECT_EQ("", dumpproc_readCorePatternFile(scratch_.at("missing")));
}

TEST(CoreWriterHelpersTest, dumpFilesAreNamedWithTheEscapedName) {
    struct Case {
        const char* name;
        const char* path;
    };
    // Leading dots are dropped and a slash becomes "!", so a name cannot lead out of the
    // directory. Control characters and bytes that are not valid UTF-8 are written as visible
    // escapes, while valid UTF-8 is kept. Dots further inside stay, as the third case shows.
    const Case cases[] = {
        {"..app", "/d/app_7.core"},
        {"a\nb\x1b[2J", "/d/a\\nb\\x1b[2J_7.core"},
        {"\xff/../x", "/d/\\xff!..!x_7.core"},
        {"caf\xc3\xa9", "/d/caf\xc3\xa9_7.core"},
    };
    for (const Case& test : cases) EXPECT_EQ(test.path, dumpproc_getCoreFilePath(test.name, 7, "/d")) << test.path;
}

TEST(CoreWriterHelpersTest, expansionInOnePass) {
    // The values are split at commas and used up in order, whichever letter follows the "%". A
    // placeholder with no value left stays as it is, "%%" uses none and a lone "%" at the end
    // vanishes. Inserted text is not scanned again, so "a%p,7" gives "core.a%p.7". Slashes in
    // values become "!" and newlines are dropped.
    struct Case {
        const char* pattern;
        const char* values;
        const char* expected;
    } cases[] = {
        {"core.%p", "4242", "core.4242"},
        {"core.%e.%p", "node,4242", "core.node.4242"},
        {"core.%e.%p", "node", "core.node.%p"},
        {"core.%%.%p", "4242", "core.%.4242"},
        {"core.%e.%p", "a%p,7", "core.a%p.7"},
        {"core.%e", "../../etc/x", "core...!..!etc!x"},
        {"core.%", "9", "core.9"},
        {"co\nre.%p", "1\n2", "core.12"},
        {"core.%p", "", "core.%p"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, dumpproc_expandCorePattern(dumpproc_splitText(c.values, ','), c.pattern, 4096))
            << c.pattern << " / " << c.values;
    }
    // The limit counts one place more than the text may fill: 5 leaves the four characters "core".
    EXPECT_EQ("core", dumpproc_expandCorePattern({"4242"}, "core.%p", 5));
    // An empty field in the middle is kept, but the one after the last comma is not.
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), dumpproc_splitText("a,,b,", ','));
    EXPECT_TRUE(dumpproc_splitText("", ',').empty());
    EXPECT_EQ("/d/node_12.core", dumpproc_getCoreFilePath("..node", 12, "/d"));
    std::vector<std::string> words(40, "w");
    std::vector<std::string> arguments = dumpproc_buildNextCoreArgv("|/bin/x", words);
    // The 40 words come after the pattern itself, which is argument 0 and keeps its "|".
    ASSERT_EQ(41u, arguments.size());
    EXPECT_EQ("|/bin/x", arguments[0]);
}

TEST_F(CoreWriterTest, filePatternWritesTheCoreAsNobodyInItsDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a file for another user";
    std::string directory = scratch_.at("cwd");
    ASSERT_EQ(0, ::mkdir(directory.c_str(), 0777));
    // mkdir applies the umask, so the full mode has to be set again for the other user to write
    // here.
    ASSERT_EQ(0, ::chmod(directory.c_str(), 0777));
    // The scratch directory was made with 0700, and without this the other user could not pass
    // through it.
    ASSERT_EQ(0, ::chmod(scratch_.path().c_str(), 0755));
    writeModeFile(patternFile_, "core.%p");
    std::string core = kernelCore({{0x10000, 0x10000, 'd'}});
    std::string target = directory + "/core.4242";
    struct stat status = {};
    // These flags start false, so the checks at the end fail if the callback does not run or
    // returns early at an ASSERT.
    bool limited = false;
    bool none = false;
    bool planted = false;
    // The child runs as user 65534 in the target directory, and cat keeps it alive while the
    // callback works. The writer gets the child's pid and has to put the core in that directory
    // under that user.
    testsupport::ChildResult child = testsupport::runProgram(
        "/usr/bin/setpriv",
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", "echo ready; exec cat"}, {},
        directory, [&](pid_t pid, const std::string&) {
            ASSERT_TRUE(run(core, true, -1, "4242", {}, pid));
            ASSERT_EQ(0, ::stat(target.c_str(), &status));
            EXPECT_TRUE(readFile(target) == core);
            // The limit cuts the forwarded file at 10000 bytes, while the own copy stays whole.
            limited = run(core, true, 10000, "4242", {}, pid) && readFile(target) == core.substr(0, 10000) &&
                      readFile(ownCopy(pid)) == core;
            ::unlink(target.c_str());
            // With a limit of 0 the call still succeeds but creates no file.
            none = run(core, true, 0, "4242", {}, pid) && ::access(target.c_str(), F_OK) != 0;
            // A link planted where the core goes is never followed.
            ASSERT_EQ(0, ::symlink("/etc/kestrova-planted", target.c_str()));
            // Following the link would create its target, so success plus an absent target shows
            // that it was left alone.
            planted = run(core, true, -1, "4242", {}, pid) && ::access("/etc/kestrova-planted", F_OK) != 0;
        });
    EXPECT_EQ(0, child.exitCode);
    // The forwarded core belongs to the user of the crashed process, and its mode lets that user
    // alone read and write it.
    EXPECT_EQ(65534u, status.st_uid);
    EXPECT_EQ(0600u, status.st_mode & 07777);
    EXPECT_TRUE(limited);
    EXPECT_TRUE(none);
    EXPECT_TRUE(planted);
}

TEST_F(CoreWriterTest, reductionDropsLargeSegmentsFromTheOwnCopyOnly) {
    std::string script = scratch_.at("capture.sh");
    writeModeFile(script, "#!/bin/sh\ncat > " + scratch_.at("got") + "\n", 0755);
    writeModeFile(patternFile_, "|" + script);
    std::vector<uint64_t> offsets;
    // The middle segment of 64 MiB is far larger than the 8 MiB stack size passed below, while its
    // neighbours are much smaller. Having one on each side shows what happens before and after a
    // dropped segment.
    std::string core =
        kernelCore({{0x3000, 0x3000, 'a'}, {0x4000000, 0x4000000, 'b'}, {0x2000, 0x2000, 'c'}}, &offsets);
    ASSERT_TRUE(run(core, true, -1, nullptr, {}, ::getpid(), 0x800000, true));
    std::string own = readFile(ownCopy());
    ASSERT_EQ(core.size() - 0x4000000, own.size());
    // The file size becomes 0 but the memory size stays, so a debugger still knows the range
    // existed.
    EXPECT_EQ(0u, programHeader(own, 2).p_filesz);
    EXPECT_EQ(0x4000000u, programHeader(own, 2).p_memsz);
    EXPECT_EQ(offsets[0], programHeader(own, 1).p_offset);
    // The third segment moves up to where the dropped one began. The offsets were 0x1000, 0x4000
    // and 0x4004000, and the last becomes 0x4000.
    EXPECT_EQ(offsets[1], programHeader(own, 3).p_offset);
    EXPECT_TRUE(own.substr(offsets[1], 0x2000) == core.substr(offsets[2], 0x2000));
    // Leaves out the first 64 + 56 * 4 = 288 bytes, the file header and program headers, which the
    // reduction may change. The notes, the padding and the first segment must be identical.
    EXPECT_TRUE(own.substr(0, offsets[1]).substr(64 + 56 * 4) == core.substr(0, offsets[1]).substr(64 + 56 * 4));
    testsupport::ChildResult readelf = testsupport::runShell("readelf -l " + ownCopy() + " 2>&1");
    EXPECT_EQ(0, readelf.exitCode);
    // readelf warns when a segment reaches past the end of the file, which would reveal an offset
    // that was not adjusted.
    EXPECT_EQ(std::string::npos, readelf.output.find("Warning")) << readelf.output;
    for (int round = 0; round < 200 && readFile(scratch_.at("got")).size() < core.size(); ++round) ::usleep(10000);
    EXPECT_TRUE(readFile(scratch_.at("got")) == core);

    // The copy is sparse: the zeros between the data cost no blocks.
    struct stat status;
    ASSERT_EQ(0, ::stat(ownCopy().c_str(), &status));
    // st_blocks counts units of 512 bytes. The middle page of the first segment is all zero, so
    // with 4 KiB blocks about 20480 of the 24576 bytes take up space.
    EXPECT_LT(static_cast<uint64_t>(status.st_blocks) * 512, own.size());

    // Stack size 0: nothing dropped, offsets of a kernel core unchanged.
    ASSERT_TRUE(run(core, true, -1, nullptr, {}, ::getpid(), 0, true));
    EXPECT_TRUE(readFile(ownCopy()) == core);
}

TEST_F(CoreWriterTest, reducedKernelCoreStillShowsTheCrash) {
    std::string pattern = readFile("/proc/sys/kernel/core_pattern");
    // The whole content must match, since the test looks for a file named exactly "core" in the
    // scratch directory.
    if (pattern != "core\n") {
        GTEST_SKIP() << "needs the kernel's core pattern \"core\" (a plain core file in the working folder), it is \""
                     << pattern.substr(0, pattern.find('\n')) << "\"";
    }
    std::string helper = testsupport::helperPath("LiveTarget");
    testsupport::ChildResult crashed = testsupport::runProgram(helper, {helper, "crash"}, {}, scratch_.path());
    ASSERT_EQ(128 + SIGSEGV, crashed.exitCode);
    std::string kernel = readFile(scratch_.at("core"));
    if (kernel.empty()) GTEST_SKIP() << "the kernel wrote no core here";
    writeModeFile(patternFile_, "|/bin/true");
    ASSERT_TRUE(run(kernel, true, -1, nullptr, {}, ::getpid(), 0x800000, true));
    struct stat status;
    ASSERT_EQ(0, ::stat(ownCopy().c_str(), &status));
    // Uses the logical size, so holes in a sparse file do not count as savings: at least 64 MiB
    // must really have been dropped.
    EXPECT_LT(static_cast<uint64_t>(status.st_size) + (64u << 20), kernel.size());
    testsupport::ChildResult readelf = testsupport::runShell("readelf -l " + ownCopy() + " 2>&1");
    EXPECT_EQ(std::string::npos, readelf.output.find("Warning")) << readelf.output;
    // The -nx option keeps gdb's start-up files from changing the output.
    testsupport::ChildResult gdb = testsupport::runShell("gdb -batch -nx -ex bt " + helper + " " + ownCopy() + " 2>&1");
    // A function name in the backtrace shows that the crashing thread's stack and registers
    // survived the reduction.
    EXPECT_NE(std::string::npos, gdb.output.find("wait_here")) << gdb.output;
    EXPECT_NE(std::string::npos, gdb.output.find("SIGSEGV")) << gdb.output;
}

TEST_F(CoreWriterTest, inputsOutsideTheKernelLayoutAreCopiedPlainly) {
    writeModeFile(patternFile_, "|/bin/true");
    // Extra bytes follow the last segment, so the file is longer than its headers describe.
    std::string zeros = kernelCore({{0x3000, 0x3000, 'a'}}) + std::string(0x5000, '\0');
    std::string notElf(100000, 'x');
    std::string noHeaders = kernelCore({});
    // Bytes 56 and 57 are e_phnum, so the header now announces no program headers at all.
    noHeaders[56] = 0;
    noHeaders[57] = 0;
    noHeaders += std::string(5000, 'y');
    std::string gcoreLike = kernelCore({{0x4000000, 0x4000000, 'g'}});
    // Byte 40 is the lowest byte of e_shoff, which is 0 in a core built by kernelCore.
    gcoreLike[40] = 1;  // a section header table, as gcore writes one
    // The stream ends after 64 KiB although its header promises a segment of 64 MiB.
    std::string shortStream = kernelCore({{0x4000000, 0x4000000, 'h'}}).substr(0, 0x10000);
    for (const std::string* core : {&zeros, &notElf, &noHeaders, &gcoreLike, &shortStream}) {
        // Reduction is requested with the same stack size that drops a 64 MiB segment in the
        // kernel's layout, so an unchanged copy shows that the layout was not accepted.
        EXPECT_TRUE(run(*core, true, -1, nullptr, {}, ::getpid(), 0x800000, true));
        std::string own = readFile(ownCopy());
        EXPECT_EQ(core->size(), own.size());
        EXPECT_TRUE(own == *core);
    }
}

TEST_F(CoreWriterTest, ownCopyFailuresAndMissingInput) {
    writeModeFile(patternFile_, "|/bin/true");
    ::rmdir(dumpDirectory_.c_str());
    // The dump directory has just been removed, so the own copy cannot be created and the call
    // reports failure.
    EXPECT_FALSE(run(kernelCore({{0x1000, 0x1000, 'a'}}), true, -1, nullptr, {}, ::getpid()));
    // When no own copy is wanted, the missing directory does not matter.
    EXPECT_TRUE(run(kernelCore({{0x1000, 0x1000, 'a'}}), false, -1, nullptr, {}, ::getpid()));
    // A dump directory only takes files the run made: an existing copy is
    // never written over.
    ASSERT_EQ(0, ::mkdir(dumpDirectory_.c_str(), 0700));
    writeModeFile(ownCopy(), "planted");
    int fd = ::open(input_.c_str(), O_RDONLY);
    // The writer is called directly because run() would unlink the planted copy first. The input
    // is the file the previous run left.
    EXPECT_FALSE(dumpproc_writeCoreStream(patternFile_, fd, "..proc", ::getpid(), dumpDirectory_, true, {}, -1, nullptr,
                                          DumpSizeEstimate()));
    ::close(fd);
    ::signal(SIGCHLD, SIG_DFL);
    EXPECT_EQ("planted", readFile(ownCopy()));
    EXPECT_EQ(-1, dumpproc_openCoreInput(scratch_.at("missing"), false, 0, 0));
    // An empty path stands for standard input, whose descriptor is 0; a missing file gives -1
    // instead.
    EXPECT_EQ(0, dumpproc_openCoreInput("", false, 0, 0));
    EXPECT_EQ(-1, dumpproc_openCoreInput("", true, 0x3ffffff0, 0));
}

}  // namespace
}  // namespace dumpproc
