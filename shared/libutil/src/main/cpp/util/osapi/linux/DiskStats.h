// The row handling of /proc/diskstats: the key of a row and what a row gives
// a mount. Stateless; any thread.
#pragma once

#include <string>

#include "util/osapi/DiskMountData.h"
#include "util/osapi/procfs/Tables.h"

namespace util {
namespace osapi {
namespace linux {

// The fields that the disk module reads (up to sectors written).
const size_t DISK_STATS_FIELDS_USED = 10;
// /proc/diskstats counts in 512-byte units whatever the device's sector size.
const uint64_t DISK_STATS_SECTOR_BYTES = 512;

// "/dev/<name>" of a row; empty (the row is skipped) for a row shorter than
// the fields used.
void diskStatsKey(const procfs::Row& columns, std::string& key);

// Sets the device number and, when the device completed any read or write,
// the I/O counters of the mount from its row.
// Requires: the row has at least DISK_STATS_FIELDS_USED fields.
void applyDiskStats(const procfs::Row& row, DiskMountData& data);

}  // namespace linux
}  // namespace osapi
}  // namespace util
