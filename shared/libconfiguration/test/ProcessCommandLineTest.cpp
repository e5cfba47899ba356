#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

using testsupport::ChildResult;
using testsupport::helperPath;
using testsupport::readFile;
using testsupport::runChild;

namespace {

// The agent's form of a raw /proc cmdline: blanks to '_', zero bytes to blanks.
std::string printable(std::string raw) {
    for (char& c : raw) {
        if (c == ' ') {
            c = '_';
        } else if (c == '\0') {
            c = ' ';
        }
    }
    return raw;
}

}  // namespace

TEST(ProcessCommandLineTest, ownCommandLineEqualsTheChildsProcEntry) {
    std::string helper = helperPath("CommandLineHelper");
    std::string procEntry;
    ChildResult child = runChild({helper, "my app.js", "--x", ""}, {},
                                 [&](pid_t pid) { procEntry = readFile("/proc/" + std::to_string(pid) + "/cmdline"); });
    ASSERT_EQ(0, child.exitCode);
    std::string expected = printable(procEntry);
    EXPECT_EQ(helper + " my_app.js --x  ", expected);
    EXPECT_EQ("0 " + std::to_string(expected.size()) + " " + expected + "|\n", child.output);
}

TEST(ProcessCommandLineTest, aCommandLineLongerThanTheProcEntryIsReadWhole) {
    std::string helper = helperPath("CommandLineHelper");
    std::string longArgument(5000, 'a');
    ChildResult child = runChild({helper, longArgument}, {});
    ASSERT_EQ(0, child.exitCode);
    std::string expected = printable(helper + '\0' + longArgument + '\0');
    EXPECT_EQ("0 " + std::to_string(expected.size()) + " " + expected + "|\n", child.output);
}

// One argument as the process received it: a tab, a newline or a blank inside
// it splits no value; the line shows a blank as '_' and other white space escaped.
TEST(ProcessCommandLineTest, whiteSpaceInsideAnArgumentStaysInItsValue) {
    const std::string helper = helperPath("CommandLineHelper");
    ChildResult child =
        runChild({helper, "--shown", "--db-password", "w1xy\tw2xy\nw3 w4", "--port", "a\tb", "x\x1b"}, {});
    ASSERT_EQ(0, child.exitCode);
    const std::size_t end = child.output.find('\n');
    ASSERT_NE(std::string::npos, end) << child.output;
    EXPECT_EQ(helper + " --shown --db-password <hidden> --port a\\tb x\\x1b ", child.output.substr(0, end));
    EXPECT_NE(std::string::npos, child.output.find("\nw1xy\\tw2xy\\nw3 w4\n", end)) << child.output;
}
