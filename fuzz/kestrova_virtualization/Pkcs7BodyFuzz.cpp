// The identity check over an arbitrary PKCS#7 body: it parses, never
// verifies a document that the provider did not sign.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "virtualization/cloud/ec2/Ec2Detection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    using namespace virtualization::cloud::ec2;
    if (verifyIdentityDocument(body, "{\"instanceId\" : \"i-0abc\"}", EC2_IDENTITY_CERTIFICATE, nullptr)) {
        std::abort();
    }
    return 0;
}
