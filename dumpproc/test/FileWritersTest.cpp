/*
 * Exercises the sparse and gzip writers, the file helpers and the removal walks on real files.
 * Tests build their input below a scratch directory, run the code and then look at the disk with
 * stat, cmp, gzip or zcat, so results are judged by other tools than the ones under test. Writers
 * live in inner blocks where the finished file is examined, because their destruction has to come
 * first. The run budget, the run deadline and the test clock are process-wide, so a test that sets
 * one puts it back before it ends.
 */
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/GZFileWriter.h"
#include "dumpproc/base/RunBudget.h"
#include "dumpproc/base/RunDeadline.h"
#include "dumpproc/base/SparseFileWriter.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FileDescriptor.h"

using namespace dumpproc;

namespace {

// Uses lstat, so a symbolic link counts as existing by itself, even when its target is gone. The
// removal test relies on this to tell a kept link from a followed one.
bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Commands are built by joining paths without quotes, so scratch paths must hold no blanks or
// shell characters.
int shell(const std::string& command) { return testsupport::runShell(command).exitCode; }

}  // namespace

// Writes two 4096-byte blocks of zeros and checks length, content and disk use separately, since a
// file made of holes can be right in one and wrong in another.
TEST(SparseFileWriterTest, zeroBlocksBecomeHolesAndTheFileKeepsItsLength) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string path = scratch.at("zeros");
    std::vector<char> zeros(8192, 0);
    {
        SparseFileWriter writer(path);
        EXPECT_EQ(8192, writer.write(zeros.data(), zeros.size()));
    }
    // The reference holds 8192 zero bytes written in the ordinary way; cmp reports a difference in
    // content as well as in length.
    std::string reference = scratch.write("reference", std::string(8192, '\0'));
    struct stat status;
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    EXPECT_EQ(8192, status.st_size);
    EXPECT_EQ(0600u, status.st_mode & 0777);
    EXPECT_EQ(0, shell("cmp " + path + " " + reference));
    // du counts allocated KiB, not length. Two stored 4 KiB blocks would give 8, so a limit of 4
    // fails if the zeros were written out, yet tolerates one allocated block.
    EXPECT_LE(std::stoi(testsupport::runShell("du -k " + path + " | cut -f1").output), 4);
}

TEST(SparseFileWriterTest, mixedBlocksSkipsAndTruncation) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string path = scratch.write("mixed", std::string(100000, 'z'));  // a longer stale file
    std::string expected;
    {
        // Opening must drop the 100000 stale bytes. The result is 4096 + 4096 + 100 + 4096 = 12388
        // bytes long, so leftovers would show as 'z' in the holes or after the end.
        SparseFileWriter writer(path);
        std::vector<char> zeros(4096, 0);
        std::string data(4096, 'd');
        EXPECT_EQ(4096, writer.write(data.data(), data.size()));
        EXPECT_EQ(4096, writer.write(zeros.data(), zeros.size()));
        // A write of no bytes returns 0 and leaves the position alone, which the next skip
        // confirms.
        EXPECT_EQ(0, writer.write(zeros.data(), 0));
        // Unlike write, which returns the count it was given, skip returns the position reached:
        // 4096 + 4096 + 100 = 8292. The next data block therefore starts off a block boundary.
        EXPECT_EQ(8192 + 100, writer.skip(100));
        EXPECT_EQ(4096, writer.write(data.data(), data.size()));
        expected = data + std::string(4096 + 100, '\0') + data;
    }
    EXPECT_EQ(expected, testsupport::readFile(path));
    {
        // Reopens the 12388-byte file from above; the old data has to vanish although nothing is
        // written this time.
        SparseFileWriter writer(path);
        EXPECT_EQ(300, writer.skip(300));  // ending in a skip still gives the full length
    }
    EXPECT_EQ(std::string(300, '\0'), testsupport::readFile(path));
}

