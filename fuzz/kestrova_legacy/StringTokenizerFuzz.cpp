// Tokenizes arbitrary text (option strings come from the environment and the
// command line) with every flag combination and up to four delimiters, and
// splits it. Tokens never cover more than the text; without quote handling a
// token holds no delimiter and is never empty, and with the delimiters
// returned the tokens put together are the text.
// Input: the split byte, a byte choosing the split flag (bit 0) and the number
// of delimiters (1 to 4, bits 1-2), the delimiters, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/StringTokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const char* chars = reinterpret_cast<const char*>(data);
    const size_t delimiterCount = 1 + ((data[1] >> 1) & 3);
    if (size < 2 + delimiterCount) return 0;
    const std::string delimiterBytes(chars + 2, delimiterCount);
    util::String delimiters(delimiterBytes.data(), static_cast<int32_t>(delimiterCount),
                            static_cast<int32_t>(delimiterCount));
    const std::string textBytes(chars + 2 + delimiterCount, size - 2 - delimiterCount);
    util::String text(textBytes.data(), static_cast<int32_t>(textBytes.size()), static_cast<int32_t>(textBytes.size()));
    for (int flags = 0; flags < 4; ++flags) {
        const bool returnDelimiters = (flags & 1) != 0;
        const bool handleQuotes = (flags & 2) != 0;
        util::StringTokenizer tokenizer(text, delimiters, returnDelimiters, handleQuotes);
        int32_t covered = 0;
        std::string joined;
        while (tokenizer.hasMoreTokens()) {
            const util::String token = tokenizer.nextToken();
            covered += token.length();
            const std::string piece(token.c_str(), static_cast<size_t>(token.length()));
            joined += piece;
            if (!handleQuotes && !returnDelimiters &&
                (piece.empty() || piece.find_first_of(delimiterBytes) != std::string::npos)) {
                std::abort();
            }
        }
        if (covered > text.length()) std::abort();
        if (!handleQuotes && returnDelimiters &&
            joined != std::string(text.c_str(), static_cast<size_t>(text.length()))) {
            std::abort();
        }
    }
    std::vector<util::String> pieces;
    text.split(chars[0], (data[1] & 1) != 0, pieces);
    return 0;
}
