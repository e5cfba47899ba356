// "binaries.json" of the installation: any text gives a version of at most 49
// characters or none.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dumpproc/AgentIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string version = dumpproc::dumpproc_parseBinariesJson(reinterpret_cast<const char*>(data), size);
    if (version.size() > 49) __builtin_trap();
    return 0;
}