TEST(SparseFileWriterTest, refusesUncreatablePathsAndSymbolicLinks) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string target = scratch.write("target", "keep");
    ASSERT_EQ(0, ::symlink(target.c_str(), scratch.at("link").c_str()));
    // The first path fails because its parent directory does not exist, the second because it is a
    // link, although the link's target could be written.
    for (const std::string& path : {scratch.at("missing/file"), scratch.at("link")}) {
        try {
            SparseFileWriter writer(path);
            // Reached when the constructor did not throw, which is the failure here.
            ADD_FAILURE() << path;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ("SparseFileWriter: opening file failed", error.what());
        }
        EXPECT_THROW(GZFileWriter(path, "wb1"), std::runtime_error);
    }
    // Following the link would have truncated the target before any byte was written, so its
    // content shows that the open itself refused.
    EXPECT_EQ("keep", testsupport::readFile(target));
}

// A writer made below a directory's descriptor holds it: a discard later
// removes its own file, never one of a directory opened meanwhile.
TEST(SparseFileWriterTest, aDiscardRemovesTheFileBelowTheDirectoryItWasGiven) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    const std::string own = scratch.makeDirectory("own", 0700);
    const std::string other = scratch.makeDirectory("other", 0700);
    // The directory descriptor is a temporary handed over to the writer, and "core" is resolved
    // below it.
    SparseFileWriter writer(util::FileDescriptor(::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "core",
                            RunFile::Charge::OTHER);
    const std::string kept = scratch.write("other/core", "keep");
    // A new descriptor takes the lowest free number. Had the writer closed its own early, this one
    // could get that number, and the discard would then remove other/core.
    const util::FileDescriptor meanwhile(::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(exists(own + "/core"));
    writer.discard();
    EXPECT_FALSE(exists(own + "/core"));
    EXPECT_EQ("keep", testsupport::readFile(kept));
}

TEST(GZFileWriterTest, writesAGzipFileThatGzipReads) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string compressed = scratch.at("data.gz");
    std::string expected;
    // The fixed seed gives the same bytes on each run, and random bytes hardly shrink, so the
    // compressor has to pass on nearly the full 64 KiB.
    std::mt19937 random(7);
    {
        GZFileWriter writer(compressed, "wb1");
        std::string block(65536, '\0');
        for (char& c : block) c = static_cast<char>(random());
        EXPECT_EQ(65536, writer.write(block.data(), block.size()));
        // The position counts uncompressed bytes: 65536 + 5000 = 70536. The skipped stretch must
        // come out of zcat as 5000 zero bytes.
        EXPECT_EQ(65536 + 5000, writer.skip(5000));
        EXPECT_EQ(3, writer.write("end", 3));
        expected = block + std::string(5000, '\0') + "end";
        // Closing explicitly reports whether the file was completed. Afterwards a write returns
        // -1, and the destructor still runs on the closed writer.
        EXPECT_TRUE(writer.close());
        EXPECT_EQ(-1, writer.write("x", 1));
    }
    std::string plain = scratch.write("expected", expected);
    EXPECT_EQ(0, shell("gzip -t " + compressed));
    // The status of a pipeline is that of its last command, here cmp, so the stream's integrity is
    // tested separately with gzip -t.
    EXPECT_EQ(0, shell("zcat " + compressed + " | cmp - " + plain));
    struct stat status;
    ASSERT_EQ(0, ::stat(compressed.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);
}

TEST(FileOperationsTest, gzipFileCompressesAndRemovesOnlyWhenComplete) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string content(20000, 'c');
    std::string path = scratch.write("core.1", content);
    // The second argument asks for the original to be removed once the copy is complete; the call
    // with false below keeps it.
    EXPECT_TRUE(dumpproc_gzipFile(path, true));
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(content, testsupport::runShell("zcat " + path + ".gz").output);

    std::string kept = scratch.write("kept", "text");
    EXPECT_TRUE(dumpproc_gzipFile(kept, false));
    EXPECT_TRUE(exists(kept));
    EXPECT_EQ(0, shell("gzip -t " + kept + ".gz"));

    // The compressed copy cannot be created: the original stays.
    std::string blocked = scratch.write("blocked", "text");
    // A directory occupying the .gz name makes creation fail even for root, whom permission bits
    // would not stop.
    ASSERT_EQ(0, ::mkdir((blocked + ".gz").c_str(), 0700));
    EXPECT_FALSE(dumpproc_gzipFile(blocked, true));
    EXPECT_TRUE(exists(blocked));
    EXPECT_TRUE(exists(blocked + ".gz"));  // not ours: left alone
    int error = 0;
    // The optional third argument receives the errno value of the failure. No empty .gz may be
    // left behind for a source that could not be opened.
    EXPECT_FALSE(dumpproc_gzipFile(scratch.at("absent"), true, &error));
    EXPECT_EQ(ENOENT, error);
    EXPECT_FALSE(exists(scratch.at("absent.gz")));
}

