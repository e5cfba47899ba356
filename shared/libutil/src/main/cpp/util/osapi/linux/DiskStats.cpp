/*
 * Turns rows of the disk counters into lookup keys and into a mount's I/O figures. The key
 * function serves while the table is built, the other once a mount's device has matched a key.
 */
#include "util/osapi/linux/DiskStats.h"

#include <cstdlib>
#include <memory>

namespace util {
namespace osapi {
namespace linux {

namespace {

// The kernel prints the counters unsigned: a signed reading would stop at 2^63 - 1.
uint64_t counter(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

}  // namespace

void diskStatsKey(const procfs::Row& columns, std::string& key) {
    key.clear();
    if (columns.size() < DISK_STATS_FIELDS_USED) return;
    key = "/dev/" + columns[2];
}

void applyDiskStats(const procfs::Row& row, DiskMountData& data) {
    // Ten fields make row[9], the highest index used below, valid.
    if (row.size() < DISK_STATS_FIELDS_USED) return;
    data.deviceNumber = row[0] + ":" + row[1];
    const uint64_t reads = counter(row[3]);
    const uint64_t sectorsRead = counter(row[5]);
    const uint64_t writes = counter(row[7]);
    const uint64_t sectorsWritten = counter(row[9]);
    // An idle device keeps its number but gets no I/O record.
    if (reads == 0 && writes == 0) return;
    auto io = std::make_shared<DiskIo>();
    // 8 units read give 8 * 512 = 4096 bytes.
    io->bytesRead = sectorsRead * DISK_STATS_SECTOR_BYTES;
    io->bytesWritten = sectorsWritten * DISK_STATS_SECTOR_BYTES;
    io->readCount = reads;
    io->writeCount = writes;
    data.io = std::move(io);
}

}  // namespace linux
}  // namespace osapi
}  // namespace util
