// Generic disk module of the OS facade: the cache of the mount table, the
// lookups by path and the reporting filter; its own reading fails
// permanently. Owned by the facade; any thread may call any operation.
#pragma once

#include <string>

#include "util/osapi/IDisk.h"
#include "util/osapi/OsApiModule.h"
#include "util/osapi/OsResultCache.h"

namespace util {
namespace osapi {

class Disk : public OsApiModule, public IDisk {
public:
    explicit Disk(OsApi* api) : OsApiModule(api) {}
    ~Disk() override = default;

    Result refreshMountData() override;
    Result refreshMountDataIfEmpty();
    bool isMountPoint(const std::string& mountPoint) override;
    Result getMountPointForPath(std::string& mountPoint, const std::string& path) override;
    Result getMount(DiskMount& mount, const std::string& path) override;
    Result getMountData(DiskMountMap& mounts, bool filter) override;
    Result getMountPoints(DiskMountPointMap& mountPoints) override;
    Result getMountDevices(DiskDeviceMap& devices) override;

    // The 20 file-system types never reported (unless the blacklist is off).
    static bool isExcludedFileSystemType(const std::string& type);

protected:
    virtual bool isExcludedFileSystem(const DiskMountData& data) const;
    // Requires: data comes from a reading of this module.
    virtual bool isReportable(const std::string& mountPoint, const DiskMountData& data) const;
    virtual Result readMountData(DiskMountMap& mounts);

    // The canonical form of an absolute path below the facade's root (the
    // live system when the root is empty), written without the root.
    Result resolveBelowRoot(const std::string& path, std::string& resolved) const;
    // The path as the file system sees it: the root prepended.
    std::string pathBelowRoot(const std::string& path) const { return getRoot() + path; }

private:
    Result refreshMountData(DiskMountMap& mounts);
    // Of several mount points with one device keeps the least deep (the root
    // over any other; the first in key order among equals).
    static void dropDuplicateDevices(DiskMountMap& mounts);

    OsResultCache<DiskMountMap> cache_;
};

}  // namespace osapi
}  // namespace util