// A clock each look at which passes a second: a compression slower than the
// machine it runs on.
class SlowCompressionClock : public RunClock {
public:
    // Time moves only when asked for: the looks return 1000, 2000, 3000 and so on. The deadline
    // thus passes after a number of looks, whatever the real speed.
    int64_t nowMs() override { return now_ += 1000; }
    int waitReadable(int, int64_t) override { return 1; }

private:
    int64_t now_ = 0;
};

// A compression still going when root's own steps must end (the alarm
// nears) leaves no partial copy: the original stays whole, the copy is
// removed, and the failure says why.
TEST(FileOperationsTest, gzipFilePastTheRunsDeadlineLeavesTheOriginalWhole) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    // 4 MiB of seeded random bytes, which hardly compress.
    std::string content(1 << 22, '\0');
    std::mt19937 random(153);
    for (char& byte : content) byte = static_cast<char>(random());
    const std::string path = scratch.write("core.1", content);
    SlowCompressionClock clock;
    // The clock goes in before the deadline is started, so that the start and the later looks are
    // measured on the same clock.
    dumpproc_setRunClockForTest(&clock);
    dumpproc_startRunDeadline(5);
    int error = 0;
    const bool compressed = dumpproc_gzipFile(path, true, &error);
    // Deadline and clock are put back before the second compression, which must run without them.
    // The clock is a local object, so the pointer to it must not stay installed past this test.
    dumpproc_startRunDeadline(0);
    dumpproc_setRunClockForTest(nullptr);
    EXPECT_FALSE(compressed);
    EXPECT_EQ(ETIME, error);
    EXPECT_FALSE(exists(path + ".gz"));
    EXPECT_EQ(content, testsupport::readFile(path));
    // Within its time, the same file is compressed whole.
    EXPECT_TRUE(dumpproc_gzipFile(path, true));
    EXPECT_EQ(content, testsupport::runShell("zcat " + path + ".gz").output);
}

TEST(FileOperationsTest, copyFileToDirectory) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string content(10000, 'q');
    std::string source = scratch.write("in/app.log", content);
    // The directory "out" is not made beforehand; the copy creates it and keeps the last part of
    // the source's name.
    dumpproc_copyFileToDirectory(source, scratch.at("out"));
    EXPECT_EQ(content, testsupport::readFile(scratch.at("out/app.log")));
    // With an empty directory name the call just has to return.
    dumpproc_copyFileToDirectory(source, "");
    // A blocking open of a FIFO for reading waits for a writer, and none ever comes here.
    ASSERT_EQ(0, ::mkfifo(scratch.at("in/fifo").c_str(), 0600));
    dumpproc_copyFileToDirectory(scratch.at("in/fifo"), scratch.at("out"));  // no hang, nothing copied
    EXPECT_FALSE(exists(scratch.at("out/fifo")));

    // A copy is made whole or not at all: one the budget cannot hold is not
    // begun (an earlier copy stays as it was), one it can is taken at once.
    dumpproc_setRunBudget(BUDGET_END_LINE_ROOM + content.size() - 1);
    // Beyond the room for the end line the budget holds 9999 bytes, one too few for the 10000-byte
    // file.
    dumpproc_copyFileToDirectory(source, scratch.at("cut"));
    EXPECT_FALSE(exists(scratch.at("cut/app.log")));
    // Beginning this copy would have truncated the earlier one, so unchanged content shows that
    // the budget was asked first.
    dumpproc_copyFileToDirectory(source, scratch.at("out"));
    EXPECT_TRUE(content == testsupport::readFile(scratch.at("out/app.log")));
    EXPECT_TRUE(dumpproc_budgetEnded());
    // Setting the budget again starts afresh. Now the file fits exactly, and 0 is left although
    // the room for the end line was part of the amount set.
    dumpproc_setRunBudget(BUDGET_END_LINE_ROOM + content.size());
    dumpproc_copyFileToDirectory(source, scratch.at("whole"));
    EXPECT_TRUE(content == testsupport::readFile(scratch.at("whole/app.log")));
    EXPECT_EQ(0u, dumpproc_budgetLeft());
    // Without this the limit would carry over to later tests in the same process.
    dumpproc_clearRunBudget();
}

