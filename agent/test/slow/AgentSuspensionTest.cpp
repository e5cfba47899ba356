// A real agent process stopped with SIGSTOP for 31 s and continued: its
// suspension detection reports one AgentSuspensionEvent of about 30 s.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace {

// The shell starts the helper in the background and signals it by pid; the verdict rests on the
// helper's exit code and its printed line.
TEST(AgentSuspensionTest, aProcessStoppedForThirtyOneSecondsReportsOneSuspension) {
    testsupport::ScratchDirectory directory("kestrova-suspension");
    const std::string ready = directory.at("ready");
    // Up to 600 polls of 0.1 s wait for the ready file, so the stop meets an initialised agent.
    const testsupport::ChildResult result = testsupport::runShell(
        testsupport::helperPath("AgentSuspensionHelper") + " " + directory.at("storage") + " " + ready +
        " & child=$!; for i in $(seq 1 600); do [ -f " + ready +
        " ] && break; sleep 0.1; done; sleep 2; kill -STOP $child; sleep 31; kill -CONT $child; wait $child");
    ASSERT_EQ(0, result.exitCode) << result.output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.output, match, std::regex("suspensions=1 durations=(\\d+)\\n")))
        << result.output;
    const long duration = std::stol(match[1]);
    // In milliseconds: 2 s of room below the 31 s stop, 1 s above.
    EXPECT_GE(duration, 29000) << result.output;
    EXPECT_LE(duration, 32000) << result.output;
}

}  // namespace
