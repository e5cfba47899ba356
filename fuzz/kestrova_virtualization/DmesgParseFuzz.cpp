// The kernel ring buffer parser of hypervisor detection over arbitrary text:
// a known type or UNKNOWN, never a read beyond the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "virtualization/hypervisor/HypervisorDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const auto type = virtualization::hypervisor::parseDmesg(text.data(), nullptr);
    if (type < 0 || type > 6) std::abort();
    return 0;
}
