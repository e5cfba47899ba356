/*
 * Builds the log text and the two-part keys that the analyzer tasks share.
 */
#include "correlation/sampling/AnalyzerTaskFrame.h"

#include <sstream>

#include "correlation/detail/Attachment.h"
#include "util/HashBytes.h"

namespace correlation {

std::string attachmentText(Correlation& engine, const Attachment& attachment) {
    std::ostringstream out;
    attachment.toString(engine, out);
    return out.str();
}

uint64_t combinedKey(uint64_t first, uint64_t second) {
    if (first == 0 || second == 0) return 0;
    // Shifting fixes the byte order on every platform; first fills bytes 0 to 7, second 8 to 15,
    // so swapping the arguments changes the hashed input.
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(first >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(second >> (8 * i));
    }
    return util::hashBytes(bytes, sizeof bytes, util::kHashBytesSeed);
}

}  // namespace correlation
