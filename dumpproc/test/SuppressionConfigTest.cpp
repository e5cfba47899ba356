// The suppression configuration: the loader's messages with their line
// numbers (read back from the program log), and the matching of rules against
// stacks, A "..." B included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/unwinding/StackFrameAnalyzer.h"
#include "testsupport/ScratchDirectory.h"

namespace dumpproc {
namespace {

const char SUPPRESSED_LIBC[] = "/usr/lib/x86_64-linux-gnu/libc.so.6";
const char SUPPRESSED_APP[] = "/opt/app/libapp.so";

// Leaves the info marked valid, since StackFrameAnalyzer::equal rejects one that is not. The
// default offset is nonzero, so a rule that carries another nonzero offset does not match such a
// frame by accident.
StackFrameInfo frame(const std::string& module, const std::string& function, uint64_t offset = 0x10) {
    return {module, function, offset, true};
}

// Only module, function and offset are carried over; the valid flag of each info is dropped,
// because the loader takes threads and their frames, not infos. The order of the vector becomes
// the frame order that the rules are matched against.
Thread threadOf(const std::vector<StackFrameInfo>& infos) {
    Thread thread;
    for (const StackFrameInfo& info : infos) {
        StackFrame frame;
        frame.module = info.module;
        frame.function = info.function;
        frame.offset = info.offset;
        thread.frames.push_back(frame);
    }
    return thread;
}

class SuppressionConfigTest : public ::testing::Test {
protected:
    // Short wherever the checkout lies: the log lines name the file whole.
    testsupport::ScratchDirectory scratch_{testsupport::SHORT_PARENT, "kestrova-dumpproc", 0700};
    // Initialized from scratch_, as is config_, so both must stay declared after it.
    std::string logDirectory_ = scratch_.makeDirectory("log", 0700);
    std::string config_ = scratch_.at("suppressionconfig.conf");

    // Each test logs into its own scratch directory. TearDown runs before the fixture's members
    // are destroyed, so the log is closed while that directory object still exists.
    void SetUp() override { dumpproc_openLog(logDirectory_.c_str()); }
    void TearDown() override { dumpproc_closeLog(); }

