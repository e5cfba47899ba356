// A run's byte budget: every writer takes its bytes before writing, the first
// write past it ends the dump with one line of the dump log, kept within the
// budget, and nothing is written after it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "dumpproc/base/CrashSummary.h"
#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunBudget.h"
#include "dumpproc/summary/SummaryFiles.h"
#include "testsupport/ScratchDirectory.h"

using namespace dumpproc;

namespace {

off_t sizeOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

class RunBudgetTest : public ::testing::Test {
protected:
    void TearDown() override {
        dumpproc_closeDumpLog();
        dumpproc_clearRunBudget();
    }
    testsupport::ScratchDirectory scratch_{"kestrova-budget"};
};

TEST_F(RunBudgetTest, theFirstWritePastTheBudgetEndsTheDumpWithOneLineWithinIt) {
    EXPECT_EQ(UINT64_MAX, dumpproc_budgetLeft());
    EXPECT_TRUE(dumpproc_takeBudget(UINT64_MAX));
    const uint64_t budget = 8192;
    dumpproc_setRunBudget(budget);
    const std::string log = scratch_.at("dump.log");
    ASSERT_TRUE(dumpproc_openDumpLog(log));
    dumpproc_dumpLogLine("%s", std::string(99, 'a').c_str());
    EXPECT_EQ(budget - BUDGET_END_LINE_ROOM - 100, dumpproc_budgetLeft());
    EXPECT_TRUE(dumpproc_takeBudget(4000));
    dumpproc_returnBudget(1000);
    const uint64_t left = dumpproc_budgetLeft();
    EXPECT_EQ(budget - BUDGET_END_LINE_ROOM - 3100, left);
    EXPECT_FALSE(dumpproc_budgetEnded());
    // One byte more than is left: refused, and the dump ends.
    EXPECT_FALSE(dumpproc_takeBudget(left + 1));
    EXPECT_TRUE(dumpproc_budgetEnded());
    EXPECT_EQ(0u, dumpproc_budgetLeft());
    EXPECT_FALSE(dumpproc_takeBudget(1));
    dumpproc_dumpLogLine("after the end");
    CrashSummary summary;
    summary.executablePath = "/usr/bin/app";
    struct tm start = {};
    dumpproc_writeSummary(summary, scratch_.path().c_str(), {}, start);
    dumpproc_closeDumpLog();
    const std::string written = testsupport::readFile(log);
    EXPECT_EQ(1u, count(written, "The dump reached its budget of 8192 B, it ends here\n")) << written;
    EXPECT_EQ(0u, count(written, "after the end"));
    EXPECT_EQ(-1, sizeOf(scratch_.at("summary.txt")));
    EXPECT_LE(static_cast<uint64_t>(sizeOf(log)), budget);
}

TEST_F(RunBudgetTest, aSummaryIsWrittenWholeOrNotAtAll) {
    CrashSummary summary;
    summary.executablePath = std::string(3000, 'x');
    struct tm start = {};
    dumpproc_setRunBudget(BUDGET_END_LINE_ROOM + 2000);
    dumpproc_writeSummary(summary, scratch_.path().c_str(), {}, start);
    EXPECT_EQ(-1, sizeOf(scratch_.at("summary.txt")));
    dumpproc_setRunBudget(BUDGET_END_LINE_ROOM + 8000);
    dumpproc_writeSummary(summary, scratch_.path().c_str(), {}, start);
    EXPECT_GT(sizeOf(scratch_.at("summary.txt")), 3000);
    EXPECT_EQ(BUDGET_END_LINE_ROOM + 8000 - BUDGET_END_LINE_ROOM - sizeOf(scratch_.at("summary.txt")),
              dumpproc_budgetLeft());
}

// A compressed copy takes the original's place: it may use the original's
// bytes and what is left; the original's go back once it is removed.
TEST_F(RunBudgetTest, theCompressedCopyTakesTheOriginalsPlace) {
    const std::string core = scratch_.write("x.core", std::string(1 << 20, 'c'));
    dumpproc_setRunBudget(BUDGET_END_LINE_ROOM + (1 << 20) + 4096);
    ASSERT_TRUE(dumpproc_takeBudget(1 << 20));
    ASSERT_TRUE(dumpproc_gzipFile(core, true));
    const off_t compressed = sizeOf(core + ".gz");
    ASSERT_GT(compressed, 0);
    EXPECT_EQ((1u << 20) + 4096 - static_cast<uint64_t>(compressed), dumpproc_budgetLeft());
    // Random bytes do not compress: with nothing left besides the original
    // the copy passes the budget, ends the dump and is removed; the original stays.
    std::string noise(4 << 20, '\0');
    unsigned state = 12345;
    for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    const std::string random = scratch_.write("y.core", noise);
    dumpproc_setRunBudget(BUDGET_END_LINE_ROOM + noise.size());
    ASSERT_TRUE(dumpproc_takeBudget(noise.size()));
    int error = 0;
    EXPECT_FALSE(dumpproc_gzipFile(random, true, &error));
    EXPECT_EQ(EDQUOT, error);
    EXPECT_TRUE(dumpproc_budgetEnded());
    EXPECT_EQ(-1, sizeOf(random + ".gz"));
    EXPECT_EQ(static_cast<off_t>(noise.size()), sizeOf(random));
}

}  // namespace
