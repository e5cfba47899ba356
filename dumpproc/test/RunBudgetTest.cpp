// A run's byte budget: every writer takes its bytes before writing, the first
// write past it ends the dump with one line of the dump log, kept within the
// budget, and nothing is written after it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "dumpproc/base/CrashSummary.h"
#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunBudget.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/summary/SummaryFiles.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FileDescriptor.h"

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
    // A file of the run: written through the one writer, from the budget.
    std::string written(const std::string& name, const std::string& content) {
        const util::FileDescriptor directory(::open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        RunFile file(directory.get(), name);
        EXPECT_TRUE(file.open(RunFile::Creation::NEW));
        EXPECT_EQ(static_cast<int64_t>(content.size()), file.write(content.data(), content.size()));
        file.keep();
        return scratch_.at(name);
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

// A compressed copy needs room of its own while the original is still
// there: both count at the peak, and the original's bytes come back once it
// is removed.
TEST_F(RunBudgetTest, theCompressedCopyNeedsItsOwnRoomBesideTheOriginal) {
    dumpproc_setRunBudget(BUDGET_END_LINE_ROOM + (1 << 20) + 16384);
    const std::string core = written("x.core", std::string(1 << 20, 'c'));
    ASSERT_TRUE(dumpproc_gzipFile(core, true));
    const off_t compressed = sizeOf(core + ".gz");
    ASSERT_GT(compressed, 0);
    EXPECT_EQ(-1, sizeOf(core));
    EXPECT_EQ((1u << 20) + 16384 - static_cast<uint64_t>(compressed), dumpproc_budgetLeft());
    EXPECT_EQ((1u << 20) + static_cast<uint64_t>(compressed), dumpproc_budgetPeak());
    // Random bytes do not compress: with no more left than the original's
    // size the copy passes the budget, ends the dump and is removed; the
    // original stays.
    std::string noise(4 << 20, '\0');
    unsigned state = 12345;
    for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    dumpproc_setRunBudget(BUDGET_END_LINE_ROOM + 2 * noise.size());
    const std::string random = written("y.core", noise);
    int error = 0;
    EXPECT_FALSE(dumpproc_gzipFile(random, true, &error));
    EXPECT_EQ(EDQUOT, error);
    EXPECT_TRUE(dumpproc_budgetEnded());
    EXPECT_EQ(-1, sizeOf(random + ".gz"));
    EXPECT_EQ(static_cast<off_t>(noise.size()), sizeOf(random));
    EXPECT_LE(dumpproc_budgetPeak(), 2 * noise.size());
}

// The live capture's producer thread writes dump-log lines while the main
// thread writes the core: both take from the one budget at once, and no
// take is lost from its account.
TEST_F(RunBudgetTest, theCaptureThreadsLinesAndTheCoresWritesTakeFromItAtOnce) {
    const uint64_t budget = uint64_t(1) << 40;
    dumpproc_setRunBudget(budget);
    const std::string log = scratch_.at("dump.log");
    ASSERT_TRUE(dumpproc_openDumpLog(log));
    const uint64_t lines = 3000;
    const std::string line(39, 'l');  // 40 bytes with its newline
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (uint64_t written = 0; written < lines; ++written) dumpproc_dumpLogLine("%s", line.c_str());
        done = true;
    });
    uint64_t taken = 0;
    bool allTaken = true;
    while (!done) {
        allTaken = dumpproc_takeBudget(1) && allTaken;
        ++taken;
    }
    producer.join();
    dumpproc_closeDumpLog();
    EXPECT_TRUE(allTaken);
    EXPECT_EQ(static_cast<off_t>(lines * 40), sizeOf(log));
    EXPECT_FALSE(dumpproc_budgetEnded());
    EXPECT_EQ(budget - BUDGET_END_LINE_ROOM - lines * 40 - taken, dumpproc_budgetLeft());
    EXPECT_EQ(lines * 40 + taken, dumpproc_budgetPeak());

    // Both pass it at once: the dump ends once, its line within the budget.
    const uint64_t small = BUDGET_END_LINE_ROOM + 100000;
    dumpproc_setRunBudget(small);
    const std::string endedLog = scratch_.at("ended.log");
    ASSERT_TRUE(dumpproc_openDumpLog(endedLog));
    std::thread again([&] {
        while (!dumpproc_budgetEnded()) dumpproc_dumpLogLine("%s", line.c_str());
    });
    while (!dumpproc_budgetEnded()) (void)dumpproc_takeBudget(7);
    again.join();
    dumpproc_closeDumpLog();
    const std::string text = testsupport::readFile(endedLog);
    EXPECT_EQ(1u, count(text, "The dump reached its budget of ")) << text.size();
    EXPECT_LE(static_cast<uint64_t>(sizeOf(endedLog)), small);
}

