// The Java crash report summary mode through the program: the report is copied
// and summarised into the dump and crash-report directories, once per process
// group within the rate limit.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "DirectoryEntries.h"
#include "TestConfigFile.h"
#include "dumpproc/base/DumpLog.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

namespace {

using dumpproc_test::ConfigFile;
using dumpproc_test::configPath;

using dumpproc_test::entriesOf;

std::string data(const std::string& name) { return testsupport::testDataPath(name); }

// The summary without its time line (checked for its form) and its size line.
std::string withoutTimeAndSize(const std::string& text) {
    // The seconds and the size differ from run to run, so a fixed reference file can only be
    // compared once both lines are gone.
    static const std::regex timeLine("support alert time: [0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9:]{8} UTC\n");
    std::smatch match;
    // Text that does not begin with the time line comes back whole behind a marker, so the
    // caller's comparison fails and prints it. A time line further down counts as missing too.
    if (!std::regex_search(text, match, timeLine) || match.position(0) != 0) return "no time line: " + text;
    std::string rest = match.suffix();
    return std::regex_replace(rest, std::regex("size: [0-9]+ (B|kB)\n$"), "");
}

// Below QV_VAR_CONFIG_DIR: where the rate limit's storage file lives.
const char STORAGE_DIRECTORY[] = "var/corvaline/kestrova/agent/config";

class JavaSummaryModeTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and the paths
    // below are built from scratch_.
    testsupport::ScratchDirectory scratch_{"kestrova-javasummary"};
    std::string program_ = scratch_.at("install/bin/kestrovadumpproc");
    std::string alerts_ = scratch_.at("alerts");
    std::string reports_ = scratch_.at("reports");
    // The test's own process serves as the one reported on, so the pid given with "-p" belongs to
    // a running process.
    std::string pid_ = std::to_string(::getpid());

    void SetUp() override {
        // A fatal failure here keeps the test body from running. Both var trees get their storage
        // directory, while alerts_ and reports_ are only names at this point.
        ASSERT_EQ(
            0, testsupport::runShell("mkdir -p " + scratch_.at("install/bin") + " " + scratch_.at(STORAGE_DIRECTORY) +
                                     " " + scratch_.at("var2/corvaline/kestrova/agent/config") + " && cp " +
                                     testsupport::buildPath("dumpproc/kestrovadumpproc") + " " + program_)
                   .exitCode);
    }

    // The two variables are set for this one command only. The arguments pass through the shell,
    // so a value with blanks needs its own quotes, and each run overwrites the "stdout" file of
    // the one before.
    int run(const std::string& arguments, const std::string& var) {
        return testsupport::runShell("ZELUM_PA_CONFIG_PATH=" + configPath() + " QV_VAR_CONFIG_DIR=" + var + " " +
                                     program_ + " " + arguments + " > " + scratch_.at("stdout"))
            .exitCode;
    }
};

TEST_F(JavaSummaryModeTest, summarisesAReportOncePerGroupWithinTheRateLimit) {
    ConfigFile config("[general]\nsupportAlertDir " + alerts_ + "\ncrashReportDir " + reports_ + "\n");
    const std::string report = scratch_.at("hs_err_pid4242.log");
    ASSERT_EQ(0, testsupport::runShell("cp " + data("hs_err_pid4242.log") + " " + report).exitCode);

    ASSERT_EQ(0, run("-summary " + report + " -p " + pid_ + " -asl 'ticket: 17'", scratch_.at("var")));
    std::string expected = testsupport::readFile(data("java-summary.txt"));
    // The mark is 9 characters long. If the reference file lost it, find() would give npos and
    // replace() would throw std::out_of_range, failing the test.
    expected.replace(expected.find("@VERSION@"), 9, dumpproc::dumpproc_buildVersionText());
    const std::vector<std::string> dumps = entriesOf(alerts_);
    ASSERT_EQ(1u, dumps.size());
    // regex_match must cover the whole name: 14 digits, an underscore and the pid, with nothing
    // before or after.
    EXPECT_TRUE(std::regex_match(dumps[0], std::regex("[0-9]{14}_" + pid_)));
    const std::string dump = alerts_ + "/" + dumps[0];
    EXPECT_EQ((std::vector<std::string>{"hs_err_pid4242.log", "summary.txt"}), entriesOf(dump));
    EXPECT_EQ(testsupport::readFile(report), testsupport::readFile(dump + "/hs_err_pid4242.log"));
    const std::string summary = testsupport::readFile(dump + "/summary.txt");
    EXPECT_EQ(expected, withoutTimeAndSize(summary));
    // withoutTimeAndSize drops the size line without complaint if it is there or not, so its
    // presence at the very end is checked here.
    EXPECT_TRUE(std::regex_search(summary, std::regex("\nsize: [0-9]+ (B|kB)\n$"))) << summary;

    const std::vector<std::string> crashReports = entriesOf(reports_);
    ASSERT_EQ(1u, crashReports.size());
    const std::string crashReport = reports_ + "/" + crashReports[0];
    EXPECT_EQ((std::vector<std::string>{"hs_err_pid4242.log", "summary.txt"}), entriesOf(crashReport));
    // The crash report directory gets a summary with other content than the dump's, hence a second
    // reference file, used without filling in a version.
    EXPECT_EQ(testsupport::readFile(data("java-crash-report.txt")),
              withoutTimeAndSize(testsupport::readFile(crashReport + "/summary.txt")));

    // The same group again within 1800 s: nothing written, still success.
    ASSERT_EQ(0, testsupport::runShell("rm -rf " + alerts_ + "/* " + reports_ + "/*").exitCode);
    // Same storage directory and same pid, so the limit applies although "-asl" is now left out.
    // The directories were emptied first, so any entry found would come from this run.
    EXPECT_EQ(0, run("-summary " + report + " -p " + pid_, scratch_.at("var")));
    EXPECT_TRUE(entriesOf(alerts_).empty());
    EXPECT_TRUE(entriesOf(reports_).empty());
}

TEST_F(JavaSummaryModeTest, aReportOfNeitherKindFails) {
    ConfigFile config("[general]\nsupportAlertDir " + alerts_ + "\ncrashReportDir " + reports_ + "\n");
    // Five lines holding only "#" match neither kind of Java report; the program must exit with 1
    // and leave no dump behind.
    const std::string report = scratch_.write("report.txt", "#\n#\n#\n#\n#\n");
    EXPECT_EQ(1, run("-summary " + report + " -p " + pid_, scratch_.at("var")));
    EXPECT_TRUE(entriesOf(alerts_).empty());

    // With "-out" the summary goes there and the short form to standard output.
    const std::string out = scratch_.makeDirectory("out", 0700);
    // The command line has arguments after the program, and only its first word, /usr/bin/java, is
    // expected as the executable path below.
    const std::string javacore = scratch_.write("javacore.1.txt",
                                                "1TISIGINFO     Dump Event \"user\" (00004000) received\n"
                                                "1CICMDLINE     /usr/bin/java -jar app.jar\n\n\n\n");
    // A second var tree has no rate limit record from the run above, so that run cannot suppress
    // this one.
    ASSERT_EQ(0, run("-summary " + javacore + " -p " + pid_ + " -out " + out, scratch_.at("var2")));
    EXPECT_EQ((std::vector<std::string>{"javacore.1.txt", "summary.txt"}), entriesOf(out));
    EXPECT_NE(std::string::npos, testsupport::readFile(out + "/summary.txt").find("appearsVemorRelevant: false"));
    EXPECT_NE(std::string::npos, testsupport::readFile(scratch_.at("stdout")).find("executablePath: /usr/bin/java"));
}

}  // namespace
