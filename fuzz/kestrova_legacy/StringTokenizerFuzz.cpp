// Tokenizes arbitrary text (option strings come from the environment and the
// command line) with every flag combination, and splits it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/StringTokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* chars = reinterpret_cast<const char*>(data);
    util::String delimiters(chars + 1, 1, 1);
    util::String text(chars + 2, static_cast<int32_t>(size - 2), static_cast<int32_t>(size - 2));
    for (int flags = 0; flags < 4; ++flags) {
        util::StringTokenizer tokenizer(text, delimiters, (flags & 1) != 0, (flags & 2) != 0);
        int32_t covered = 0;
        while (tokenizer.hasMoreTokens()) covered += tokenizer.nextToken().length();
        if (covered > text.length()) __builtin_trap();
    }
    std::vector<util::String> pieces;
    text.split(chars[0], (data[1] & 1) != 0, pieces);
    return 0;
}
