// Crash frame classification over frame lists (the skip runs, the agent frame,
// relevance, the frame text) and the stack-bounds probe over a memory map.
#include <libunwind.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dumpproc/base/MappedModule.h"
#include "dumpproc/unwinding/CrashClassification.h"

namespace dumpproc {
namespace {

const char LIBC[] = "/lib/x86_64-linux-gnu/libc.so.6";
// The module a frame gets when its name carries none; its base name is the "app" in expected texts
// such as "app!work+0x20".
const char APP[] = "/usr/bin/app";

// Frames named "module:function" or just "function" (then in the app).
Thread threadOf(const std::vector<std::string>& names) {
    // Frames keep the order of the list, so index 0 is the innermost call and the last entry the
    // outermost. The expected fault and agent indexes count in this order.
    Thread thread;
    for (const std::string& name : names) {
        StackFrame frame;
        // Only the first colon splits, so a bare function name must not contain one: "ns::f" would
        // become module "ns" and function ":f".
        size_t colon = name.find(':');
        frame.module = colon == std::string::npos ? APP : name.substr(0, colon);
        frame.function = colon == std::string::npos ? name : name.substr(colon + 1);
        // One fixed offset for each frame, which is why the expected frame texts end in "+0x20".
        frame.offset = 0x20;
        thread.frames.push_back(frame);
    }
    return thread;
}

TEST(CrashClassificationTest, faultFrameFollowsTheOutermostSkipRun) {
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        size_t fault;
        // Index of the agent frame in the same list, or -1 when none counts.
        long agent;
    };
    // In "f, abort, g, abort" the last run has no frame after it, so the run before it decides and
    // the fault is g at index 2. In "f, abort" no run has a frame after it, and the fault falls
    // back to index 0. An agent frame counts only at the fault's index or a higher one: with the
    // fault at 2, liba.so at 0 is dropped and libb.so at 3 is found.
    const Case cases[] = {
        {"abort and assert before the application", {"raise", "abort", "__assert_fail", "work", "main"}, 3, -1},
        {"signal handler run", {"__restore_rt", "handler", "abort", "worker", "start"}, 3, -1},
        {"outermost run without a frame after it", {"f", "abort", "g", "abort"}, 2, -1},
        {"nothing follows the run", {"f", "abort"}, 0, -1},
        {"no skip name", {"f", "g", "main"}, 0, -1},
        {"every skip name",
         {"__libc_fatal", "__fortify_fail", "__stack_chk_fail", "__cxa_pure_virtual", "__kernel_sigreturn",
          "__kernel_rt_sigreturn", "h"},
         6,
         -1},
        {"skip names are whole and exact", {"abort2", "Abort", "x"}, 0, -1},
        {"agent frame in the skip run before the fault is dropped",
         {"raise", "/opt/kestrova/lib/libagent.so:abort", "work"},
         2,
         -1},
        {"agent frame in a skip run outward of the fault",
         {"f", "abort", "work", "/opt/kestrova/lib/libagent.so:abort"},
         2,
         3},
        {"agent frame from the fault outward",
         {"/opt/kestrova/lib/liba.so:inner", "abort", "work", "/opt/kestrova/lib/libb.so:outer"},
         2,
         3},
        {"agent frame at the fault", {"abort", "/opt/kestrova/lib/libb.so:hook", "main"}, 1, 1},
        {"agent frame before the fault is dropped",
         {"/opt/kestrova/lib/liba.so:inner", "abort", "work", "main"},
         2,
         -1},
        {"agent word is case-sensitive", {"/opt/Kestrova/libx.so:f", "main"}, 0, -1},
    };
    for (const Case& test : cases) {
        FaultFrames found = dumpproc_findFaultFrames(threadOf(test.frames));
        EXPECT_EQ(test.fault, found.fault) << test.name;
        EXPECT_EQ(test.agent, found.agent) << test.name;
    }
}

TEST(CrashClassificationTest, summaryTextsAndRelevance) {
    // The application comes first because the summary's executable path is expected to be the path
    // of the first module.
    const std::vector<MappedModule> modules = {{0x400000, 0x401000, 0, APP}, {0x7f0000, 0x7f1000, 0, LIBC}};
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        std::vector<MappedModule> modules;
        bool relevant;
        std::string faultLocation;
        std::string lastAgentFrame;
    };
    // The frames used with this map still name the application's module, so relevance here can
    // come only from the path of the mapped executable.
    const std::vector<MappedModule> agentProgram = {{0x400000, 0x401000, 0, "/opt/bin/kestrovawatchdog"}};
    // A directory name makes a crash relevant only at the fault frame: libhook.so is relevant when
    // hook is the fault, but not when it sits one frame outward of work. It is still reported as
    // the last agent frame there. A library whose own base name holds the agent's word is relevant
    // deeper in the stack too.
    const Case cases[] = {
        {"unrelated", {"abort", "work", "main"}, modules, false, "app!work+0x20", ""},
        {"fault in a library below a kestrova directory",
         {std::string(LIBC) + ":abort", "/opt/kestrova/lib/libhook.so:hook", "main"},
         modules,
         true,
         "libhook.so!hook+0x20",
         "libhook.so!hook+0x20"},
        {"same library deeper in the stack: base names only",
         {"work", "/opt/kestrova/lib/libhook.so:hook", "main"},
         modules,
         false,
         "app!work+0x20",
         "libhook.so!hook+0x20"},
        {"agent library by base name deeper in the stack",
         {"work", "/opt/lib/libkestrovaagent.so:call", "main"},
         modules,
         true,
         "app!work+0x20",
         "libkestrovaagent.so!call+0x20"},
        {"executable of the agent", {"work", "main"}, agentProgram, true, "app!work+0x20", ""},
    };
    // The two extremes of the trust check: with the same frames and modules, only its answer
    // differs between the two calls in the loop.
    const ImageTrust everyFile = [](const std::string&) { return true; };
    const ImageTrust noFile = [](const std::string&) { return false; };
    for (const Case& test : cases) {
        // Signal 11 is SIGSEGV on Linux, which the signal text is compared with further down.
        CrashSummary summary = dumpproc_symbolizeCrashFrame({threadOf(test.frames)}, nullptr, test.modules, "", 11,
                                                            "/nonexistent", everyFile);
        EXPECT_EQ(test.relevant, summary.appearsVemorRelevant) << test.name;
        // The same names on files any user could have made count for nothing.
        EXPECT_FALSE(
            dumpproc_symbolizeCrashFrame({threadOf(test.frames)}, nullptr, test.modules, "", 11, "/nonexistent", noFile)
                .appearsVemorRelevant)
            << test.name;
        EXPECT_EQ(test.faultLocation, summary.faultLocation) << test.name;
        EXPECT_EQ(test.lastAgentFrame, summary.lastAgentFrame) << test.name;
        EXPECT_EQ(test.modules.front().path, summary.executablePath) << test.name;
        EXPECT_EQ(strsignal(SIGSEGV), summary.signal) << test.name;
        EXPECT_FALSE(summary.suppressed) << test.name;
    }

