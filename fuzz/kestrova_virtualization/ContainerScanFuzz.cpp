// The container scan of process 1's cgroup file over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "virtualization/container/ContainerDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto type =
        virtualization::container::containerTypeOfText(std::string(reinterpret_cast<const char*>(data), size));
    if (type < 0 || type > 2) std::abort();
    return 0;
}
