/*
 * Checks the ZIP writer end to end against an in-memory output, with Python's zipfile and unzip
 * reading some of the finished archives back. A test opens a writer on a MemoryOutput, adds
 * entries through open, write and close in that order, then hands the writer to zipCloseResumable,
 * sometimes after flushing the central directory itself. Lowering the output's limit midway forces
 * short writes, which is how the resumable flush is driven through its incomplete states. The
 * output must outlive the writer, since the tests read its bytes and close count after the writer
 * is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "ZipTestSupport.h"
#include "util/zip/ZipWriter.h"

namespace {

using util::zip::ZipWriter;

// An output in memory whose calls take at most `limit` bytes (0: no limit).
class MemoryOutput : public util::zip::ZipOutput {
public:
    // A short write still keeps the bytes it reports as taken, so a caller that resumes after them
    // leaves neither a gap nor a repeat.
    size_t write(const void* data, size_t length) override {
        const size_t taken = limit == 0 ? length : std::min(length, limit);
        bytes.append(static_cast<const char*>(data), taken);
        return taken;
    }
    uint64_t tell() override { return bytes.size(); }
    int close() override {
        ++closes;
        return 0;
    }

    std::string bytes;
    int closes = 0;
    // The most bytes one call takes; 0 for no limit.
    size_t limit = 0;
};

// tm_year counts from 1900 and tm_mon from 0, so month 10 is November.
std::tm fixedDate() {
    std::tm date{};
    date.tm_year = 2023 - 1900;
    date.tm_mon = 10;
    date.tm_mday = 30;
    date.tm_hour = 12;
    date.tm_min = 34;
    date.tm_sec = 56;
    return date;
}

// A failed ASSERT here returns from this helper only; the calling test carries on with fewer
// entries.
void addEntries(ZipWriter& writer, int count) {
    const std::tm date = fixedDate();
    for (int i = 0; i < count; ++i) {
        const std::string name = "entry-" + std::to_string(i);
        ASSERT_EQ(0, writer.openNewFileInZip(name, date, -1));
        ASSERT_EQ(0, writer.writeInFileInZip(name.data(), name.size()));
        ASSERT_EQ(0, writer.closeFileInZip());
    }
}

// Closes without a prior flush, so the close has to write the whole central directory itself; with
// no limit set, each write is taken in full.
std::string oneGoArchive(int count) {
    MemoryOutput output;
    std::unique_ptr<ZipWriter> writer = ZipWriter::open(output);
    addEntries(*writer, count);
    EXPECT_EQ(0, util::zip::zipCloseResumable(std::move(writer), nullptr));
    return output.bytes;
}

TEST(ZipWriterTest, ZipSixtyFourEndRecordsFromEntry65536On) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << ziptest::bulkArchiveSkipReason;
#endif
    testsupport::ScratchDirectory scratch("kestrova-zipwriter");
    // The plain end record holds the entry count in 16 bits: 65535 still fits, 65536 does not.
    for (int count : {65535, 65536}) {
        SCOPED_TRACE(count);
        const std::string path = scratch.write("n.zip", oneGoArchive(count));
        const ziptest::Inspection result = ziptest::inspect(path);
        ASSERT_TRUE(result.ok) << result.output.substr(0, 2000);
        EXPECT_EQ(static_cast<size_t>(count), result.entries.size());
        EXPECT_EQ(count == 65536, result.zip64End);
        EXPECT_EQ(0, ziptest::unzipTest(path));
    }
}

TEST(ZipWriterTest, FlushOnASmallOutputResumesAndMatchesAOneGoFlush) {
    const int count = 300;
    const std::string reference = oneGoArchive(count);
    MemoryOutput output;
    std::unique_ptr<ZipWriter> writer = ZipWriter::open(output);
    addEntries(*writer, count);
    // All entries are closed by now, so the current size is the offset where the central directory
    // begins.
    const size_t directoryStart = output.bytes.size();
    // From here on every call takes at most 100 bytes.
    output.limit = 100;
    int incomplete = 0;
    int status;
    while ((status = util::zip::zipFlushCentralDirectory(writer.get())) == util::zip::ZIP_STATUS_INCOMPLETE) {
        ++incomplete;
        // Stops a flush that makes no progress from looping forever.
        ASSERT_LT(incomplete, 100000);
    }
    ASSERT_EQ(0, status);
    // Each central header takes at least 46 bytes plus a name of 7 to 9, so 300 entries need at
    // least 16390 bytes, or 164 writes of 100.
    EXPECT_GT(incomplete, 100);
    EXPECT_EQ(0, util::zip::zipCloseResumable(std::move(writer), nullptr));
    EXPECT_EQ(1, output.closes);
    // Byte for byte the archive of a one-go close, whose directory offset is
    // the position at the first flush call.
    EXPECT_TRUE(reference == output.bytes);
    testsupport::ScratchDirectory scratch("kestrova-zipwriter");
    const ziptest::Inspection result = ziptest::inspect(scratch.write("small.zip", output.bytes));
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(directoryStart, result.centralDirectoryOffset);
    EXPECT_EQ(static_cast<size_t>(count), result.entries.size());
}

TEST(ZipWriterTest, FlushWithoutEntriesFinishesAtOnce) {
    MemoryOutput output;
    output.bytes = "prefix";
    std::unique_ptr<ZipWriter> writer = ZipWriter::open(output);
    EXPECT_EQ(0, util::zip::zipFlushCentralDirectory(writer.get()));
    EXPECT_EQ(0, util::zip::zipCloseResumable(std::move(writer), nullptr));
    // The end record names the start recorded at the flush: 6.
    ASSERT_EQ(6u + 22u, output.bytes.size());
    // The directory offset is a little-endian field 16 bytes into the end record, so its low byte
    // holds the 6.
    EXPECT_EQ(6, static_cast<unsigned char>(output.bytes[6 + 16]));
}

TEST(ZipWriterTest, CloseAfterAnIncompleteFlushFailsAndFreesTheWriter) {
    MemoryOutput output;
    std::unique_ptr<ZipWriter> writer = ZipWriter::open(output);
    addEntries(*writer, 200);
    // An entry left open is closed by the flush.
    ASSERT_EQ(0, writer->openNewFileInZip("open", fixedDate(), -1));
    ASSERT_EQ(0, writer->writeInFileInZip("abc", 3));
    output.limit = 100;
    ASSERT_EQ(util::zip::ZIP_STATUS_INCOMPLETE, util::zip::zipFlushCentralDirectory(writer.get()));
    // The 200 finished entries plus the one the flush closed; an incomplete directory does not
    // change the count.
    EXPECT_EQ(201u, writer->getNumberOfEntries());
    // The limit is still 100, so the rest of the directory cannot go out in one write; the output
    // is closed once all the same.
    EXPECT_EQ(util::zip::ZIP_STATUS_ERRNO, util::zip::zipCloseResumable(std::move(writer), nullptr));
    EXPECT_EQ(1, output.closes);
}

TEST(ZipWriterTest, NullWriterAndMisuseAreParameterErrors) {
    EXPECT_EQ(util::zip::ZIP_STATUS_PARAMERROR, util::zip::zipFlushCentralDirectory(nullptr));
    EXPECT_EQ(util::zip::ZIP_STATUS_PARAMERROR, util::zip::zipCloseResumable(nullptr, nullptr));
    MemoryOutput output;
    std::unique_ptr<ZipWriter> writer = ZipWriter::open(output);
    // No entry is open yet, so there is nothing to write to or close. These errors leave the
    // writer usable, as the successful close below shows.
    EXPECT_EQ(util::zip::ZIP_STATUS_PARAMERROR, writer->writeInFileInZip("a", 1));
    EXPECT_EQ(util::zip::ZIP_STATUS_PARAMERROR, writer->closeFileInZip());
    EXPECT_EQ(0, util::zip::zipCloseResumable(std::move(writer), "comment"));
    EXPECT_EQ("comment", output.bytes.substr(output.bytes.size() - 7));
}

TEST(ZipWriterTest, DosDatesAreClampedToTheirRange) {
    std::tm early{};
    early.tm_year = 70;
    early.tm_mday = 1;
    // 1970 lies before 1980, the first DOS year, so the result is 1980-01-01 at midnight: 1 + 32 *
    // 1 + 512 * 0 = 33, or 0x21, in the upper 16 bits.
    EXPECT_EQ(0x00210000u, util::zip::toDosDate(early));
    // DOS time counts in two-second steps, so 56 seconds become 28, and the year is stored as 2023
    // - 1980 = 43.
    const std::tm date = fixedDate();
    // 2023-11-30 12:34:56: day 30 + 32 * 11 + 512 * 43, time 28 + 32 * 34 + 2048 * 12.
    EXPECT_EQ((30u + 32u * 11u + 512u * 43u) << 16 | (28u + 32u * 34u + 2048u * 12u), util::zip::toDosDate(date));
}

}  // namespace
