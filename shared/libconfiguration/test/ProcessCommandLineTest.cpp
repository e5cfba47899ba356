#include <gtest/gtest.h>

#include <string>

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
