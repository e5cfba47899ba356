// Offline unwinding of real kernel cores of a crasher built without
// optimisation: thread 0 as gdb and eu-stack show it, a stripped library's
// frame, the frame limit, a stack overflow in the dump log's thread list, and
// a garbage file.
#include <libunwind.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CrashCores.h"
#include "dumpproc/base/DumpLog.h"
#include "dumpproc/unwinding/CoreHandle.h"
#include "dumpproc/unwinding/CoreUnwinding.h"
#include "dumpproc/unwinding/StackFrame.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace dumpproc {
namespace {

using dumpproc_test::CrashCore;
using dumpproc_test::kernelCrash;

// The listed files are attached before the threads are unwound, because the unwinder needs their
// unwind tables and symbols.
std::vector<Thread> unwind(CoreHandle& handle) {
    handle.attachListedFiles();
    std::vector<Thread> threads;
    dumpproc_unwindThreads(threads, handle, {});
    return threads;
}

// The function names of a debugger's listing up to and including main.
std::vector<std::string> namesUpToMain(const std::string& listing, const std::regex& line) {
    // Lines that do not match are skipped and the first group must be the function name. Stopping
    // after main leaves out the startup frames below it, which the tools need not show alike.
    // Without main, all matched names are returned.
    std::vector<std::string> names;
    std::istringstream stream(listing);
    std::smatch match;
    for (std::string text; std::getline(stream, text);) {
        if (!std::regex_search(text, match, line)) continue;
        names.push_back(match[1].str());
        if (names.back() == "main") break;
    }
    return names;
}

// Stops at the same place as the overload for listings, so the two results can be compared
// directly.
std::vector<std::string> namesUpToMain(const Thread& thread) {
    std::vector<std::string> names;
    for (const StackFrame& frame : thread.frames) {
        names.push_back(frame.function);
        if (frame.function == "main") break;
    }
    return names;
}

class CoreUnwindingTest : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so a core or log left by one cannot be picked up by
    // another.
    testsupport::ScratchDirectory scratch_{"kestrova-dumpproc"};

    std::unique_ptr<CoreHandle> open(const CrashCore& crash) {
        std::string error;
        std::unique_ptr<CoreHandle> handle = CoreHandle::open(crash.core, error);
        // ASSERT cannot be used in a function that returns a value, so this only records the
        // failure and each caller asserts the handle itself.
        EXPECT_TRUE(handle) << error;
        return handle;
    }
};

TEST_F(CoreUnwindingTest, threadZeroAsGdbAndEuStackShowIt) {
    CrashCore crash = kernelCrash("chain", scratch_.path());
    // An empty core path means the kernel left none; the reason goes into the skip message.
    if (crash.core.empty()) GTEST_SKIP() << crash.reason;
    std::unique_ptr<CoreHandle> handle = open(crash);
    ASSERT_TRUE(handle);

    // The accessors refuse what the core does not cover: the probe of the
    // stack bounds tells that apart from a failed read.
    uint64_t word = 0;
    EXPECT_EQ(-UNW_EINVAL, handle->readWord(8, word));
    std::vector<Thread> threads = unwind(*handle);
    ASSERT_EQ(1u, threads.size());
    const Thread& thread = threads[0];
    ASSERT_FALSE(thread.frames.empty());
    EXPECT_EQ(0, handle->readWord(thread.frames[0].sp, word));
    // With 0 here the subtraction below would wrap to an address no core covers, and that check
    // would pass for the wrong reason.
    ASSERT_NE(0u, thread.stackLow);
    // One page below the low end of the stack must be outside the core, which shows that stackLow
    // is the real edge.
    EXPECT_EQ(-UNW_EINVAL, handle->readWord(thread.stackLow - 4096, word));
    EXPECT_FALSE(thread.stackOverflow);

    std::vector<std::string> ours = namesUpToMain(thread);
    // Frames run from the innermost outwards, so the crashing function is first.
    EXPECT_EQ((std::vector<std::string>{"level_three", "level_two", "level_one", "main"}), ours);
    EXPECT_NE(std::string::npos, thread.frames[0].module.find("UnwindCrasher"));

    // The cut below keeps the text from the last "#0" line on. If there is none, rfind gives npos,
    // adding 1 makes it 0 and the whole output stays.
    std::string gdb =
        testsupport::runShell("gdb -batch -ex bt " + crash.helper + " " + crash.core + " 2>/dev/null").output;
    // gdb shows frame 0 once when it loads the core, then the backtrace.
    gdb = gdb.substr(std::min(gdb.size(), gdb.rfind("\n#0 ") + 1));
    // gdb leaves out the address for some frames, so both "#0  level_three (" and "#1  0x401136 in
    // level_two (" have to match.
    EXPECT_EQ(ours, namesUpToMain(gdb, std::regex(R"(^#\d+\s+(?:0x[0-9a-f]+ in )?([A-Za-z_][\w:]*))"))) << gdb;
    std::string euStack =
        testsupport::runShell("eu-stack --core=" + crash.core + " --executable=" + crash.helper + " 2>/dev/null")
            .output;
    // Here the address is required and no "in" follows it, unlike in gdb's listing.
    EXPECT_EQ(ours, namesUpToMain(euStack, std::regex(R"(^#\d+\s+0x[0-9a-f]+\s+([A-Za-z_][\w:]*))"))) << euStack;
}

