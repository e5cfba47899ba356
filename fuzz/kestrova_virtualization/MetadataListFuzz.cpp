// The two listing splitters and the listing-name test over arbitrary bytes:
// no element may hold a newline, and every safe name must really be safe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "virtualization/MetadataText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const auto& lines : {virtualization::splitMetadataList(text), virtualization::splitListingLines(text)}) {
        for (const std::string& line : lines) {
            if (line.find('\n') != std::string::npos) std::abort();
            total += line.size();
            if (virtualization::isSafeListingName(line) &&
                (line.find("..") != std::string::npos || line.find('?') != std::string::npos ||
                 line.find('#') != std::string::npos)) {
                std::abort();
            }
        }
    }
    if (total > 2 * text.size()) std::abort();
    return 0;
}