    // No frames: relevant, nothing else known.
    CrashSummary empty = dumpproc_symbolizeCrashFrame({Thread()}, nullptr, modules, "", 0, "/nonexistent", everyFile);
    EXPECT_TRUE(empty.appearsVemorRelevant);
    EXPECT_TRUE(empty.faultLocation.empty());
    EXPECT_TRUE(empty.signal.empty());
    // Even without a thread, a module or a signal the call must return a summary, and it leans to
    // relevant when there is nothing to judge by.
    EXPECT_TRUE(dumpproc_symbolizeCrashFrame({}, nullptr, {}, "", 0, "", everyFile).appearsVemorRelevant);

    // Low 32 bits of the offset; the overflow flag gives the fault reason;
    // signal 0 gives no signal text.
    Thread overflowed = threadOf({"deep"});
    // 2^32 + 16 keeps only 16 in its low 32 bits, hence the "+0x10" expected below.
    overflowed.frames[0].offset = (1ULL << 32) + 16;
    overflowed.stackOverflow = true;
    CrashSummary summary =
        dumpproc_symbolizeCrashFrame({overflowed}, nullptr, modules, "", 0, "/nonexistent", everyFile);
    EXPECT_EQ("app!deep+0x10", summary.faultLocation);
    EXPECT_EQ("stack overflow", summary.faultReason);
    EXPECT_TRUE(summary.signal.empty());
    EXPECT_EQ("unknown", summary.agentType);
}