TEST_F(CoreUnwindingTest, strippedLibraryFrameIsNamedByItsImageBase) {
    CrashCore crash = kernelCrash("stripped", scratch_.path());
    if (crash.core.empty()) GTEST_SKIP() << crash.reason;
    std::unique_ptr<CoreHandle> handle = open(crash);
    ASSERT_TRUE(handle);
    std::vector<Thread> threads = unwind(*handle);
    ASSERT_FALSE(threads.empty());
    ASSERT_GE(threads[0].frames.size(), 3u);
    const StackFrame& frame = threads[0].frames[0];
    EXPECT_EQ(IMAGEBASE_NAME, frame.function);
    EXPECT_NE(std::string::npos, frame.module.find("/plain-libs/libplain_stripped.so")) << frame.module;
    const MappedModule* holding = nullptr;
    // A mapping includes its start and excludes its end, so an address on the border of two
    // mappings belongs to the upper one.
    for (const MappedModule& module : handle->files()) {
        if (frame.ip >= module.start && frame.ip < module.end) holding = &module;
    }
    ASSERT_NE(nullptr, holding);
    // The offset counts from the start of the mapping that holds the address: with a start of
    // 0x7f0000001000, an address of 0x7f0000001234 gives 0x234.
    EXPECT_EQ(frame.ip - holding->start, frame.offset);
    // The exported caller still has its name; the walk goes on to main.
    EXPECT_EQ("stripped_test_entry", threads[0].frames[1].function);
    EXPECT_EQ("main", threads[0].frames[2].function);
}

TEST_F(CoreUnwindingTest, deepRecursionStopsAtFiftyFrames) {
    CrashCore crash = kernelCrash("recurse", scratch_.path());
    if (crash.core.empty()) GTEST_SKIP() << crash.reason;
    std::unique_ptr<CoreHandle> handle = open(crash);
    ASSERT_TRUE(handle);
    std::vector<Thread> threads = unwind(*handle);
    ASSERT_FALSE(threads.empty());
    EXPECT_EQ(MAX_THREAD_FRAMES, threads[0].frames.size());
    // Reaching the frame limit is a normal end of the walk, not an unwinding error.
    EXPECT_EQ(0, threads[0].endCode);
    // Index 49 is the last of the fifty frames and must still be inside the recursion, so main is
    // not reached.
    EXPECT_EQ("recurse_deep", threads[0].frames[49].function);
}

TEST_F(CoreUnwindingTest, stackOverflowIsListedAndClassified) {
    CrashCore crash = kernelCrash("overflow", scratch_.path());
    if (crash.core.empty()) GTEST_SKIP() << crash.reason;
    std::string dumpDirectory = scratch_.makeDirectory("dump", 0700);
    std::string logPath = dumpDirectory + "/UnwindCrasher.log";
    // The unwinding writes its report to the log opened here, so opening comes first. The log is
    // closed again before the test reads it back.
    ASSERT_TRUE(dumpproc_openDumpLog(logPath));
    CrashSummary summary;
    dumpproc_unwindCore(summary, crash.core, {}, dumpDirectory, "", 11, "/nonexistent");
    dumpproc_closeDumpLog();
    std::string log = testsupport::readFile(logPath);
    EXPECT_NE(std::string::npos, log.find("thread: 0 - stack range: ")) << log;
    EXPECT_NE(std::string::npos, log.find(", STACK OVERFLOW")) << log;
    EXPECT_NE(std::string::npos, log.find("UnwindCrasher!overflow_stack+0x")) << log;
    EXPECT_NE(std::string::npos, log.find("mapped files:")) << log;
    // The classification must reach the summary as well as the log text.
    EXPECT_EQ("stack overflow", summary.faultReason);
    EXPECT_NE(std::string::npos, summary.executablePath.find("/UnwindCrasher")) << summary.executablePath;
    EXPECT_NE(std::string::npos, summary.faultLocation.find("UnwindCrasher!overflow_stack+0x"));
    // The exit code is that of grep, the last command in the pipe, so 0 means the archive lists
    // the crasher.
    EXPECT_EQ(0, testsupport::runShell("tar -tzf " + dumpDirectory + "/libs.tar.gz | grep -q UnwindCrasher").exitCode);
}

TEST_F(CoreUnwindingTest, garbageFileIsLoggedAndLeavesTheSummaryEmpty) {
    std::string garbage = scratch_.write("garbage.core", std::string(5000, 'g'));
    std::string logPath = scratch_.at("garbage.log");
    ASSERT_TRUE(dumpproc_openDumpLog(logPath));
    CrashSummary summary;
    // A value set beforehand shows that the call clears the field; an untouched empty summary
    // would prove nothing.
    summary.faultLocation = "stale";
    dumpproc_unwindCore(summary, garbage, {}, scratch_.path(), "", 11, "");
    dumpproc_closeDumpLog();
    EXPECT_NE(std::string::npos, testsupport::readFile(logPath).find("_UCD_create('" + garbage + "') failed"));
    EXPECT_TRUE(summary.faultLocation.empty());
    EXPECT_FALSE(summary.appearsVemorRelevant);
}

TEST(DemangleTest, cppNamesAndPlainNames) {
    // In the mangled name "Ss" is the standard abbreviation for std::string and "RK" makes it a
    // const reference.
    EXPECT_EQ("dumpproc::dumpproc_demangle(std::string const&)",
              dumpproc_demangle("_ZN8dumpproc17dumpproc_demangleERKSs"));
    EXPECT_EQ("level_three", dumpproc_demangle("level_three"));
    // The prefix alone is no valid mangled name, so it comes back unchanged, as a plain name does.
    EXPECT_EQ("_Z", dumpproc_demangle("_Z"));
}

}  // namespace
}  // namespace dumpproc
