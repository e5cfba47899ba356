/*
 * Recognises AWS Lambda by two environment variables and Amazon ECS by HTTP answers. detectEcs
 * builds the request object and hands it to getEcsInfo, which asks the task endpoint first: a 200
 * there means ECS, and its body gives the memory limit. The EC2 endpoint is asked only after that,
 * to tell the two launch types apart.
 */
#include "virtualization/paas/aws/Aws.h"

#include <memory>

#include "JSONValue.h"
#include "util/Environment.h"
#include "util/ThrowWithLocation.h"
#include "virtualization/RestAPIHttpRequest.h"
#include "virtualization/paas/JsonException.h"
#include "virtualization/paas/MemoryLimit.h"

namespace virtualization {
namespace paas {
namespace aws {

namespace {

MemoryLimitMB getTaskMemoryLimit(const std::string& text) {
    const std::unique_ptr<JSONValue> document(JSON::parse(text.c_str()));
    if (!document || !document->isObject()) KESTROVA_THROW(JsonException, "Could not parse ECS JSON string");
    const JSONValue* limits = document->child("Limits");
    if (limits == nullptr || !limits->isObject()) {
        KESTROVA_THROW(JsonException, "Could not retrieve `Limits` from ECS JSON string");
    }
    const JSONValue* memory = limits->child("Memory");
    if (memory == nullptr) KESTROVA_THROW(JsonException, "Could not retrieve `Memory` from ECS JSON string");
    // A `Memory` member that is present but not a number gives 0, while a missing one throws
    // above.
    return memory->isNumber() ? memory->asInteger() : 0;
}

}  // namespace

bool isAwsLambda() {
    return util::environment::getenv("AWS_LAMBDA_FUNCTION_NAME") != nullptr &&
           util::environment::getenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE") != nullptr;
}

uint64_t lambdaMemoryLimitOf(const char* text) { return decimalMemoryLimit(text); }

uint64_t getLambdaMemoryLimit() {
    return lambdaMemoryLimitOf(util::environment::getenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE"));
}

std::optional<EcsInfo> getEcsInfo(RestAPI& api, const EcsSources& sources) {
    try {
        const RestResult task = api.execute("", sources.taskMetadataUrl);
        if (task.statusCode != 200) return std::nullopt;
        bool onEc2 = false;
        // A util::BaseException from this second request must not undo the ECS finding, so it is
        // swallowed here; onEc2 then stays false and the launch type becomes FARGATE.
        try {
            onEc2 = api.execute("", sources.ec2MetadataBaseUrl + "/latest/meta-data/").statusCode == 200;
        } catch (const util::BaseException&) {
        }
        EcsInfo info;
        info.memoryLimit = getTaskMemoryLimit(task.body);
        info.launchType = onEc2 ? EC2 : FARGATE;
        return info;
    } catch (const JsonException&) {
        // This handler comes first so that a task answer with unusable JSON reaches the caller
        // instead of becoming "no value".
        throw;
    } catch (const util::BaseException&) {
        return std::nullopt;
    }
}

std::optional<EcsInfo> detectEcs(const util::DebugLog* debugLog, const EcsSources& sources) {
    RestAPIHttpRequest api(debugLog);
    return getEcsInfo(api, sources);
}

}  // namespace aws
}  // namespace paas
}  // namespace virtualization
