/*
 * Checks the size estimate of a core dump and the free disk space check that rests on it.
 * Hand-written maps and smaps text goes through estimateOf into the parser, so that every rule has
 * exact numbers. Live helper processes are estimated from their /proc files, once against a core
 * written by gcore, and a second helper runs the disk check with a chosen amount of space and
 * prints allowed=1 or allowed=0. Checks on a live process sit in a callback that runs while it is
 * alive, since its /proc files vanish with it. Runs given the same logs directory share one log
 * file, so the order of runs and log reads matters.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestConfigFile.h"
#include "dumpproc/capture/DumpSizeEstimate.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

using namespace dumpproc;

namespace {

const uint64_t MiB = 1ULL << 20;
const uint64_t GiB = 1ULL << 30;

// A maps line of an anonymous mapping of the size at a fresh address.
std::string mapping(uint64_t& address, uint64_t size, const char* permissions, const char* path = "") {
    // Holds the whole line for the short paths used here. A path long enough to fill it would be
    // cut off and lose the newline, which would join this line to the next one.
    char line[256];
    std::snprintf(line, sizeof line, "%lx-%lx %s 00000000 00:00 0 %s\n", static_cast<unsigned long>(address),
                  static_cast<unsigned long>(address + size), permissions, path);
    // Moves the caller's address past this range and one more page, so later mappings neither
    // overlap nor touch it: 1 MiB at 0x10000000 puts the next one at 0x10101000.
    address += size + 4096;
    return line;
}

// Gives lines of private, writable, anonymous mappings of one size, the form that both thread
// stacks and large heap blocks take in the maps file. The estimate can tell them apart only by
// size and number.
std::string blocks(uint64_t& address, int count, uint64_t size) {
    std::string text;
    for (int i = 0; i < count; ++i) text += mapping(address, size, "rw-p");
    return text;
}

bool estimateOf(const std::string& maps, unsigned filter, uint64_t threads, DumpSizeEstimate& estimate) {
    // The stream reads straight from the string's buffer, so the string must live until fclose.
    // Casting away const is sound because mode "r" never writes to the buffer.
    FILE* file = ::fmemopen(const_cast<char*>(maps.data()), maps.size(), "r");
    bool ok = dumpproc_estimateFromMaps(estimate, file, filter, threads);
    std::fclose(file);
    return ok;
}

}  // namespace

TEST(DumpSizeEstimateTest, histogramChoosesTheStackSizeAndTheReducedSize) {
    uint64_t a = 0x10000000;
    // The operands of + may be evaluated in any order, so the addresses need not rise from line to
    // line. The expected sizes don't depend on that, as every call still takes a range of its own.
    const std::string small = mapping(a, 64 * 1024, "r--p", "/usr/lib/libx.so") +  // ELF header page only
                              mapping(a, 1 * MiB, "rw-p") + mapping(a, 2 * MiB, "---p") +
                              mapping(a, 16 * MiB, "---p");  // not readable: never counted
    // What the small mappings add to every case: one 4096-byte page for the library and the whole
    // 1 MiB private block, 1052672 bytes together. The 2 MiB and 16 MiB ranges without read
    // permission add nothing.
    const uint64_t smallCore = 4096 + MiB;
    struct Case {
        const char* name;
        std::string maps;
        uint64_t threads;
        uint64_t core;
        uint64_t reduced;
        uint64_t stack;
    };
    // The reduced size leaves out private writable blocks larger than the chosen stack size. In
    // the third case no size has enough blocks to displace 8 MiB, so of 3 * 16 + 32 + 2 * 8 = 96
    // MiB only the two 8 MiB blocks stay, 16 MiB. In the last, seven 12 MiB blocks are enough for
    // twelve threads, so 84 MiB stays and the 64 MiB block goes. Shared and executable blocks stay
    // although they are larger than 8 MiB.
    const Case cases[] = {
        {"20 stacks of 8 MiB and a 2 GiB heap", small + blocks(a, 20, 8 * MiB) + blocks(a, 1, 2 * GiB), 20,
         smallCore + 160 * MiB + 2 * GiB, smallCore + 160 * MiB, 8 * MiB},
        {"10 stacks of 16 MiB and two 8 MiB blocks", small + blocks(a, 2, 8 * MiB) + blocks(a, 10, 16 * MiB), 10,
         smallCore + 176 * MiB, smallCore + 176 * MiB, 16 * MiB},
        {"few blocks of each size", small + blocks(a, 3, 16 * MiB) + blocks(a, 1, 32 * MiB) + blocks(a, 2, 8 * MiB), 2,
         smallCore + 96 * MiB, smallCore + 16 * MiB, 8 * MiB},
        {"a 4 GiB block counts whole", small + blocks(a, 1, 4 * GiB), 1, smallCore + 4 * GiB, smallCore, 8 * MiB},
        {"shared and executable blocks stay", small + mapping(a, 32 * MiB, "rw-s") + mapping(a, 32 * MiB, "rwxp"), 1,
         smallCore + 64 * MiB, smallCore + 64 * MiB, 8 * MiB},
        {"twelve threads halve the minimum", small + blocks(a, 7, 12 * MiB) + blocks(a, 1, 64 * MiB), 12,
         smallCore + 148 * MiB, smallCore + 84 * MiB, 12 * MiB},
    };
    for (const Case& c : cases) {
        DumpSizeEstimate estimate;
        ASSERT_TRUE(estimateOf(c.maps, DEFAULT_COREDUMP_FILTER, c.threads, estimate)) << c.name;
        EXPECT_EQ(c.core, estimate.coreSize) << c.name;
        EXPECT_EQ(c.reduced, estimate.reducedCoreSize) << c.name;
        EXPECT_EQ(c.stack, estimate.estimatedStackSize) << c.name;
        // The maps estimate leaves this field at zero; dumpproc_estimateLibrariesSize fills it in
        // a separate call.
        EXPECT_EQ(0u, estimate.librariesSize);
    }
}

TEST(DumpSizeEstimateTest, filterBitsAndBadLines) {
    uint64_t a = 0x10000000;
    std::string fileBacked = mapping(a, 1 * MiB, "r--p", "/usr/lib/liby.so");
    DumpSizeEstimate estimate;
    ASSERT_TRUE(estimateOf(fileBacked, DEFAULT_COREDUMP_FILTER, 1, estimate));
    // Without the bit for private file mappings, only the first page counts, the one that would
    // hold an ELF header.
    EXPECT_EQ(4096u, estimate.coreSize);
    ASSERT_TRUE(estimateOf(fileBacked, DEFAULT_COREDUMP_FILTER | 4, 1, estimate));
    // Bit 4 asks for private file mappings in full, so the same line now counts its whole 1 MiB
    // instead of one page.
    EXPECT_EQ(1 * MiB, estimate.coreSize);
    ASSERT_TRUE(estimateOf(fileBacked + mapping(a, MiB, "rw-s", "/dev/shm/x"), 0, 1, estimate));
    // With no filter bit set, not even the header page or the shared mapping counts.
    EXPECT_EQ(0u, estimate.coreSize);

    // A line without its fields is skipped; one that ends below its start
    // ends the estimate.
    ASSERT_TRUE(estimateOf("not a maps line\n" + fileBacked, DEFAULT_COREDUMP_FILTER, 1, estimate));
    EXPECT_EQ(4096u, estimate.coreSize);
    EXPECT_FALSE(estimateOf(fileBacked + "2000-1000 rw-p 00000000 00:00 0\n", DEFAULT_COREDUMP_FILTER, 1, estimate));
    // The estimate still held 4096 from the call before, and the good first line of this text is
    // worth 4096 too. Zero therefore shows that a failed call clears its result and leaves no
    // partial sum behind.
    EXPECT_EQ(0u, estimate.coreSize);
    EXPECT_EQ(0u, estimate.estimatedStackSize);

    struct Bits {
        char sharing;
        const char* path;
        unsigned bits;
    };
    // The result is the set of filter bits that can bring a mapping into the core. A private file
    // mapping gives 20 = 16 + 4: bit 4 dumps it whole, bit 16 only its header page. A name in
    // brackets such as "[heap]" is no file, so it counts as anonymous. A sharing letter other than
    // p or s gives no bits.
    const Bits table[] = {{'p', "", 1},           {'s', "", 2},           {'p', "[heap]", 1},
                          {'p', "/lib/x.so", 20}, {'s', "/dev/shm/y", 8}, {'x', "/lib/x.so", 0}};
    for (const Bits& row : table) EXPECT_EQ(row.bits, dumpproc_classifyMapping(row.sharing, row.path)) << row.path;
}

TEST(DumpSizeEstimateTest, aLiveProcessWithThreadStacksAndAnUntouchedHeap) {
    // Set as the last step of the callback. An ASSERT inside a lambda leaves only the lambda, so
    // this flag is what shows that the callback ran to its end.
    bool checked = false;
    testsupport::runProgram(testsupport::helperPath("IdleChild"), {"IdleChild", "threads=20", "map-mib=2048"}, {}, "",
                            [&](pid_t pid, const std::string&) {
                                // The 20 threads asked for and the main thread.
                                EXPECT_EQ(21u, dumpproc_countThreads(pid, ""));
                                DumpSizeEstimate estimate;
                                dumpproc_estimateDumpSize(estimate, pid, "");
                                EXPECT_EQ(8 * MiB, estimate.estimatedStackSize);
                                // 20 stacks of 8 MiB make 160 MiB, and the untouched block adds
                                // its full 2 GiB, because this size counts address ranges and not
                                // resident pages. The program's other mappings take it above that
                                // sum.
                                EXPECT_GT(estimate.coreSize, 2 * GiB + 160 * MiB);
                                // Exact equality: the 2 GiB block is the one thing the reduction
                                // may drop. A stack size guessed too small would drop the thread
                                // stacks as well and break it.
                                EXPECT_EQ(estimate.coreSize - 2 * GiB, estimate.reducedCoreSize);
                                dumpproc_estimateLibrariesSize(estimate, pid, "");
                                struct stat helper;
                                ASSERT_EQ(0, ::stat(testsupport::helperPath("IdleChild").c_str(), &helper));
                                // The libraries the helper loads count besides its own file, so
                                // the sum must exceed that file's size.
                                EXPECT_GT(estimate.librariesSize, static_cast<uint64_t>(helper.st_size));
                                // The archive holds each file once, however many ranges map it.
                                EXPECT_GT(estimate.archivedLibrariesSize, static_cast<uint64_t>(helper.st_size));
                                // A file is mapped in several ranges, such as code and data, which
                                // the plain libraries size adds up one by one.
                                EXPECT_LT(estimate.archivedLibrariesSize, estimate.librariesSize);
                                checked = true;
                            });
    EXPECT_TRUE(checked);
}

TEST(DumpSizeEstimateTest, coreSizeIsCloseToARealCore) {
    // The thread stacks of the process above, without its untouched 2 GiB (gdb
    // would write every byte of it).
    testsupport::ScratchDirectory directory("kestrova-estimate");
    DumpSizeEstimate estimate;
    // Declared outside the callback because the core is examined after the process has ended.
    std::string core;
    testsupport::runProgram(
        testsupport::helperPath("IdleChild"), {"IdleChild", "threads=20"}, {}, "", [&](pid_t pid, const std::string&) {
            dumpproc_estimateDumpSize(estimate, pid, "");
            // gcore adds a dot and the pid to the name given with -o, which the next line relies
            // on. Its output and exit code are dropped here; a failed run shows up below, when
            // stat finds no core.
            testsupport::runShell("gcore -o " + directory.at("core") + " " + std::to_string(pid) + " >/dev/null 2>&1");
            core = directory.at("core." + std::to_string(pid));
        });
    struct stat status;
    ASSERT_EQ(0, ::stat(core.c_str(), &status));
    // st_size is the length of the file with any holes included, so it is compared with coreSize
    // and not with the kept size, which leaves untouched pages out.
    double ratio = static_cast<double>(estimate.coreSize) / static_cast<double>(status.st_size);
    EXPECT_GT(ratio, 0.9) << estimate.coreSize << " " << status.st_size;
    EXPECT_LT(ratio, 1.1) << estimate.coreSize << " " << status.st_size;
}

TEST(DumpSizeEstimateTest, lowDiskSpaceRefusesTheDump) {
    testsupport::ScratchDirectory directory("kestrova-disk");
    std::string logs = directory.makeDirectory("logs", 0700);
    std::string mount = directory.makeDirectory("base", 0700);
    // "-in" of 3 GiB: the threshold is 2 * (3 GiB + 1 GiB).
    std::string core = directory.write("core", "");
    // Extends the empty file without writing data, so the 3 GiB take almost no room on the test
    // machine. The check goes by the file's length.
    ASSERT_EQ(0, ::truncate(core.c_str(), 3 * GiB));
    testsupport::ChildResult result = testsupport::runChild(
        {testsupport::helperPath("TmpfsDiskCheck"), logs, mount, "64m", "0", core}, {dumpproc_test::configBaseEntry()});
    ASSERT_EQ(0, result.exitCode);
    EXPECT_EQ("allowed=0\n", result.output);
    std::string log = testsupport::readFile(logs + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("Free disk space:          64 MB")) << log;
    // In bytes: 3 GiB for the core, 64 MiB free and 8 GiB for the threshold.
    EXPECT_NE(std::string::npos, log.find("Will not create core file due to low disk space (estimated size: "
                                          "3221225472 bytes, available disk space: 67108864 bytes, threshold: "
                                          "8589934592 bytes)"))
        << log;

    // A process estimated from its /proc files.
    testsupport::runProgram(
        testsupport::helperPath("IdleChild"), {"IdleChild"}, {}, "", [&](pid_t pid, const std::string&) {
            testsupport::ChildResult live = testsupport::runChild(
                {testsupport::helperPath("TmpfsDiskCheck"), logs, mount, "64m", std::to_string(pid)},
                {dumpproc_test::configBaseEntry()});
            EXPECT_EQ("allowed=0\n", live.output);
        });
    log = testsupport::readFile(logs + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("Estimated core file size: ")) << log;
    EXPECT_NE(std::string::npos, log.find("Reduced core file size: ")) << log;
    // Must come before the run for the vanished process below, which writes this very message to
    // the same log.
    EXPECT_EQ(std::string::npos, log.find("Failed to estimate dump size")) << log;

    // A vanished process cannot be estimated: no dump, even with room.
    testsupport::ChildResult gone =
        testsupport::runChild({testsupport::helperPath("TmpfsDiskCheck"), logs, mount, "64g", "2147483600"},
                              {dumpproc_test::configBaseEntry()});
    // With no dump log open its line goes to standard output.
    EXPECT_EQ("Failed to estimate dump size, will not create dump\nallowed=0\n", gone.output);
    // Linux gives out no pid as high as 2147483600, so the estimate fails whatever else runs on
    // the machine. With 64 GiB offered, the refusal can't come from a lack of space.
    log = testsupport::readFile(logs + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("Failed to estimate dump size, will not create dump")) << log;
}

TEST(DumpSizeEstimateTest, fileMappingsCountAsTheKernelDumpsThem) {
    uint64_t a = 0x10000000;
    // "smaps" text: the maps line, then detail lines.
    auto detailed = [&](uint64_t size, const char* permissions, const char* path, const char* details) {
        // Size is given in kB, as smaps does it: 64 MiB becomes 65536 kB. Each detail line must
        // bring its own newline, or the next mapping's line would run into it.
        return mapping(a, size, permissions, path) + "Size: " + std::to_string(size >> 10) + " kB\n" + details;
    };
    const uint64_t TiB = 1024 * 1024 * MiB;
    struct Case {
        const char* name;
        std::string text;
        unsigned filter;
        // What the kernel streams, and what the sparse copy keeps of it.
        uint64_t size;
        // Differs from size just where smaps shows that private anonymous pages were never
        // touched. Without an Rss line nothing is known about them, and the whole range counts as
        // kept.
        uint64_t kept;
    };
    // One written or swapped page (Anonymous or Swap above zero) makes the kernel dump a whole
    // private file mapping, so 4 kB brings in 64 MiB. A deleted file's shared mapping counts as
    // shared anonymous memory. The flags dd and io keep a range out under any filter, and huge
    // pages (ht) obey bit 0x20 alone, which 0x23 has and 0x1f lacks. Rss 8 kB plus Swap 4 kB keeps
    // 12 * 1024 bytes. Shared anonymous memory is kept whole even at Rss 0, since its pages may be
    // resident only in another process.
    const Case cases[] = {
        {"written private file mapping", detailed(64 * MiB, "rw-p", "/data/big", "Anonymous: 4 kB\nSwap: 0 kB\n"),
         DEFAULT_COREDUMP_FILTER, 64 * MiB, 64 * MiB},
        {"one swapped out", detailed(64 * MiB, "r--p", "/data/big", "Anonymous: 0 kB\nSwap: 8 kB\n"),
         DEFAULT_COREDUMP_FILTER, 64 * MiB, 64 * MiB},
        {"written, anonymous private not dumped", detailed(64 * MiB, "rw-p", "/data/big", "Anonymous: 4 kB\n"), 0x10,
         4096, 4096},
        {"untouched private file mapping", detailed(64 * MiB, "rw-p", "/data/big", "Anonymous: 0 kB\n"),
         DEFAULT_COREDUMP_FILTER, 4096, 4096},
        {"shared mapping of a deleted file", mapping(a, 64 * MiB, "rw-s", "/dev/shm/x (deleted)"),
         DEFAULT_COREDUMP_FILTER, 64 * MiB, 64 * MiB},
        {"shared mapping of a file", mapping(a, 64 * MiB, "rw-s", "/dev/shm/x"), DEFAULT_COREDUMP_FILTER, 0, 0},
        {"never dumped", detailed(64 * MiB, "rw-p", "", "Anonymous: 4 kB\nVmFlags: rd wr mr mw me dd ac\n"),
         DEFAULT_COREDUMP_FILTER, 0, 0},
        {"device memory", detailed(64 * MiB, "rw-s", "/dev/mem", "VmFlags: rd wr io\n"), 0xff, 0, 0},
        {"huge pages, private not in the filter", detailed(64 * MiB, "rw-p", "", "VmFlags: rd wr ht\n"), 0x1f, 0, 0},
        {"huge pages, private in the filter", detailed(64 * MiB, "rw-p", "", "VmFlags: rd wr ht\n"), 0x23, 64 * MiB,
         64 * MiB},
        // Untouched pages reach the core as zeros, which become holes.
        {"a readable 4 TiB reservation, untouched", detailed(4 * TiB, "r--p", "", "Rss: 0 kB\nSwap: 0 kB\n"),
         DEFAULT_COREDUMP_FILTER, 4 * TiB, 0},
        {"anonymous memory, partly resident and swapped",
         detailed(64 * MiB, "rw-p", "", "Rss: 8 kB\nAnonymous: 8 kB\nSwap: 4 kB\n"), DEFAULT_COREDUMP_FILTER, 64 * MiB,
         12 * 1024},
        {"anonymous memory without the smaps lines", mapping(a, 64 * MiB, "rw-p"), DEFAULT_COREDUMP_FILTER, 64 * MiB,
         64 * MiB},
        {"shared anonymous memory, not resident here", detailed(64 * MiB, "rw-s", "", "Rss: 0 kB\n"),
         DEFAULT_COREDUMP_FILTER, 64 * MiB, 64 * MiB},
    };
    for (const Case& test : cases) {
        DumpSizeEstimate estimate;
        ASSERT_TRUE(estimateOf(test.text, test.filter, 1, estimate)) << test.name;
        EXPECT_EQ(test.size, estimate.coreSize) << test.name;
        EXPECT_EQ(test.kept, estimate.keptCoreSize) << test.name;
    }
}

TEST(DumpSizeEstimateTest, writtenFileMappingsThatDoNotFitAreRefused) {
    // 3 GiB of file, sparse: a 5 GiB disk holds it once, not twice.
    testsupport::ScratchDirectory directory("kestrova-disk");
    std::string logs = directory.makeDirectory("logs", 0700);
    std::string mount = directory.makeDirectory("base", 0700);
    struct Case {
        const char* word;
        const char* allowed;
    };
    // A file that is only mapped adds little more than a header page, so the 5 GiB are enough. In
    // the other two cases the full 3 GiB count, and 2 * (3 GiB + 1 GiB) = 8 GiB is more than the
    // disk has.
    const Case cases[] = {{"mapped=", "allowed=1\n"}, {"written=", "allowed=0\n"}, {"deleted=", "allowed=0\n"}};
    for (const Case& test : cases) {
        // Made anew in each round, because the round before ended by removing it.
        std::string file = directory.write("big", "");
        ASSERT_EQ(0, ::truncate(file.c_str(), 3 * GiB));
        testsupport::runProgram(
            testsupport::helperPath("IdleChild"), {"IdleChild", test.word + file}, {}, "",
            [&](pid_t pid, const std::string&) {
                testsupport::ChildResult result = testsupport::runChild(
                    {testsupport::helperPath("TmpfsDiskCheck"), logs, mount, "5g", std::to_string(pid)},
                    {dumpproc_test::configBaseEntry()});
                EXPECT_EQ(test.allowed, result.output) << test.word;
            });
        ::unlink(file.c_str());
    }
}

TEST(DumpSizeEstimateTest, twoDumpsThatTogetherDoNotFitOneIsRefused) {
    testsupport::ScratchDirectory directory("kestrova-disk");
    std::string logs = directory.makeDirectory("logs", 0700);
    std::string mount = directory.makeDirectory("base", 0700);
    std::string config = directory.makeDirectory("var", 0700);
    ASSERT_EQ(0, testsupport::runShell("mkdir -p " + config + "/corvaline/kestrova/agent/config").exitCode);
    std::string core = directory.write("core", "");
    ASSERT_EQ(0, ::truncate(core.c_str(), 1 * GiB));
    // Each needs 2 * (1 GiB + 1 GiB) free: 4.5 GiB hold one, and after it
    // reserved its peak (the core and its compressed copy, 2 GiB), not a second.
    const std::vector<std::string> environment = {"TWICE=1", "QV_VAR_CONFIG_DIR=" + config};
    // The helper checks twice in one run. The first check finds 4.5 GiB against the 4 GiB needed
    // and reserves 2 GiB; the second has 2.5 GiB left and is refused.
    testsupport::ChildResult result = testsupport::runChild(
        {testsupport::helperPath("TmpfsDiskCheck"), logs, mount, "4608m", "0", core}, environment);
    ASSERT_EQ(0, result.exitCode);
    EXPECT_EQ("allowed=1\nallowed=0\n", result.output);
    std::string log = testsupport::readFile(logs + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("Disk space reserved by dumps in progress: 2048 MB")) << log;

    // Once the first has ended its space is free again.
    result = testsupport::runChild({testsupport::helperPath("TmpfsDiskCheck"), logs, mount, "4608m", "0", core},
                                   environment);
    // A reservation left over from the first run would leave 2.5 GiB at the start of this one, and
    // both lines would read allowed=0.
    EXPECT_EQ("allowed=1\nallowed=0\n", result.output);
}

TEST(DumpSizeEstimateTest, theCheckCountsTheCoreThatWillReallyBeWritten) {
    DumpSizeEstimate estimate;
    // Kept and full sizes are equal, which describes a core without holes, so only the reduction
    // setting decides between 3 GiB and 400 KiB.
    estimate.coreSize = estimate.keptCoreSize = 3 * GiB;
    estimate.reducedCoreSize = estimate.keptReducedCoreSize = 400 * 1024;
    {
        // The reduction is off by default for so small a reduced core: all of it is written.
        dumpproc_test::ConfigFile config("[vemordumpproc]\n");
        EXPECT_FALSE(dumpproc_coreReductionOn(estimate));
        EXPECT_EQ(3 * GiB, dumpproc_writtenCoreSize(estimate));
    }
    {
        // Each configuration lives in a block of its own, so the first is gone before this one
        // takes its place.
        dumpproc_test::ConfigFile config("[vemordumpproc]\nreduceCoreFile on\n");
        EXPECT_TRUE(dumpproc_coreReductionOn(estimate));
        EXPECT_EQ(400u * 1024, dumpproc_writtenCoreSize(estimate));
    }

    // A process with one big written heap block: its reduced estimate is
    // small, but without the reduction the whole block is written. 3 GiB free
    // is plenty for the reduced core, not for the real one. A block as large,
    // reserved and never touched, reaches the core as zeros, which the copy
    // leaves as holes: it takes no room.
    struct Case {
        const char* name;
        const char* block;
        const char* allowed;
    };
    // The written block needs 2 * (1 GiB + 1 GiB) = 4 GiB, more than the 3 GiB free. The reserved
    // one is three times as large but keeps almost nothing, so the need is only a little over 2
    // GiB. Counted in full, it would need 8 GiB and be refused.
    const Case cases[] = {
        {"written", "fill-mib=1024", "allowed=0\n"},
        {"reserved", "map-mib=3072", "allowed=1\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // New for each round, so that the log read below holds no refusal from the round before.
        testsupport::ScratchDirectory directory("kestrova-disk");
        std::string logs = directory.makeDirectory("logs", 0700);
        std::string mount = directory.makeDirectory("base", 0700);
        testsupport::runProgram(
            testsupport::helperPath("IdleChild"), {"IdleChild", test.block}, {}, "",
            [&](pid_t pid, const std::string&) {
                testsupport::ChildResult result = testsupport::runChild(
                    {testsupport::helperPath("TmpfsDiskCheck"), logs, mount, "3g", std::to_string(pid)},
                    {dumpproc_test::configBaseEntry()});
                EXPECT_EQ(test.allowed, result.output);
            });
        std::string log = testsupport::readFile(logs + "/vemordumpproc.log");
        // Compares two truth values: the message must be there after a refusal and must be missing
        // after a permit. The std::string makes this a comparison of text and not of pointers.
        EXPECT_EQ(std::string(test.allowed) == "allowed=0\n",
                  log.find("Will not create core file due to low disk space") != std::string::npos)
            << log;
    }
}
