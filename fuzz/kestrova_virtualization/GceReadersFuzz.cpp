// The GCE tags and attribute readers over a fake server that answers every
// request with the input (status 200, both content types).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FixedAnswer.h"
#include "virtualization/cloud/gce/GceMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FixedAnswer server(std::string(reinterpret_cast<const char*>(data), size), "application/json application/text");
    try {
        (void)virtualization::cloud::gce::getTags(server, "http://fuzz");
    } catch (const std::exception&) {
    }
    (void)virtualization::cloud::gce::getAttributes(server, "http://fuzz", nullptr);
    return 0;
}
