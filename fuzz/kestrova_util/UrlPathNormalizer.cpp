// Normalises arbitrary URLs with and without the query.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/UrlPathNormalizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (bool stopAtQuery : {false, true}) {
        std::string output = "x";
        util::normalizeUrlPath(input, output, stopAtQuery);
        if (output.empty() || output[0] != 'x') __builtin_trap();
    }
    return 0;
}
