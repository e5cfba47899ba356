// The ECS task answer over a fake endpoint that returns the input: a limit,
// or a JsonException, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "virtualization/RestAPI.h"
#include "virtualization/paas/JsonException.h"
#include "virtualization/paas/aws/Aws.h"

namespace {
class FuzzEndpoint : public virtualization::RestAPI {
public:
    explicit FuzzEndpoint(std::string body) : body_(std::move(body)) {}
    virtualization::RestResult execute(const std::string&, const std::string&) override {
        virtualization::RestResult result;
        result.statusCode = 200;
        result.body = body_;
        result.contentType = "application/json";
        return result;
    }

private:
    std::string body_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzEndpoint endpoint(std::string(reinterpret_cast<const char*>(data), size));
    try {
        if (!virtualization::paas::aws::getEcsInfo(endpoint).has_value()) std::abort();
    } catch (const virtualization::paas::JsonException&) {
    }
    return 0;
}
