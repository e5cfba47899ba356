// The kernel boot log's DMI hint over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "virtualization/cloud/ec2/Ec2Detection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int32_t hint =
        virtualization::cloud::ec2::getDmesgHintOfText(std::string(reinterpret_cast<const char*>(data), size));
    if (hint != 0 && hint != 1 && hint != 3) std::abort();
    return 0;
}
