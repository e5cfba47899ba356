// The GCE tags and attribute readers over a fake server that answers every
// request with the input (status 200, both content types).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "virtualization/RestAPI.h"
#include "virtualization/cloud/gce/GceMetadata.h"

namespace {
class FuzzServer : public virtualization::RestAPI {
public:
    explicit FuzzServer(std::string body) : body_(std::move(body)) {}
    virtualization::RestResult execute(const std::string&, const std::string&) override {
        virtualization::RestResult result;
        result.statusCode = 200;
        result.body = body_;
        result.contentType = "application/json application/text";
        return result;
    }

private:
    std::string body_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzServer server(std::string(reinterpret_cast<const char*>(data), size));
    try {
        (void)virtualization::cloud::gce::getTags(server, "http://fuzz");
    } catch (const std::exception&) {
    }
    (void)virtualization::cloud::gce::getAttributes(server, "http://fuzz", nullptr);
    return 0;
}
