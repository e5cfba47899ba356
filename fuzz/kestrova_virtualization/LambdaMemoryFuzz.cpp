// The Lambda memory-size conversion over arbitrary text: never a limit from a
// negative number, and only the leading digits count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "virtualization/paas/aws/Aws.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint64_t limit = virtualization::paas::aws::lambdaMemoryLimitOf(text.c_str());
    const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (limit != 0 && (first == std::string::npos || text[first] == '-')) std::abort();
    return 0;
}
