// Normalises arbitrary URLs with and without the query: the output is
// appended behind what the string held, normalising the result again changes
// nothing, and without the query no '?' is left.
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
        const std::string normalized = output.substr(1);
        std::string again;
        util::normalizeUrlPath(normalized, again, stopAtQuery);
        if (again != normalized) __builtin_trap();
        if (stopAtQuery && normalized.find('?') != std::string::npos) __builtin_trap();
    }
    return 0;
}
