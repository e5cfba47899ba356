// The ECS task answer over a fake endpoint that returns the input: a limit,
// or a JsonException, never anything else; the EC2 launch type, since the
// fake EC2 metadata service answers too. And a task answer written with a
// memory limit from the input's first four bytes reads back as that limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FixedAnswer.h"
#include "virtualization/paas/JsonException.h"
#include "virtualization/paas/aws/Aws.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace virtualization::paas::aws;
    FixedAnswer endpoint(std::string(reinterpret_cast<const char*>(data), size), "application/json");
    try {
        const auto info = getEcsInfo(endpoint);
        if (!info.has_value() || info->launchType != EC2) std::abort();
    } catch (const virtualization::paas::JsonException&) {
    }

    uint32_t limit = 0;
    std::memcpy(&limit, data, size < sizeof limit ? size : sizeof limit);
    FixedAnswer task("{\"Cluster\":\"default\",\"Limits\":{\"CPU\":0.25,\"Memory\":" + std::to_string(limit) + "}}",
                     "application/json");
    const auto info = getEcsInfo(task);
    if (!info.has_value() || info->memoryLimit != static_cast<MemoryLimitMB>(limit)) std::abort();
    return 0;
}
