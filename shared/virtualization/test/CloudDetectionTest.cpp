/*
 * Runs the Azure, EC2 and Google Compute Engine detections against fake metadata servers and
 * checks which result is returned. Each source starts at a closed port with an empty root
 * directory, and a test redirects just the ones that should answer. The lower-level tests hand
 * their own callables to the function that runs the detections, to check waiting and exception
 * handling without any server. Log expectations matter as much as results, since finding no cloud
 * must leave the agent log empty.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DetectionTestSupport.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AprException.h"
#include "util/ThrowWithLocation.h"
#include "virtualization/cloud/CloudDetection.h"

using namespace virtualization::cloud;

namespace {

std::string nothingListening() { return "http://127.0.0.1:" + std::to_string(closedPort()); }

// Every detection pointed at a closed port and an empty machine tree.
struct Sources {
    testsupport::ScratchDirectory root;
    // Unset for the life of the fixture and restored afterwards, so a value in the environment of
    // the test run cannot influence a result.
    ScopedVariable site{"WEBSITE_SITE_NAME", nullptr};
    CloudSources sources;
    Sources() {
        sources.azure.root = root.path();
        sources.azure.baseUrl = nothingListening();
        sources.ec2.baseUrl = nothingListening();
        sources.ec2.root = root.path();
        sources.gceBaseUrl = nothingListening();
    }
};

}  // namespace

TEST(CloudDetectionTest, FirstDetectionInOrderWins) {
    // Set before the loop because the rows in "driver" mode query the server below this path.
    setItem("/ec2/driver/openstack", "latest");
    struct Case {
        const char* name;
        const char* azureMode;  // null: nothing listening
        const char* ec2Mode;
        const char* gceMode;
        int32_t cloudType;
    };
    // The checks below tie 2 to Azure, 3 to EC2 and 5 to Google Compute Engine. Where two sources
    // answer, the row expects the earlier one in that order.
    const Case cases[] = {
        {"azure before ec2", "full", "driver", nullptr, 2},
        {"ec2 before gce", nullptr, "driver", "full", 3},
        {"gce alone", nullptr, nullptr, "full", 5},
        // EC2 metadata without a confirmed cloud is not returned.
        {"ec2 unconfirmed", nullptr, "unconfirmed", nullptr, 0},
        {"nothing", nullptr, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources s;
        // A null mode keeps the closed port that the fixture assigned.
        if (c.azureMode) s.sources.azure.baseUrl = metadataServer().url(std::string("/azure/") + c.azureMode);
        if (c.ec2Mode) s.sources.ec2.baseUrl = metadataServer().url(std::string("/ec2/") + c.ec2Mode);
        if (c.gceMode) s.sources.gceBaseUrl = metadataServer().url(std::string("/gce/") + c.gceMode);
        testsupport::RecordingLog agentLog;
        DebugFixture debug;
        const CLOUD_DATA data = get_cloud_data(&debug.debugLog, &agentLog, false, s.sources);
        EXPECT_EQ(c.cloudType, data.cloudType);
        // Just the winner's record is filled: with type 3 the ec2 member has a value, azure and
        // gce have none.
        EXPECT_EQ(c.cloudType == 2, data.azure.has_value());
        EXPECT_EQ(c.cloudType == 3, data.ec2.has_value());
        EXPECT_EQ(c.cloudType == 5, data.gce.has_value());
        EXPECT_TRUE(agentLog.empty()) << agentLog.joined();
        EXPECT_TRUE(debug.log.contains("Cloud detection: checking for Azure, EC2, Google Compute Engine"));
        // Holds for the rows without a cloud too; the line is expected when a detection throws, as
        // tested further down.
        EXPECT_FALSE(debug.log.contains("Cloud detection: not detected")) << debug.log.joined();
    }
}

TEST(CloudDetectionTest, HintFlagReachesEc2) {
    Sources s;
    s.sources.ec2.baseUrl = metadataServer().url("/ec2/unconfirmed");
    util::FlagRegistry flags;
    // The full fake's zone is in the hint table: EC2 by hints, nothing by signature.
    EXPECT_EQ(1, detectCloud(nullptr, nullptr, flags.getBoolFlag("hint", true), s.sources).cloudType);
    EXPECT_EQ(0, detectCloud(nullptr, nullptr, flags.getBoolFlag("nohint", false), s.sources).cloudType);
    // A null flag counts as switched off.
    EXPECT_EQ(0, detectCloud(nullptr, nullptr, nullptr, s.sources).cloudType);
}

TEST(CloudDetectionTest, AgentExceptionGivesEmptyResultAfterAllThreadsEnded) {
    std::atomic<int> finished{0};
    // Builds a detection that counts itself only after its sleep, so the counter shows whether the
    // caller waited for it.
    const auto slow = [&finished](int32_t type) {
        return [&finished, type] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ++finished;
            CLOUD_DATA data;
            data.cloudType = type;
            return data;
        };
    };
    // The return type is written out because a lambda body that only throws would deduce void.
    const std::function<CLOUD_DATA()> throwing = []() -> CLOUD_DATA {
        KESTROVA_THROW(util::AprException, std::string("lease scan failed"), 13);
    };
    testsupport::RecordingLog agentLog(util::Log::LOG_INFO);
    DebugFixture debug;
    const CLOUD_DATA data = detail::runDetections({throwing, slow(1), slow(5)}, &debug.debugLog, &agentLog);
    // The exception outweighs the clouds that the other two report, 1 and 5, and still both must
    // have finished.
    EXPECT_EQ(0, data.cloudType);
    EXPECT_EQ(2, finished.load());
    // Exactly one line is expected, with the exception's message but not the 13 passed along with
    // it.
    EXPECT_EQ((std::vector<std::string>{"4:get_cloud_data: lease scan failed"}), agentLog.lines());
    EXPECT_TRUE(debug.log.contains("Cloud detection: not detected"));

    // A later detection that found its cloud still waits for the others.
    finished = 0;
    // The first detection finds nothing, so the second one's 1 is returned ahead of the 5. The
    // counter was reset, hence 3 and not 5.
    EXPECT_EQ(1, detail::runDetections({slow(0), slow(1), slow(5)}, nullptr, nullptr).cloudType);
    EXPECT_EQ(3, finished.load());
}

TEST(CloudDetectionTest, NothingAnywhereLogsNothing) {
    Sources s;
    testsupport::RecordingLog agentLog;
    EXPECT_EQ(0, get_cloud_data(nullptr, &agentLog, false, s.sources).cloudType);
    // With no debug log passed, failed connections to all sources must not surface in the agent
    // log either.
    EXPECT_TRUE(agentLog.empty()) << agentLog.joined();
}
