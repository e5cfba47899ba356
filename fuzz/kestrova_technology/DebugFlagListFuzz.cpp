// Debug-flag lists from arbitrary bytes (entries separated by '\n'): never
// crashes, only bits of table rows ever change, and a list applied twice
// leaves the same mask.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverDebugFlagList.h"
#include "testsupport/DiscardingLog.h"
#include "util/Log.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> list;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        list.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    // A start-up mask with bit 30 (no row) and a few row bits.
    const std::uint64_t startUp = (std::uint64_t{1} << 30) | (size & 0x7);
    technology::ws::debugCategoryMask.store(~std::uint64_t{0});
    technology::ws::configuredDebugCategoryMask.store(startUp);
    std::uint64_t rows = 0;
    for (const technology::ws::WebserverDebugFlag& row : technology::ws::getWebserverDebugFlagTable()) {
        rows |= std::uint64_t{1} << (row.bit & 63);
    }
    testsupport::DiscardingLog log;
    technology::ws::config::applyDebugFlags(&log, list, size % 3 == 0);
    const std::uint64_t first = technology::ws::debugCategoryMask.load();
    if ((first & ~rows) != (startUp & ~rows)) std::abort();
    technology::ws::config::applyDebugFlags(nullptr, list, size % 3 == 0);
    if (technology::ws::debugCategoryMask.load() != first) std::abort();
    return 0;
}