// The one writer: every byte it writes is taken from the budget first (a
// hole holds no disk and takes nothing), the first that would pass it ends the dump and is
// not written, and a discarded file gives its bytes back.
TEST_F(RunBudgetTest, theOneWriterTakesEveryByteAndGivesADiscardedFilesBack) {
    // A write or skip of that many bytes; 0 discards the file.
    struct Step {
        char kind;  // 'w' write, 's' skip, 'd' discard
        uint64_t bytes;
    };
    // budget (0: none), charge, steps -> bytes kept on disk, ended, left
    struct Case {
        uint64_t budget;
        RunFile::Charge charge;
        std::vector<Step> steps;
        off_t kept;
        bool ended;
        uint64_t left;
    };
    const uint64_t room = BUDGET_END_LINE_ROOM;
    const std::vector<Case> cases = {
        {0, RunFile::Charge::RUN, {{'w', 100}, {'w', 200}}, 300, false, UINT64_MAX},
        {room + 1000, RunFile::Charge::RUN, {{'w', 400}, {'w', 600}}, 1000, false, 0},
        {room + 1000, RunFile::Charge::RUN, {{'w', 400}, {'w', 601}, {'w', 1}}, 400, true, 0},
        {room + 1000, RunFile::Charge::RUN, {{'w', 400}, {'d', 0}}, -1, false, 1000},
        {room + 1000, RunFile::Charge::RUN, {{'s', 900}, {'w', 100}}, 1000, false, 900},
        {room + 1000, RunFile::Charge::RUN, {{'w', 1000}, {'s', 4096}}, 5096, false, 0},
        {room + 1000, RunFile::Charge::RUN, {{'s', 1 << 20}, {'w', 1001}}, 1 << 20, true, 0},
        {room + 10, RunFile::Charge::OTHER, {{'w', 100}}, 100, false, 10},
    };
    int number = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(number);
        dumpproc_clearRunBudget();
        if (row.budget != 0) dumpproc_setRunBudget(row.budget);
        const std::string name = "file" + std::to_string(number++);
        const util::FileDescriptor directory(::open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        {
            RunFile file(directory.get(), name, UINT64_MAX, row.charge);
            ASSERT_TRUE(file.open(RunFile::Creation::NEW));
            file.keep();
            const std::string data(1 << 12, 'x');
            for (const Step& step : row.steps) {
                if (step.kind == 'd') {
                    file.discard();
                } else if (step.kind == 's') {
                    (void)file.skip(step.bytes);
                } else {
                    (void)file.write(std::string(step.bytes, 'x').data(), step.bytes);
                }
            }
        }
        EXPECT_EQ(row.kept, sizeOf(scratch_.at(name)));
        EXPECT_EQ(row.ended, dumpproc_budgetEnded());
        EXPECT_EQ(row.left, dumpproc_budgetLeft());
    }
    // A file is never made through a link or into a FIFO.
    const util::FileDescriptor directory(::open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(0, ::symlink(scratch_.at("file0").c_str(), scratch_.at("link").c_str()));
    ASSERT_EQ(0, ::mkfifo(scratch_.at("fifo").c_str(), 0600));
    for (const char* name : {"link", "fifo"}) {
        RunFile file(directory.get(), name);
        EXPECT_FALSE(file.open(RunFile::Creation::APPEND)) << name;
    }
}

}  // namespace

// Once a file's real size is known the budget comes down to what the run
// holds and what may still come, never below what it held at its fullest
// nor above what it was admitted on.
TEST_F(RunBudgetTest, theBudgetComesDownToWhatTheRunHoldsAndMayStillWrite) {
    EXPECT_EQ(UINT64_MAX, dumpproc_lowerRunBudget(10));
    dumpproc_setRunBudget(10000 + BUDGET_END_LINE_ROOM);
    ASSERT_TRUE(dumpproc_takeBudget(3000));
    dumpproc_returnBudget(2000);
    struct Case {
        uint64_t stillToCome;
        uint64_t total;
    };
    // Held 1000, 3000 at the fullest.
    const Case cases[] = {
        {4000, 5000 + BUDGET_END_LINE_ROOM},
        {100, 3000 + BUDGET_END_LINE_ROOM},
        {9000, 3000 + BUDGET_END_LINE_ROOM},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.total, dumpproc_lowerRunBudget(test.stillToCome)) << test.stillToCome;
        EXPECT_EQ(test.total, dumpproc_budgetTotal());
    }
    EXPECT_TRUE(dumpproc_takeBudget(2000));
    EXPECT_FALSE(dumpproc_takeBudget(1));
}
