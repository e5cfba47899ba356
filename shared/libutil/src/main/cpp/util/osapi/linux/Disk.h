// The Linux disk module: the mount table ("/etc/mtab"), statvfs64 of every
// mount point and the counters of /proc/diskstats. Owned by the facade; any
// thread may call any operation.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "util/osapi/Disk.h"

namespace util {
namespace osapi {
namespace linux {

class Disk : public osapi::Disk {
public:
    explicit Disk(OsApi* api) : osapi::Disk(api) {}
    ~Disk() override = default;

    // The logical sector size of a block device (BLKSSZGET), 512 when it
    // cannot be asked. The I/O counters do not use it: /proc/diskstats
    // counts 512-byte units on every device.
    int32_t getSectorSize(const std::string& devicePath) const;

protected:
    bool isReportable(const std::string& mountPoint, const DiskMountData& data) const override;
    Result readMountData(DiskMountMap& mounts) override;

    // statvfs64 of a resolved mount point (written without the facade's
    // root): 0, or -1 with errno set. Fixtures replace it.
    virtual int statFileSystem(const std::string& mountPoint, struct statvfs64& figures) const;
};

}  // namespace linux
}  // namespace osapi
}  // namespace util