// Readable pages, and pages the core does not cover at all; everything else
// is covered but unreadable.
struct FakeCore {
    // A page missing from the map is one the core does not cover; a page stored as false is
    // covered but unreadable.
    std::map<uint64_t, bool> pages;  // page -> readable
    int read(uint64_t address, uint64_t& value) const {
        // Clearing the low 12 bits gives the start of the 4096-byte page: 0x7ff000108010 is looked
        // up as 0x7ff000108000.
        auto found = pages.find(address & ~uint64_t(4095));
        // The two error codes must stay distinct: the probe climbs past an uncovered page but
        // stops at a covered one it can't read.
        if (found == pages.end()) return -UNW_EINVAL;
        value = 0;
        return found->second ? 0 : -UNW_EUNSPEC;
    }
};

TEST(CrashClassificationTest, stackBoundsProbe) {
    FakeCore core;
    // Sixteen pages, with the end address excluded: 0x10000 bytes from 0x7ff000100000 up to
    // 0x7ff000110000.
    for (uint64_t page = 0x7ff000100000; page < 0x7ff000110000; page += 4096) core.pages[page] = true;
    // The core is captured by reference, so the page added further down is seen through this same
    // reader.
    auto reader = [&core](uint64_t address, uint64_t& value) { return core.read(address, value); };

    Thread middle;
    // The result is the size of the stack, high bound minus low bound; the bounds themselves are
    // stored in the thread.
    EXPECT_EQ(0x10000u, dumpproc_computeStackBounds(middle, 0x7ff000108010, reader));
    EXPECT_EQ(0x7ff000100000u, middle.stackLow);
    EXPECT_EQ(0x7ff000110000u, middle.stackHigh);
    EXPECT_FALSE(middle.stackOverflow);

    Thread lowest;
    // The address is readable, but it lies in the lowest page of the stack, and that alone counts
    // as an overflow.
    dumpproc_computeStackBounds(lowest, 0x7ff000100010, reader);
    EXPECT_TRUE(lowest.stackOverflow);

    // Below the stack, in a range the core does not cover: the probe climbs
    // to the stack and reports an overflow.
    Thread below;
    // This address is in page 0x7ff0000fc000, four pages below the first readable one. The size
    // and low bound are those of the stack found, not of the address the probe began at.
    EXPECT_EQ(0x10000u, dumpproc_computeStackBounds(below, 0x7ff0000fc008, reader));
    EXPECT_EQ(0x7ff000100000u, below.stackLow);
    EXPECT_TRUE(below.stackOverflow);

    // Covered but unreadable: the stack starts right there.
    core.pages[0x7ff0000ff000] = false;
    Thread guarded;
    // The same region as before, but the page just under the stack is now covered, so the probe no
    // longer climbs to 0x7ff000100000. Low and high are both that page's start, an empty range.
    dumpproc_computeStackBounds(guarded, 0x7ff0000ff008, reader);
    EXPECT_EQ(0x7ff0000ff000u, guarded.stackLow);
    EXPECT_EQ(0x7ff0000ff000u, guarded.stackHigh);

    // Nothing covered within 2048 pages.
    Thread lost;
    // A value other than zero, so that the zero expected below shows the probe resets the bound
    // and doesn't merely leave it alone.
    lost.stackLow = 1;
    // 2048 pages of 4096 bytes are 8 MiB, so the climb from 0x100000000 ends near 0x100800000, far
    // below the mapped stack. Failure shows as size 0 and both bounds 0, without an overflow being
    // reported.
    EXPECT_EQ(0u, dumpproc_computeStackBounds(lost, 0x100000000, reader));
    EXPECT_EQ(0u, lost.stackLow);
    EXPECT_EQ(0u, lost.stackHigh);
    EXPECT_FALSE(lost.stackOverflow);
}

}  // namespace
}  // namespace dumpproc
