// The records of the disk module: one mounted file system with its space
// figures and I/O counters, and the reduced views by mount point and by
// device. Plain values; the I/O counters are shared and immutable once made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace util {
namespace osapi {

// Counters of one reading of /proc/diskstats.
struct DiskIo {
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
    uint64_t readCount = 0;
    uint64_t writeCount = 0;
};

struct DiskMountData {
    std::string device;
    std::string fileSystemType;
    std::string options;
    std::string deviceNumber;  // "major:minor"; empty without a diskstats line
    uint64_t total = 0;        // bytes usable by unprivileged users
    uint64_t available = 0;
    uint64_t used = 0;
    std::shared_ptr<const DiskIo> io;  // empty without counters
};

struct DiskMountPoint {
    std::string device;
    std::string fileSystemType;
    std::string options;
    std::string deviceNumber;
};

struct DiskDevice {
    std::string mountPoint;
    std::string fileSystemType;
    std::string options;
    std::string deviceNumber;
};

// Keyed by the canonical mount point.
typedef std::map<std::string, DiskMountData> DiskMountMap;
typedef std::map<std::string, DiskMountPoint> DiskMountPointMap;
// Keyed by the device as the mount table names it.
typedef std::map<std::string, DiskDevice> DiskDeviceMap;
// A mount point with its data.
typedef std::pair<std::string, DiskMountData> DiskMount;

}  // namespace osapi
}  // namespace util
