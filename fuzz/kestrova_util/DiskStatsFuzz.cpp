// The /proc/diskstats rows as the disk module splits, keys and applies them,
// over arbitrary bytes: one row a line at most.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/osapi/DiskMountData.h"
#include "util/osapi/Splitters.h"
#include "util/osapi/linux/DiskStats.h"
#include "util/osapi/procfs/Tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    util::osapi::procfs::Table2D table;
    util::osapi::procfs::split2D(table, text, util::osapi::linux::diskStatsKey, util::osapi::splitLines,
                                 util::osapi::splitWords);
    // One row a line at most; lines end at a line feed or a carriage return.
    const auto breaks = std::count_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; });
    if (table.size() > static_cast<std::size_t>(breaks) + 1) std::abort();
    for (const auto& row : table) {
        util::osapi::DiskMountData mount;
        util::osapi::linux::applyDiskStats(row.second, mount);
    }
    return 0;
}