    std::string log() const { return testsupport::readFile(logDirectory_ + "/vemordumpproc.log"); }
    // Whether the file, as the configuration, suppresses a crash of one thread.
    bool suppresses(const std::string& content, const std::vector<StackFrameInfo>& frames) {
        // Overwrites the file of the previous case, so one test can run a whole table through the
        // same path and each load sees only its own rules.
        testsupport::writeFile(config_, content);
        return dumpproc_loadSuppressionConfig({threadOf(frames)}, config_);
    }
};

TEST_F(SuppressionConfigTest, loaderErrorsNameTheLineAndSuppressNothing) {
    // The stack matches the rule below, so in the broken files that contain this rule a false
    // result comes from the rejected file and not from a mismatch.
    const std::vector<StackFrameInfo> stack = {frame(SUPPRESSED_LIBC, "abort")};
    const std::string rule = std::string(SUPPRESSED_LIBC) + "!abort\n";
    struct Case {
        const char* name;
        std::string content;
        const char* message;  // null: loads without a message
    };
    const Case cases[] = {
        {"comments only", "# remark\n\n   \n#{\n", nullptr},
        {"empty", "", nullptr},
        {"ends with '+'", "#\n{\n" + std::string(SUPPRESSED_LIBC) + "!abort+\n}\n", "(3): Invalid stack call format"},
        {"no hex after '+'", "{\n" + rule + std::string(SUPPRESSED_APP) + "!f+zz\n}\n",
         "(3): Invalid stack call format"},
        {"two '!'", "{\n" + std::string(SUPPRESSED_LIBC) + "!!abort\n}\n", "(2): Invalid stack call format"},
        {"offset beyond 64 bits", "{\n" + std::string(SUPPRESSED_LIBC) + "!abort+1ffffffffffffffff\n}\n",
         "(2): Invalid stack call format"},
        {"string before BEGIN", "\n" + rule, "(2): Unexpected string. Perhaps missed BEGIN"},
        {"END outside", "{\n" + rule + "}\n}\n", "(4): Unexpected close-block token. Perhaps missed BEGIN"},
        {"end of file in block", "{\n" + rule + "\n", "(3): End of file reached. Missed END token"},
        {"nested BEGIN", "{\n{\n" + rule + "}\n", nullptr},
    };
    for (const Case& test : cases) {
        std::string before = log();
        bool result = suppresses(test.content, stack);
        // The log keeps growing over the cases, so only the text added by this load is searched;
        // otherwise an error from an earlier case would satisfy or spoil the checks.
        std::string added = log().substr(before.size());
        EXPECT_FALSE(result) << test.name;
        if (test.message != nullptr) {
            EXPECT_NE(std::string::npos, added.find(config_ + test.message)) << test.name << "\n" << added;
        }
        // A nested BEGIN has no message with a line number to expect, yet the file still counts as
        // broken, so its null message must not class it with the files that load.
        const bool broken = test.message != nullptr || std::string(test.name) == "nested BEGIN";
        // Checked in both directions: a broken file must add the summary line, and a good one must
        // not.
        EXPECT_EQ(broken, added.find("Wrong suppression config file: " + config_) != std::string::npos)
            << test.name << "\n"
            << added;
    }
    // A missing file suppresses nothing and says nothing.
    std::string before = log();
    EXPECT_FALSE(dumpproc_loadSuppressionConfig({threadOf(stack)}, scratch_.at("absent.conf")));
    EXPECT_EQ(before, log());
}

TEST_F(SuppressionConfigTest, rulesMatchRunsInOrderAnywhereInAnyThread) {
    const std::string A = std::string(SUPPRESSED_LIBC) + "!abort";
    const std::string B = std::string(SUPPRESSED_APP) + "!work+1a";
    // Carriage returns end each line here to show that they do not become part of a token; left
    // in, they would spoil the braces, the wildcard and the function names.
    const std::string wrapped = "# known crash\r\n{\r\n" + A + "\r\n...\r\n" + B + "\r\n}\r\n";
    const StackFrameInfo a = frame(SUPPRESSED_LIBC, "abort", 0x16);
    const StackFrameInfo b = frame(SUPPRESSED_APP, "work", 0x1a);
    // Shares its module with b, so only the function name keeps it from matching B.
    const StackFrameInfo other = frame(SUPPRESSED_APP, "other");
    struct Case {
        const char* name;
        std::string content;
        std::vector<StackFrameInfo> stack;
        bool matches;
    };
    // Frames a and b carry the offsets 0x16 and 0x1a: A names no offset and takes any, while B
    // asks for hexadecimal 1a and also accepts a frame whose offset is 0. Without "..." between
    // them, entries must match neighbouring frames. In the last case the text after '!' holds two
    // '+', so all of it is the function name and no offset is read.
    const Case cases[] = {
        {"A ... B, frames between", wrapped, {other, a, other, other, b, other}, true},
        {"A ... B, adjacent", wrapped, {a, b}, true},
        {"B before A", wrapped, {b, other, a}, false},
        {"two wildcards act as one", "{\n" + A + "\n...\n...\n" + B + "\n}\n", {a, other, b}, true},
        {"leading and trailing wildcards", "{\n...\n" + A + "\n...\n}\n", {other, a, other}, true},
        {"only wildcards: no rule", "{\n...\n...\n}\n", {a}, false},
        {"single entry at any depth", "{\n" + B + "\n}\n", {other, other, other, b}, true},
        {"offset 1a matches offset 0", "{\n" + B + "\n}\n", {frame(SUPPRESSED_APP, "work", 0)}, true},
        {"offset 1a does not match 1b", "{\n" + B + "\n}\n", {frame(SUPPRESSED_APP, "work", 0x1b)}, false},
        {"rule without offset matches any", "{\n" + A + "\n}\n", {frame(SUPPRESSED_LIBC, "abort", 0x999)}, true},
        {"consecutive run must be consecutive", "{\n" + A + "\n" + B + "\n}\n", {a, other, b}, false},
        {"case matters", "{\n" + std::string(SUPPRESSED_LIBC) + "!Abort\n}\n", {a}, false},
        {"second rule matches", "{\n" + B + "\n}\n{\n" + A + "\n}\n", {a}, true},
        {"function with two '+'",
         "{\n" + std::string(SUPPRESSED_APP) + "!operator+ +x\n}\n",
         {frame(SUPPRESSED_APP, "operator+ +x", 0x44)},
         true},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.matches, suppresses(test.content, test.stack)) << test.name;
    }
    // Any thread counts, not only the crashing one.
    testsupport::writeFile(config_, wrapped);
    // The first thread cannot match, so the result rests on the second, where "..." stands for no
    // frames at all.
    EXPECT_TRUE(dumpproc_loadSuppressionConfig({threadOf({other}), threadOf({a, b})}, config_));
    // The file still holds a valid rule, but without threads there is nothing for it to match.
    EXPECT_FALSE(dumpproc_loadSuppressionConfig({}, config_));
}

TEST(StackFrameAnalyzerTest, stackCallLinesAndEquality) {
    StackFrameInfo parsed = StackFrameAnalyzer::parseStackCall("/lib/x.so!f+0x1A");
    EXPECT_EQ("/lib/x.so", parsed.module);
    EXPECT_EQ("f", parsed.function);
    EXPECT_EQ(0x1au, parsed.offset);
    // Reading stops at the first character that is not a hexadecimal digit: "2f" is taken and
    // "garbage" ignored. At least one digit is needed, which is why "+zz" fails in the loader
    // test.
    EXPECT_EQ(0x2fu, StackFrameAnalyzer::parseStackCall("/lib/x.so!f+2fgarbage").offset);
    EXPECT_TRUE(StackFrameAnalyzer::isWildcard(StackFrameAnalyzer::parseStackCall("...")));
    // In order: no '!', no module, no function, no digits after '+', no function before the
    // offset, and two '!'.
    for (const char* invalid : {"/lib/x.so", "!f", "/lib/x.so!", "/lib/x.so!f+", "/lib/x.so!+1", "a!b!c"}) {
        EXPECT_FALSE(StackFrameAnalyzer::isValidStackCall(invalid)) << invalid;
    }
    StackFrameInfo invalid;
    // Even an info compared with itself is unequal while it is not valid; the next check differs
    // from parsed in that flag alone.
    EXPECT_FALSE(StackFrameAnalyzer::equal(invalid, invalid));
    EXPECT_FALSE(StackFrameAnalyzer::equal(parsed, StackFrameInfo{"/lib/x.so", "f", 0x1a, false}));
    // An empty module, an empty function and a zero offset each match anything, provided that the
    // info is valid.
    EXPECT_TRUE(StackFrameAnalyzer::equal(StackFrameInfo{"", "", 0, true}, parsed));
}

}  // namespace
}  // namespace dumpproc
