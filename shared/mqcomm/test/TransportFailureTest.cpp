// Failure counting of the client transport when its queue cannot be created
// (no descriptor left for a socket, in a helper process): thinned warnings, a reset after
// a success, and no memory kept per failure.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"

namespace {

TEST(TransportFailureTest, FailuresAreCountedThinnedAndCostNoMemory) {
    testsupport::ChildResult child = testsupport::runChild({testsupport::helperPath("TransportFailureHelper")}, {});
    ASSERT_EQ(0, child.exitCode) << child.output.substr(0, 4000);
    std::vector<std::string> lines;
    std::istringstream stream(child.output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    auto count = [&](const std::string& part) {
        size_t result = 0;
        for (const std::string& line : lines) result += line.find(part) != std::string::npos ? 1 : 0;
        return result;
    };
    const std::string failed =
        "5:Failed to create message queue /tmp/kestrova-no-host-agent/discovery_entry_point. "
        "Reason: Could not connect to target queue. Socket error in "
        "SocketPipeMessageQueueWriterImpl::connect error code: 24";
    std::vector<std::string> counts;
    for (const std::string& line : lines) {
        if (line.compare(0, failed.size(), failed) != 0) continue;
        counts.push_back(line.substr(line.rfind("(failures: ")));
    }
    std::vector<std::string> expected;
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 200, 400, 600, 800, 1000}) {
        expected.push_back("(failures: " + std::to_string(i) + ")");
    }
    for (int i = 1200; i <= 10000; i += 200) expected.push_back("(failures: " + std::to_string(i) + ")");
    EXPECT_EQ(expected, counts);
    // At the tenth failure and at the attempt after it.
    EXPECT_EQ(2u, count("5:Further ClientMessageQueueTransport warnings will be suppressed"));
    // The creating line goes with every attempt whose count before it is at
    // most 9 or a multiple of 200: 0 to 9, 200 to 9800, and 10000 (the success).
    EXPECT_EQ(60u, count("4:Creating message queue '/tmp/kestrova-no-host-agent/discovery_entry_point' ..."));
    EXPECT_EQ(1u, count("failures-after-success 0"));
    long before = 0;
    long after = 0;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "maxrss-1000") words >> before;
        if (word == "maxrss-10000") words >> after;
    }
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 1024) << before << " KiB, then " << after << " KiB";
}

}  // namespace
