// The ECS task answer over a fake endpoint that returns the input: a limit,
// or a JsonException, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FixedAnswer.h"
#include "virtualization/paas/JsonException.h"
#include "virtualization/paas/aws/Aws.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FixedAnswer endpoint(std::string(reinterpret_cast<const char*>(data), size), "application/json");
    try {
        if (!virtualization::paas::aws::getEcsInfo(endpoint).has_value()) std::abort();
    } catch (const virtualization::paas::JsonException&) {
    }
    return 0;
}
