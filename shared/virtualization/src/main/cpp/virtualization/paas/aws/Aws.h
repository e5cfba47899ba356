// AWS Lambda, known from its environment, and Amazon ECS, known from its task
// metadata endpoint (whose task limits give the memory limit). Free functions;
// each call owns its request object, so any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "virtualization/cloud/ec2/Ec2Metadata.h"

namespace util {
class DebugLog;
}

namespace virtualization {
class RestAPI;

namespace paas {
namespace aws {

typedef int64_t MemoryLimitMB;

enum EcsLaunchType : int32_t { FARGATE = 0, EC2 = 1 };

struct EcsInfo {
    MemoryLimitMB memoryLimit = 0;
    EcsLaunchType launchType = FARGATE;
};

// The ECS task metadata endpoint (no scheme: plain HTTP); only tests pass
// other addresses.
constexpr const char* ECS_TASK_METADATA_URL = "169.254.170.2/v2/metadata";
struct EcsSources {
    std::string taskMetadataUrl = ECS_TASK_METADATA_URL;
    std::string ec2MetadataBaseUrl = cloud::ec2::EC2_METADATA_BASE_URL;
};

// Both AWS_LAMBDA_FUNCTION_NAME and AWS_LAMBDA_FUNCTION_MEMORY_SIZE are set.
bool isAwsLambda();

// AWS_LAMBDA_FUNCTION_MEMORY_SIZE in MB; 0 when unset, not a number or too large.
uint64_t getLambdaMemoryLimit();
// The same conversion of a text (null: unset).
uint64_t lambdaMemoryLimitOf(const char* text);

// The task's memory limit and launch type; no value when the endpoint does not
// answer 200. Throws JsonException for a task answer without "Limits" /
// "Memory".
std::optional<EcsInfo> detectEcs(const util::DebugLog* debugLog, const EcsSources& sources = EcsSources());
std::optional<EcsInfo> getEcsInfo(RestAPI& api, const EcsSources& sources = EcsSources());

}  // namespace aws
}  // namespace paas
}  // namespace virtualization
