/*
 * These tests capture the stack at known places and check the frames, their modules and symbols,
 * and the text made from them. A capture records the stack first, and getFrames then turns it into
 * modules and names, so the modules must still be loaded at that point. Functions that are never
 * inlined give the stack known entries, and hand-made frames test the formatting without a real
 * stack. The harder cases go through a stripped library and through machine code written at run
 * time.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "util/stacktrace/StackTrace.h"

using util::stacktrace::StackFrame;

namespace {

// Kept as frames of their own so that the captured stack has known names.
__attribute__((noinline)) std::string traceInnerFunction() {
    std::string text;
    EXPECT_TRUE(util::stacktrace::getCurrentStackTrace(text, "  at ", true, false, 0, 256));
    // Work after the call keeps it from becoming a tail call, which would remove this function's
    // frame from the stack.
    asm volatile("" ::: "memory");
    return text;
}

__attribute__((noinline)) std::string traceOuterFunction() {
    std::string text = traceInnerFunction();
    asm volatile("" ::: "memory");
    return text;
}

__attribute__((noinline)) util::stacktrace::StackTrace* captureHere(int skip) {
    util::stacktrace::StackTrace* trace = util::stacktrace::create(skip, 256);
    // Returning the pointer directly would invite a tail call; this statement keeps the frame
    // alive while the capture runs.
    asm volatile("" ::: "memory");
    return trace;
}

std::vector<std::string> traceLines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    // getline yields no extra empty line for the newline that ends the text.
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

}  // namespace

TEST(StackTraceTest, currentTraceBeginsAtItsCaller) {
    const std::string text = traceOuterFunction();
    const auto frames = traceLines(text);
    ASSERT_GE(frames.size(), 3u) << text;
    EXPECT_EQ(0u, frames[0].find("  at ")) << text;
    // The first line names the caller of getCurrentStackTrace, so the tracing code's own frames
    // must not appear.
    EXPECT_NE(std::string::npos, frames[0].find("traceInnerFunction")) << text;
    EXPECT_NE(std::string::npos, frames[1].find("traceOuterFunction")) << text;
    EXPECT_EQ('\n', text.back());
}

TEST(StackTraceTest, createSkipsTheGivenNumberOfCallers) {
    std::unique_ptr<util::stacktrace::StackTrace> own(captureHere(0));
    // Skipping one caller drops captureHere itself, so the trace begins in this test's body.
    std::unique_ptr<util::stacktrace::StackTrace> caller(captureHere(1));
    const auto ownFrames = own->getFrames(true);
    const auto callerFrames = caller->getFrames(true);
    ASSERT_FALSE(ownFrames.empty());
    ASSERT_FALSE(callerFrames.empty());
    EXPECT_NE(std::string::npos, ownFrames[0].symbol.find("captureHere")) << ownFrames[0].symbol;
    EXPECT_NE(std::string::npos, callerFrames[0].symbol.find("createSkipsTheGivenNumberOfCallers"))
        << callerFrames[0].symbol;
    // Both captures start from the same test body, so their depths differ by exactly the skipped
    // frame.
    EXPECT_EQ(ownFrames.size(), callerFrames.size() + 1);
}

TEST(StackTraceTest, framesAreResolvedAgainstTheirModule) {
    std::unique_ptr<util::stacktrace::StackTrace> trace(captureHere(0));
    const auto frames = trace->getFrames(false);
    ASSERT_FALSE(frames.empty());
    Dl_info self{};
    // dladdr gives an independent answer for the file and load address of the module that holds
    // captureHere.
    ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&captureHere), &self));
    EXPECT_EQ(self.dli_fname, frames[0].module);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(self.dli_fbase), frames[0].moduleBase);
    // A frame in libc (the start of the program) is named through dladdr.
    bool sawLibc = false;
    for (const StackFrame& frame : frames) {
        if (frame.module.find("libc.so") != std::string::npos) {
            sawLibc = true;
            EXPECT_NE(0u, frame.moduleBase);
        }
    }
    EXPECT_TRUE(sawLibc);
}

TEST(StackTraceTest, frameText) {
    struct Case {
        StackFrame frame;
        bool fullPaths;
        const char* expected;
    };
    // Offsets are differences: 0x1234 - 0x1200 = 0x34 into the symbol, and 0x1234 - 0x1000 = 0x234
    // into the module. A symbol is printed only when both its name and its address are known. With
    // a module base of 0 the absolute address appears, and a line number of 0 is left out. The
    // flag for full paths affects both the module and the source file.
    const Case cases[] = {
        {{0x1234, "/usr/lib/libx.so", 0x1000, "f()", 0x1200, "", 0}, false, "libx.so(f()+0x34) [0x234]"},
        {{0x1234, "/usr/lib/libx.so", 0x1000, "f()", 0x1200, "", 0}, true, "/usr/lib/libx.so(f()+0x34) [0x234]"},
        {{0x1234, "/usr/lib/libx.so", 0x1000, "", 0x1200, "", 0}, false, "libx.so [0x234]"},
        {{0x1234, "/usr/lib/libx.so", 0x1000, "f()", 0, "", 0}, false, "libx.so [0x234]"},
        {{0xdeadbeef, "unknown", 0, "", 0, "", 0}, false, "unknown [0xdeadbeef]"},
        {{0x1234, "prog", 0x1000, "", 0, "/src/a.cpp", 0}, false, "prog [0x234] a.cpp"},
        {{0x1234, "prog", 0x1000, "", 0, "/src/a.cpp", 17}, false, "prog [0x234] a.cpp:17"},
        {{0x1234, "prog", 0x1000, "", 0, "/src/a.cpp", 17}, true, "prog [0x234] /src/a.cpp:17"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, util::stacktrace::formatFrame(c.frame, c.fullPaths));
    }
}

namespace {
// Supplies fixed frames through the virtual getFrames, so that the inherited toString can be
// tested with exact text.
class FixedTrace : public util::stacktrace::StackTrace {
public:
    explicit FixedTrace(std::vector<StackFrame> frames) : frames_(std::move(frames)) {}
    std::vector<StackFrame> getFrames(bool) const override { return frames_; }

private:
    std::vector<StackFrame> frames_;
};
}  // namespace

TEST(StackTraceTest, traceTextHasOneLinePerFrame) {
    FixedTrace two({{0x10, "a", 0, "", 0, "", 0}, {0x20, "/x/b", 0, "", 0, "", 0}});
    EXPECT_EQ("  at a [0x10]\n  at b [0x20]\n", two.toString("  at ", true, false));
    // No frames give an empty string, without even a prefix or newline.
    EXPECT_EQ("", FixedTrace({}).toString("  at ", true, false));
}

// The frame names agree with what addr2line reads from the debug information
// (with -i the last name is the function that holds the inlined code).
TEST(StackTraceTest, frameNamesMatchAddr2line) {
    std::unique_ptr<util::stacktrace::StackTrace> trace(captureHere(0));
    const auto frames = trace->getFrames(true);
    ASSERT_GE(frames.size(), 2u);
    // Only the first two frames, captureHere and this test's body, are compared.
    for (size_t i = 0; i < 2; ++i) {
        const StackFrame& frame = frames[i];
        char command[512];
        // addr2line expects an address relative to the module, hence the subtraction of the load
        // base.
        std::snprintf(command, sizeof(command), "addr2line -f -C -i -e '%s' 0x%llx", frame.module.c_str(),
                      static_cast<unsigned long long>(frame.programCounter - frame.moduleBase));
        const std::string output = testsupport::runShell(command).output;
        std::string expected;
        size_t lineNumber = 0;
        for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            // function lines alternate with file:line lines
            if (lineNumber++ % 2 == 0) expected = output.substr(start, end - start);
        }
        EXPECT_EQ(expected, frame.symbol) << command;
    }
}

TEST(StackTraceTest, noFramesWhenNothingLiesAboveTheSkip) {
    // A skip deeper than the whole stack still gives a valid object, only without frames.
    std::unique_ptr<util::stacktrace::StackTrace> deep(captureHere(100000));
    EXPECT_TRUE(deep->getFrames(true).empty());
    // A limit of zero frames gives the same empty result.
    std::unique_ptr<util::stacktrace::StackTrace> none(util::stacktrace::create(0, 0));
    EXPECT_TRUE(none->getFrames(false).empty());
}

namespace {

// Carries the trace out of the callback, whose only link to the test is a void pointer.
struct Capture {
    std::unique_ptr<util::stacktrace::StackTrace> trace;
};

__attribute__((noinline)) void captureInCallback(void* argument) {
    // Eight frames are enough for the four that the library test inspects: this callback and the
    // three library functions below it.
    static_cast<Capture*>(argument)->trace.reset(util::stacktrace::create(0, 8));
    asm volatile("" ::: "memory");
}

}  // namespace

// Frames inside a stripped library: the exported C++ function is named from
// the dynamic symbol table (mangled unless names are resolved), the hidden
// one has its module but no symbol.
TEST(StackTraceTest, framesInAStrippedLibrary) {
    const std::string path = testsupport::helperPath("libkestrova_stack_probe.so");
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    auto probe = reinterpret_cast<void (*)(void (*)(void*), void*)>(dlsym(library, "kestrovaStackProbe"));
    ASSERT_NE(nullptr, probe);
    Capture capture;
    // The resulting frames are, from index 0: the callback, the hidden function, callThrough and
    // the exported kestrovaStackProbe.
    probe(&captureInCallback, &capture);
    ASSERT_TRUE(capture.trace != nullptr);

    // One capture can be turned into frames repeatedly, so raw and resolved names describe the
    // same addresses.
    const auto raw = capture.trace->getFrames(false);
    const auto resolved = capture.trace->getFrames(true);
    ASSERT_GE(raw.size(), 4u);
    ASSERT_EQ(raw.size(), resolved.size());
    EXPECT_NE(std::string::npos, resolved[0].symbol.find("captureInCallback"));
    for (const auto* frames : {&raw, &resolved}) {
        const StackFrame& hidden = (*frames)[1];
        EXPECT_EQ(path, hidden.module);
        EXPECT_NE(0u, hidden.moduleBase);
        EXPECT_NE(0u, hidden.programCounter);
        EXPECT_EQ("", hidden.symbol);
        EXPECT_EQ(0u, hidden.symbolAddress);
    }
    EXPECT_EQ(path, raw[2].module);
    EXPECT_EQ("_ZN5probe11callThroughEPFvPvES0_", raw[2].symbol) << "unresolved names stay mangled";
    EXPECT_EQ("probe::callThrough(void (*)(void*), void*)", resolved[2].symbol);
    // Resolving changes only the text of the name, not the address found for it.
    EXPECT_EQ(raw[2].symbolAddress, resolved[2].symbolAddress);
    EXPECT_EQ("kestrovaStackProbe", raw[3].symbol);
    capture.trace.reset();
    // Unloading comes last, because the lookups above need the library to be mapped.
    dlclose(library);
}

// A frame in code that no loaded object holds (generated at run time) has the
// module "unknown".
TEST(StackTraceTest, frameOutsideEveryObjectIsUnknown) {
    // push rbp; mov rbp,rsp; mov rax,rdi; mov rdi,rsi; call rax; pop rbp; ret
    const unsigned char code[] = {0x55, 0x48, 0x89, 0xe5, 0x48, 0x89, 0xf8, 0x48, 0x89, 0xf7, 0xff, 0xd0, 0x5d, 0xc3};
    const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The page is writable first and made executable only after the copy, as many systems refuse
    // memory that is both.
    void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    std::memcpy(page, code, sizeof code);
    // A system policy may forbid this change; the test is then skipped rather than failed.
    if (mprotect(page, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(page, size);
        GTEST_SKIP() << "executable anonymous memory is not allowed here";
    }
    Capture capture;
    // The first argument arrives in rdi and the second in rsi, so the code moves the callback to
    // rax and the capture to rdi before calling. It also sets up rbp like an ordinary function,
    // which gives it a regular frame.
    reinterpret_cast<void (*)(void (*)(void*), void*)>(page)(&captureInCallback, &capture);
    ASSERT_TRUE(capture.trace != nullptr);
    const auto frames = capture.trace->getFrames(true);
    // The frames are already resolved, so the page can go; below, its address is used only as a
    // number.
    munmap(page, size);
    ASSERT_GE(frames.size(), 2u);
    const uint64_t start = reinterpret_cast<uintptr_t>(page);
    // Frame 0 is the callback and frame 1 the generated code, so its address must lie within the
    // page.
    EXPECT_GE(frames[1].programCounter, start);
    EXPECT_LT(frames[1].programCounter, start + size);
    EXPECT_EQ("unknown", frames[1].module);
    EXPECT_EQ(0u, frames[1].moduleBase);
    EXPECT_EQ("", frames[1].symbol);
    // The address differs between runs, so only the 11 characters before its digits are compared.
    EXPECT_EQ("unknown [0x", util::stacktrace::formatFrame(frames[1], false).substr(0, 11));
}
