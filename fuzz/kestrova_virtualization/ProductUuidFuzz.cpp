// The product UUID conversion: 36 characters in, the same characters (lower
// case) rearranged out; anything else gives nothing.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "virtualization/cloud/azure/AzureMetadata.h"

// Arbitrary bytes go in, so nothing here relies on the line being a well-formed UUID.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::string vmId = virtualization::cloud::azure::vmIdOfProductUuid(line);
    if (size != 36) {
        if (!vmId.empty()) std::abort();
        return 0;
    }
    std::string lowered = line;
    // The cast to unsigned char is needed because tolower has undefined behaviour for negative
    // values, which bytes from 0x80 up may become.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string a = vmId;
    // Sorting both sides compares the characters and their counts but not their order.
    std::sort(a.begin(), a.end());
    std::sort(lowered.begin(), lowered.end());
    if (a != lowered) std::abort();
    // Reordering twice must restore the line, letter case included, since this starts from the
    // unlowered text.
    std::string twice = line;
    virtualization::cloud::azure::reorderUuidBytes(twice);
    virtualization::cloud::azure::reorderUuidBytes(twice);
    if (twice != line) std::abort();
    return 0;
}
