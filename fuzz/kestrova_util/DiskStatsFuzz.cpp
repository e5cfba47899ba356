// The /proc/diskstats rows as the disk module splits, keys and applies them:
// over arbitrary bytes one row a line at most; and a row written from numbers
// that the input picks (as the kernel prints them, unsigned 64-bit) reads
// back as those numbers under its device's key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/osapi/DiskMountData.h"
#include "util/osapi/Splitters.h"
#include "util/osapi/linux/DiskStats.h"
#include "util/osapi/procfs/Tables.h"

namespace {

namespace osapi = util::osapi;

// Splitting fails only on an exception, which no text may cause.
void split(osapi::procfs::Table2D& table, const std::string& text) {
    if (!osapi::procfs::split2D(table, text, osapi::linux::diskStatsKey, osapi::splitLines, osapi::splitWords)
             .isSuccess()) {
        std::abort();
    }
}

// The next eight input bytes as a number (zero past the end).
std::uint64_t number(const std::uint8_t* data, std::size_t size, std::size_t index) {
    std::uint64_t value = 0;
    const std::size_t at = index * 8;
    if (at < size) std::memcpy(&value, data + at, std::min<std::size_t>(8, size - at));
    return value;
}

void checkWrittenRow(const std::uint8_t* data, std::size_t size) {
    std::uint64_t values[6];
    for (std::size_t i = 0; i < 6; ++i) values[i] = number(data, size, i);
    const std::uint64_t major = values[0] % 4096, minor = values[1] % 1048576;
    const std::uint64_t reads = values[2], sectorsRead = values[3], writes = values[4], sectorsWritten = values[5];
    const std::string name = "sd" + std::to_string(values[0] % 1000);
    const std::string line = "   " + std::to_string(major) + "       " + std::to_string(minor) + " " + name + " " +
                             std::to_string(reads) + " 7 " + std::to_string(sectorsRead) + " 11 " +
                             std::to_string(writes) + " 13 " + std::to_string(sectorsWritten) + " 17 0 19 23\n";
    osapi::procfs::Table2D table;
    split(table, "   1 0 ram0 0 0 0 0 0 0 0 0 0 0 0\n" + line);
    const auto row = table.find("/dev/" + name);
    if (table.size() != 2 || row == table.end()) std::abort();
    osapi::DiskMountData mount;
    osapi::linux::applyDiskStats(row->second, mount);
    if (mount.deviceNumber != std::to_string(major) + ":" + std::to_string(minor)) std::abort();
    if (reads == 0 && writes == 0) {
        if (mount.io != nullptr) std::abort();
        return;
    }
    // Bytes wrap with the kernel's sector counters.
    if (mount.io == nullptr || mount.io->readCount != reads || mount.io->writeCount != writes ||
        mount.io->bytesRead != sectorsRead * osapi::linux::DISK_STATS_SECTOR_BYTES ||
        mount.io->bytesWritten != sectorsWritten * osapi::linux::DISK_STATS_SECTOR_BYTES) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    osapi::procfs::Table2D table;
    split(table, text);
    // One row a line at most; lines end at a line feed or a carriage return.
    const auto breaks = std::count_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; });
    if (table.size() > static_cast<std::size_t>(breaks) + 1) std::abort();
    for (const auto& row : table) {
        osapi::DiskMountData mount;
        osapi::linux::applyDiskStats(row.second, mount);
    }
    checkWrittenRow(data, size);
    return 0;
}
