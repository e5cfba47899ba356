/*
 * Archives a 1 MiB file and a sparse file just over 4 GiB, each in its own run of the helper
 * program, and compares what the two runs report. Separate processes matter because a peak
 * resident size never falls within one process, so the small run gives a clean baseline for the
 * big one. The big archive is then tested with unzip and its single entry inspected for the full
 * 64-bit size.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "../ZipTestSupport.h"

namespace {

struct HelperRun {
    unsigned long long total = 0;
    unsigned long long read = 0;
    long peakKilobytes = 0;
};

// Failed expectations here are recorded without stopping the test, since gtest's ASSERT macros
// cannot be used in a function that returns a value; counters that were not parsed stay 0.
HelperRun archive(const std::string& source, const std::string& target) {
    const testsupport::ChildResult run =
        testsupport::runChild({testsupport::helperPath("ZipStreamHelper"), source, target}, {});
    EXPECT_EQ(0, run.exitCode) << run.output;
    HelperRun result;
    EXPECT_EQ(3, std::sscanf(run.output.c_str(), "total=%llu read=%llu hwm=%ld", &result.total, &result.read,
                             &result.peakKilobytes))
        << run.output;
    return result;
}

// Just past 4 GiB, where the sizes no longer fit the 32-bit fields: each
// further gigabyte only adds a quarter minute of deflating and testing zeros.
TEST(ZipStreamLargeFileTest, SparseFileBeyondFourGibGetsZip64SizesInBoundedMemory) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << ziptest::bulkArchiveSkipReason;
#endif
    testsupport::ScratchDirectory scratch("kestrova-zipbig");
    const std::string small = scratch.write("small.dat", std::string(1024 * 1024, 'x'));
    const std::string big = scratch.at("big.dat");
    // 4294967296 + 1048576 = 4296015872, past the 32-bit maximum of 4294967295. The ull suffix
    // keeps the shift from overflowing int.
    const unsigned long long size = (4ull << 30) + (1 << 20);
    // truncate only sets the length, so the file reads as zeros without gigabytes being written to
    // disk first.
    ASSERT_EQ(0, testsupport::runShell("truncate -s " + std::to_string(size) + " " + ziptest::quote(big)).exitCode);

    const HelperRun smallRun = archive(small, scratch.at("small.zip"));
    const HelperRun bigRun = archive(big, scratch.at("big.zip"));
    EXPECT_EQ(size, bigRun.total);
    EXPECT_EQ(bigRun.total, bigRun.read);
    EXPECT_EQ(smallRun.total, smallRun.read);
    // The peak stays at the window and zlib's state, whatever the file size.
    EXPECT_LT(bigRun.peakKilobytes, smallRun.peakKilobytes + 1024)
        << "small " << smallRun.peakKilobytes << " kB, big " << bigRun.peakKilobytes << " kB";

    EXPECT_EQ(0, ziptest::unzipTest(scratch.at("big.zip")));
    const ziptest::Inspection result = ziptest::inspect(scratch.at("big.zip"));
    ASSERT_TRUE(result.ok) << result.output;
    ASSERT_EQ(1u, result.entries.size());
    EXPECT_EQ(size, result.entries[0].size);
    EXPECT_TRUE(result.entries[0].hasDescriptor);
    EXPECT_EQ(size, result.entries[0].descriptorUncompressed);
}

}  // namespace
