#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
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
    asm volatile("" ::: "memory");
    return trace;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

}  // namespace

TEST(StackTraceTest, currentTraceBeginsAtItsCaller) {
    const std::string text = traceOuterFunction();
    const auto frames = lines(text);
    ASSERT_GE(frames.size(), 3u) << text;
    EXPECT_EQ(0u, frames[0].find("  at ")) << text;
    EXPECT_NE(std::string::npos, frames[0].find("traceInnerFunction")) << text;
    EXPECT_NE(std::string::npos, frames[1].find("traceOuterFunction")) << text;
    EXPECT_EQ('\n', text.back());
}

TEST(StackTraceTest, createSkipsTheGivenNumberOfCallers) {
    std::unique_ptr<util::stacktrace::StackTrace> own(captureHere(0));
    std::unique_ptr<util::stacktrace::StackTrace> caller(captureHere(1));
    const auto ownFrames = own->getFrames(true);
    const auto callerFrames = caller->getFrames(true);
    ASSERT_FALSE(ownFrames.empty());
    ASSERT_FALSE(callerFrames.empty());
    EXPECT_NE(std::string::npos, ownFrames[0].symbol.find("captureHere")) << ownFrames[0].symbol;
    EXPECT_NE(std::string::npos, callerFrames[0].symbol.find("createSkipsTheGivenNumberOfCallers"))
        << callerFrames[0].symbol;
    EXPECT_EQ(ownFrames.size(), callerFrames.size() + 1);
}

TEST(StackTraceTest, framesAreResolvedAgainstTheirModule) {
    std::unique_ptr<util::stacktrace::StackTrace> trace(captureHere(0));
    const auto frames = trace->getFrames(false);
    ASSERT_FALSE(frames.empty());
    Dl_info self{};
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
    EXPECT_EQ("", FixedTrace({}).toString("  at ", true, false));
}

// The frame names agree with what addr2line reads from the debug information
// (with -i the last name is the function that holds the inlined code).
TEST(StackTraceTest, frameNamesMatchAddr2line) {
    std::unique_ptr<util::stacktrace::StackTrace> trace(captureHere(0));
    const auto frames = trace->getFrames(true);
    ASSERT_GE(frames.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const StackFrame& frame = frames[i];
        char command[512];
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
