// The memory cgroup's limit file over arbitrary text: a limit or one of the
// reader's two exceptions, never anything else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/BaseException.h"
#include "virtualization/paas/CgroupMemoryLimit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)virtualization::paas::cgroupMemoryLimitOfText(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const util::BaseException&) {
    }
    return 0;
}
