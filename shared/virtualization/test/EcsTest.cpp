/*
 * Checks how detectEcs combines two endpoints: the task metadata supplies the memory limit and
 * decides whether there is a result at all, and the reachability of the instance metadata then
 * decides the launch type. Unreachable or missing task metadata gives no value, while an answer
 * with unusable content throws.
 */
#include <gtest/gtest.h>

#include "DetectionTestSupport.h"
#include "virtualization/paas/JsonException.h"
#include "virtualization/paas/aws/Aws.h"

using namespace virtualization::paas::aws;

namespace {

// The task endpoint of a mode (without scheme, as the real address is
// written) and an instance-metadata base that answers or not.
EcsSources sourcesOf(const std::string& mode, bool ec2Answers) {
    EcsSources sources;
    sources.taskMetadataUrl =
        metadataServer().base().substr(std::string("http://").size()) + "/ecs/" + mode + "/v2/metadata";
    sources.ec2MetadataBaseUrl =
        ec2Answers ? metadataServer().url("/ec2/full") : "http://127.0.0.1:" + std::to_string(closedPort());
    return sources;
}

}  // namespace

TEST(EcsTest, TaskMetadataGivesLimitAndLaunchType) {
    setItem("/ecs/task/v2/metadata", R"({"Cluster": "c", "Limits": {"CPU": 0.25, "Memory": 512}})", 200,
            "application/json");
    setItem("/ecs/stringmemory/v2/metadata", R"({"Limits": {"Memory": "512"}})", 200, "application/json");
    struct Case {
        const char* mode;
        bool ec2Answers;
        MemoryLimitMB limit;
        EcsLaunchType launchType;
    };
    // The first two rows share one task answer and differ in whether the instance metadata
    // responds, which alone turns FARGATE into EC2. A Memory value of the wrong type, the string
    // "512", gives limit 0; a missing Memory throws instead, as the next test shows.
    const Case cases[] = {
        {"task", false, 512, FARGATE},
        {"task", true, 512, EC2},
        {"stringmemory", false, 0, FARGATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto info = detectEcs(nullptr, sourcesOf(c.mode, c.ec2Answers));
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(c.limit, info->memoryLimit);
        EXPECT_EQ(c.launchType, info->launchType);
    }
}

TEST(EcsTest, BadTaskAnswersThrowJsonException) {
    struct Case {
        const char* mode;
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {"nolimits", R"({"Cluster": "c"})", "Could not retrieve `Limits` from ECS JSON string"},
        {"limitsarray", R"({"Limits": [512]})", "Could not retrieve `Limits` from ECS JSON string"},
        {"nomemory", R"({"Limits": {"CPU": 1}})", "Could not retrieve `Memory` from ECS JSON string"},
        {"notjson", "Limits", "Could not parse ECS JSON string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        setItem(std::string("/ecs/") + c.mode + "/v2/metadata", c.body, 200, "application/json");
        try {
            (void)detectEcs(nullptr, sourcesOf(c.mode, false));
            ADD_FAILURE() << "no exception";
        } catch (const virtualization::paas::JsonException& e) {
            EXPECT_EQ(c.message, e.getMessage());
            // Position 0 means that what() begins with the qualified class name and the message;
            // getMessage() has the message without that prefix.
            EXPECT_EQ(0, std::string(e.what()).find(std::string("virtualization::paas::JsonException: ") + c.message));
        }
    }
}

TEST(EcsTest, NoTaskEndpointGivesNoValue) {
    setItem("/ecs/missing/v2/metadata", "not found", 404, "text/html");
    EXPECT_FALSE(detectEcs(nullptr, sourcesOf("missing", true)).has_value());
    EcsSources nothing = sourcesOf("missing", true);
    // A refused connection is treated like the 404 above. Instance metadata answers in both calls,
    // so it cannot produce a result by itself.
    nothing.taskMetadataUrl = "127.0.0.1:" + std::to_string(closedPort()) + "/v2/metadata";
    EXPECT_FALSE(detectEcs(nullptr, nothing).has_value());
}
