/*
 * Runs the support-alert and crash-report builders on scratch directories and checks what they
 * leave on disk. The builders take their time from a shared clock, which a test must set before it
 * constructs one, because the directory names are made of that time and the process id. A table of
 * aging settings decides which of twelve alert directories survive, and a second table gives the
 * text files expected for each kind of crash report.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "SupportAlertTestSupport.h"
#include "agent/SupportAlertContext.h"
#include "agent/supportalert/CrashReportBuilder.h"
#include "agent/supportalert/SupportAlertBuilder.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"
#include "util/AgentVersion.h"

namespace {

using agent::supportalert::CrashReportBuilder;
using agent::supportalert::SupportAlertBuilder;
using supportalerttest::clockTime;
using supportalerttest::fixedClock;
using supportalerttest::localTime;
using supportalerttest::StandaloneAgent;
using testsupport::readFile;

// The builders run in this process, so its id is the suffix of each expected directory name.
const std::string ALERT_PID = std::to_string(getpid());

class SupportAlertBuildersTest : public ::testing::Test {
protected:
    // A fixed zone without daylight saving keeps the times set through localTime and the names
    // derived from them independent of the machine's own zone.
    SupportAlertBuildersTest() : zone_("UTC0"), scratch_("kestrova-builders") {}

    supportalerttest::TimeZone zone_;
    testsupport::ScratchDirectory scratch_;
};

// One aging setting and its outcome. Each case creates twelve directories, so keeping 10 removes
// the two oldest, while 0 and -1 remove none.
struct AgingCase {
    const char* name;
    // Chooses the constructor: true passes an agent, false passes the directory, type and version
    // as plain values.
    bool agentForm;
    bool standalone;  // agent form: the agent's setting; text form: the aging switch
    int keep;
    bool oldestTwoRemoved;
};

TEST_F(SupportAlertBuildersTest, agingKeepsTheNewestDirectoriesOfEveryBuilder) {
    const AgingCase cases[] = {
        {"text form keeps 10", false, true, 10, true},
        {"agent form of a standalone agent keeps 10", true, true, 10, true},
        {"0 switches aging off", false, true, 0, false},
        {"-1 keeps everything", false, true, -1, false},
        {"text form with aging off", false, false, 10, false},
        {"agent form of an agent that is not standalone", true, false, 10, false},
    };
    for (const AgingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that the alerts of an earlier case are not counted in
        // a later one.
        testsupport::ScratchDirectory storage("kestrova-aging");
        StandaloneAgent agent("http://127.0.0.1:9", c.standalone);
        agent.options["storage"] = storage.path();
        // Asked for after the storage option is set, so that the alerts land in the scratch
        // directory.
        const std::string base = agent.getSupportAlertContext()->supportAlertsDirectory;
        util::FlagRegistry flags;
        // The flag is set in a registry local to the case, before the builder under test exists,
        // and the value does not leak into the next case.
        flags.getIntFlag("supportAlertBuilderMaxNumDirectoriesToKeep", 10)->exchange(c.keep);
        std::vector<std::string> names;
        // Eleven alerts of other builders, one after another, then the builder under test.
        for (int i = 0; i < 12; ++i) {
            // One second later per alert: i = 0 gives a name starting with 20180924162810, i = 11
            // one starting with 20180924162821. No two names collide, and their order is their
            // age.
            clockTime() = localTime(2018, 9, 24, 16, 28, 10 + i);
            names.push_back(base + "/201809241628" + std::to_string(10 + i) + "_" + ALERT_PID);
            if (i < 11) {
                // Built with aging off, so all eleven are still there when the builder under test
                // stores the twelfth.
                SupportAlertBuilder other(base, "other:", false, "NodeAgent", "1", flags, nullptr, &fixedClock);
                other.store();
                usleep(5000);  // distinct change times where the clock allows
            } else if (c.agentForm) {
                SupportAlertBuilder builder("confusingTraffic:", agent, flags, nullptr, &fixedClock);
                builder.store();
            } else {
                SupportAlertBuilder builder(base, "confusingTraffic:", c.standalone, "NodeAgent", "1", flags, nullptr,
                                            &fixedClock);
                builder.store();
            }
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Index 11 is the directory just stored, so this also checks that aging spares the
            // builder's own result.
            EXPECT_EQ(!(c.oldestTwoRemoved && i < 2), supportalerttest::isDirectory(names[i])) << names[i];
        }
    }
}

// A crash kind and the lines that only this kind adds to the two files. An empty string means the
// kind adds none.
struct CrashKind {
    int kind;
    const char* moduleLine;   // in exception.txt
    const char* summaryLine;  // after className in summary.txt
};

TEST_F(SupportAlertBuildersTest, crashReportKindsWriteTheirExceptionTextAndSummary) {
    const CrashKind kinds[] = {
        {0, "", ""}, {1, "Module: \n", "assemblyName: \n"},   {2, "", ""},
        {3, "", ""}, {7, "", "SupportAlert Type: Unknown\n"},
    };
    StandaloneAgent agent("http://127.0.0.1:9", false);  // not standalone: no aging, no message
    agent.options["storage"] = scratch_.path();
    // The message is switched on by its flag, so its absence at the end comes from the agent not
    // being standalone.
    agent.getFlagRegistry()
        .getBoolFlag("debugCrashReportBuilderEnableSupportAlertMessageNative", false)
        ->exchange(true);
    // With aging in force, a limit of 1 would leave one of the five reports.
    agent.getFlagRegistry().getIntFlag("crashReportBuilderMaxNumDirectoriesToKeep", 10)->exchange(1);
    const std::string header = "agentType: nodejs\nagentVersion: " + util::version::getFullVersion() +
                               "\ninstallerVersion: " + agent.getInstallerVersion().toString() + "\n";
    testsupport::RecordingLog log;
    int second = 0;
    for (const CrashKind& k : kinds) {
        SCOPED_TRACE(k.kind);
        // The clock runs from second 0 to 4 and is incremented here, which is why the expected
        // path below uses second - 1. The single digit completes the literal: 2018092416280 and 3
        // make 20180924162803.
        clockTime() = localTime(2018, 9, 24, 16, 28, second++);
        CrashReportBuilder builder("Err", "first line\nsecond line", "at a\nat b", agent, k.kind, &log, &fixedClock);
        builder.store();
        const std::string directory = builder.getDirectoryPath();
        EXPECT_EQ(scratch_.path() + "/log/crashreports/2018092416280" + std::to_string(second - 1) + "_" + ALERT_PID,
                  directory);
        // This file keeps the line breaks of the message and the stack trace as they are.
        EXPECT_EQ(std::string(k.moduleLine) +
                      "Exception Class Name: Err\nException Message: first line\nsecond line\nStacktrace: \n"
                      "at a\nat b\n",
                  readFile(directory + "/exception.txt"));
        // The summary has one entry per line, so the line break inside the message is written as a
        // backslash.
        EXPECT_EQ(header + "crashType: exception\nclassName: Err\n" + k.summaryLine +
                      "exceptionMessage: first line\\second line\n\n",
                  readFile(directory + "/summary.txt"));
    }
    // Not standalone: all five reports stay, although one is to be kept.
    EXPECT_EQ("5\n", testsupport::runShell("ls '" + scratch_.path() + "/log/crashreports' | wc -l").output);
    EXPECT_FALSE(log.contains("sendSupportAlertMessage")) << log.joined();
}

}  // namespace
