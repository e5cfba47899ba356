// The disk area of the OS facade: the mounted file systems with their space
// figures and I/O counters, cached; lookups of single mounts by path.
#pragma once

#include <string>

#include "util/Result.h"
#include "util/osapi/DiskMountData.h"

namespace util {
namespace osapi {

class IDisk {
public:
    virtual ~IDisk() = default;
    // Reads the mount table afresh into the cache.
    virtual Result refreshMountData() = 0;
    // True when the last reading succeeded and holds this mount point; never reads.
    virtual bool isMountPoint(const std::string& mountPoint) = 0;
    virtual Result getMountPointForPath(std::string& mountPoint, const std::string& path) = 0;
    virtual Result getMount(DiskMount& mount, const std::string& path) = 0;
    // Reads afresh on every call; filter keeps only the mounts to be reported.
    virtual Result getMountData(DiskMountMap& mounts, bool filter) = 0;
    virtual Result getMountPoints(DiskMountPointMap& mountPoints) = 0;
    virtual Result getMountDevices(DiskDeviceMap& devices) = 0;
};

}  // namespace osapi
}  // namespace util
