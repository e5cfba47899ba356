// A real HotSpot report: a child JVM is made to crash with its report written
// into the test directory, and the report is summarised.
#include <dirent.h>

#include <gtest/gtest.h>

#include <string>

#include "dumpproc/summary/JavaReports.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

using namespace dumpproc;

TEST(RealJvmReportTest, summarisesTheReportOfACrashedJvm) {
    if (testsupport::runShell("command -v java > /dev/null").exitCode != 0) {
        GTEST_SKIP() << "no JVM installed: the real HotSpot report test was not run";
    }
    testsupport::ScratchDirectory scratch("kestrova-jvm");
    // No performance data: the JVM keeps it in /tmp/hsperfdata_<user>, where a crash leaves it.
    testsupport::runShell("cd " + scratch.path() +
                          " && java -XX:-UsePerfData -XX:-CreateCoredumpOnCrash -XX:ErrorFile=" + scratch.path() +
                          "/hs_err_pid%p.log " + testsupport::testDataPath("JvmCrash.java") + " > jvm.out 2>&1");
    const std::string name = testsupport::runShell("ls " + scratch.path() + " | grep '^hs_err_pid'").output;
    ASSERT_FALSE(name.empty()) << testsupport::readFile(scratch.at("jvm.out"));
    const std::string report = scratch.at(name.substr(0, name.find('\n')));

    CrashSummary summary;
    ASSERT_EQ(JAVA_REPORT_HOTSPOT, dumpproc_isJavaReportFile(report));
    dumpproc_parseHsErrFile(summary, report);
    // What the report itself says, read with the shell's tools.
    const auto first = [&](const std::string& command) {
        std::string text = testsupport::runShell("cat " + report + " | " + command).output;
        return text.substr(0, text.find('\n'));
    };
    EXPECT_EQ("java", summary.agentType);
    EXPECT_EQ(first("sed -n 's/^siginfo: //p'"), summary.signal);
    EXPECT_EQ(first("grep -A1 '^# Problematic frame:$' | sed -n '2s/^# //p'"), summary.faultLocation);
    EXPECT_EQ(first("grep -A1 '^Dynamic libraries:$' | awk 'NR == 2 { print $6 }'"), summary.executablePath);
    EXPECT_NE(std::string::npos, summary.faultLocation.find("[libjvm.so+0x")) << summary.faultLocation;
    EXPECT_NE(std::string::npos, summary.faultModulePath.find("/libjvm.so")) << summary.faultModulePath;
    EXPECT_EQ(0u, summary.faultModuleVersion.find("GNU Build-Id: ")) << summary.faultModuleVersion;
    EXPECT_NE(std::string::npos, summary.faultThread.find("JavaThread \"main\"")) << summary.faultThread;
    EXPECT_FALSE(summary.appearsVemorRelevant);
}