TEST(FileOperationsTest, elfClassOfFiles) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    struct Case {
        std::string path;
        int elfClass;
    };
    // The byte after the four magic bytes decides: 1 gives 32, 2 gives 64, and 3 gives 0, as do a
    // file ending before that byte, a script, an absent file and a directory. The "elf64" file has
    // just five bytes, so nothing further is needed. The literals are split after \x7f because the
    // E would otherwise be read as another hex digit. The first case expects a 64-bit /bin/sh.
    const Case cases[] = {
        {"/bin/sh", 64},
        {scratch.write("elf32", std::string("\x7f"
                                            "ELF\x01\x01\x01",
                                            7) +
                                    std::string(50, '\0')),
         32},
        {scratch.write("elf64", std::string("\x7f"
                                            "ELF\x02",
                                            5)),
         64},
        {scratch.write("odd", std::string("\x7f"
                                          "ELF\x03",
                                          5)),
         0},
        {scratch.write("short", std::string("\x7f"
                                            "ELF",
                                            4)),
         0},
        {scratch.write("script", "#!/bin/sh\necho\n"), 0},
        {scratch.at("absent"), 0},
        {scratch.path(), 0},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.elfClass, dumpproc_getElfClass(testCase.path)) << testCase.path;
}

TEST(FileOperationsTest, removalWalksStayInTheirTree) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string outside = scratch.write("outside/precious.gz", "keep");
    std::string dump = scratch.makeDirectory("dump", 0700);
    scratch.write("dump/core_1.core", "core");
    scratch.write("dump/core_1.core.gz", "gz");
    scratch.write("dump/libs.tar.gz", "gz");
    scratch.write("dump/summary.txt", "summary");
    scratch.write("dump/libs/lib.so", "lib");
    // A directory whose name ends in .gz must survive the .gz pass, which removes files.
    scratch.makeDirectory("dump/dir.gz", 0700);
    // Following this link would reach outside/precious.gz, whose name matches as well; the second
    // link points at that file directly.
    ASSERT_EQ(0, ::symlink(scratch.at("outside").c_str(), scratch.at("dump/escape").c_str()));
    ASSERT_EQ(0, ::symlink(outside.c_str(), scratch.at("dump/escape.gz").c_str()));

    EXPECT_EQ(0, dumpproc_removeGzFiles(dump));
    EXPECT_FALSE(exists(scratch.at("dump/core_1.core.gz")));
    EXPECT_FALSE(exists(scratch.at("dump/libs.tar.gz")));
    for (const char* kept :
         {"dump/core_1.core", "dump/summary.txt", "dump/libs/lib.so", "dump/dir.gz", "dump/escape", "dump/escape.gz"}) {
        EXPECT_TRUE(exists(scratch.at(kept))) << kept;
    }

    // The links go with the tree, their targets do not.
    EXPECT_EQ(0, dumpproc_removeTree(dump));
    EXPECT_FALSE(exists(dump));
    EXPECT_EQ("keep", testsupport::readFile(outside));
}
