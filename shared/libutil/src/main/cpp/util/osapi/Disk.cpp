/*
 * Answers questions about mounted file systems from a cached map of mount point to mount data.
 * Mount data enters through readMountData by way of the cache; most lookups fill the cache only
 * when it is empty, whereas getMountData asks for a refresh on each call. Path lookups first
 * resolve the path relative to the configured root and then climb towards "/" until a cached mount
 * point matches. Filtering and the removal of duplicate devices work on the caller's map, so the
 * other lookups still see every mount.
 */
#include "util/osapi/Disk.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <boost/format.hpp>

#include "util/FlagRegistry.h"
#include "util/Path.h"
#include "util/osapi/ErrorText.h"

namespace util {
namespace osapi {

namespace {

// Compared as whole names: "fuse.gvfsd-fuse" is excluded, but another "fuse." type is not.
const char* const EXCLUDED_FILE_SYSTEMS[] = {"tmpfs",     "devtmpfs", "sysfs",           "rootfs",      "ramfs",
                                             "proc",      "procfs",   "devpts",          "securityfs",  "cgroup",
                                             "cpuset",    "pstore",   "mqueue",          "debugfs",     "autofs",
                                             "hugetlbfs", "fusectl",  "fuse.gvfsd-fuse", "binfmt_misc", "iso9660"};

// Mount points are canonical absolute paths, so the depth needs no working
// directory: "/" and "/home" both have depth 0.
int depthOf(const std::string& mountPoint) {
    return static_cast<int>(std::count(mountPoint.begin(), mountPoint.end(), '/')) - 1;
}

}  // namespace

bool Disk::isExcludedFileSystemType(const std::string& type) {
    for (const char* excluded : EXCLUDED_FILE_SYSTEMS) {
        if (type == excluded) return true;
    }
    return false;
}

Result Disk::refreshMountData() {
    // Only the cache update matters here; the caller's copy required by the other overload is
    // dropped.
    DiskMountMap mounts;
    return refreshMountData(mounts);
}

Result Disk::refreshMountData(DiskMountMap& mounts) {
    return cache_.refresh(
        *this, "refreshMountData", [this](DiskMountMap& record) { return readMountData(record); }, &mounts);
}

Result Disk::refreshMountDataIfEmpty() {
    return cache_.refreshIfEmpty(*this, "refreshMountDataIfEmpty", "disk mount data",
                                 [this] { return refreshMountData(); });
}

// Looks only at what is cached and never refreshes; an unreadable cache counts as "no". Callers
// therefore fill the cache first, as getMountPointForPath does.
bool Disk::isMountPoint(const std::string& mountPoint) {
    bool found = false;
    const Result result = cache_.read([&](const DiskMountMap& mounts) { found = mounts.count(mountPoint) != 0; });
    return result.isSuccess() && found;
}

// Turns a path into the form used by the mount map, without the root in front. With root
// "/mnt/host", the path "/var/log" resolves to "/mnt/host/var/log" and yields "/var/log"; the root
// itself yields "/". A path that resolves to somewhere outside the root is an error and leaves
// resolved empty.
Result Disk::resolveBelowRoot(const std::string& path, std::string& resolved) const {
    resolved.clear();
    const std::string& root = getRoot();
    if (root.empty()) return Path::resolve(path, resolved);
    std::string canonicalRoot;
    // The root is resolved as well, because the prefix comparison below only works between two
    // canonical paths.
    Result result = Path::resolve(root, canonicalRoot);
    if (!result.isSuccess()) return result;
    std::string full;
    result = Path::resolve(root + (!path.empty() && path[0] == '/' ? "" : "/") + path, full);
    if (!result.isSuccess()) return result;
    if (full == canonicalRoot) {
        // The character after the prefix must be a slash, otherwise "/mnt/hostile" would pass as
        // lying below "/mnt/host".
        resolved = "/";
    } else if (full.size() > canonicalRoot.size() && full.compare(0, canonicalRoot.size(), canonicalRoot) == 0 &&
               full[canonicalRoot.size()] == '/') {
        resolved = full.substr(canonicalRoot.size());
    } else {
        return Result((boost::format("resolve: '%s' lies outside '%s'") % full % canonicalRoot).str());
    }
    return Result();
}

Result Disk::getMountPointForPath(std::string& mountPoint, const std::string& path) {
    mountPoint.clear();
    std::string resolved;
    const Result resolvedResult = resolveBelowRoot(path, resolved);
    if (!resolvedResult.isSuccess()) {
        return Result(joinResultMessage(
            (boost::format("Failed to resolve path '%s' for mount point detection") % path).str(), resolvedResult));
    }
    // Must precede the loop, since isMountPoint does not fill the cache itself.
    const Result refreshed = refreshMountDataIfEmpty();
    if (!refreshed.isSuccess()) return refreshed;

    // Tries the longest candidate first, so the innermost mount wins. "/var/lib" is tested as
    // "/var/lib", "/var/", "/var" and "/"; after that the candidate is empty, no slash is left and
    // the loop ends.
    std::string candidate = resolved;
    for (;;) {
        if (isMountPoint(candidate)) {
            mountPoint = candidate;
            return Result();
        }
        const size_t slash = candidate.rfind('/');
        if (slash == std::string::npos) break;
        // Keeps the slash for one test: this is how "/" itself gets looked up, as removing the
        // slash from "/var" at once would leave an empty string.
        candidate.erase(slash + 1);
        if (isMountPoint(candidate)) {
            mountPoint = candidate;
            return Result();
        }
        candidate.erase(slash);
    }
    return Result(
        (boost::format("Failed to detect mount point for path '%s' (resolved to '%s')") % path % resolved).str());
}

Result Disk::getMount(DiskMount& mount, const std::string& path) {
    mount = DiskMount();
    std::string mountPoint;
    const Result found = getMountPointForPath(mountPoint, path);
    if (!found.isSuccess()) return found;
    // The mount point was found in an earlier, separate read of the cache, so the entry may be
    // gone by now; present tells that case from a successful copy.
    bool present = false;
    const Result result = cache_.read([&](const DiskMountMap& mounts) {
        const auto entry = mounts.find(mountPoint);
        if (entry == mounts.end()) return;
        present = true;
        mount = *entry;
    });
    if (!result.isSuccess()) return result;
    if (!present) {
        return Result(
            (boost::format("getMount: No entry found for '%s' in '%s'") % mountPoint % "cached disk mount data").str());
    }
    return Result();
}

Result Disk::getMountData(DiskMountMap& mounts, bool filter) {
    mounts.clear();
    const Result result = refreshMountData(mounts);
    if (!filter) return result;
    // Runs before the duplicates are dropped, so that an entry which is not reportable cannot
    // displace a reportable one on the same device.
    for (auto entry = mounts.begin(); entry != mounts.end();) {
        entry = isReportable(entry->first, entry->second) ? std::next(entry) : mounts.erase(entry);
    }
    dropDuplicateDevices(mounts);
    return result;
}

// Leaves one mount point per device, preferring the shallower one. For "/a/b/c" followed by "/z"
// on one device, depth 2 against 0 removes "/a/b/c"; for "/" and "/home", both of depth 0,
// containment decides and "/" stays. If neither rule applies, the entry met first stays.
void Disk::dropDuplicateDevices(DiskMountMap& mounts) {
    for (auto kept = mounts.begin(); kept != mounts.end();) {
        bool keptRemoved = false;
        for (;;) {
            // Searches again from the entry after kept following each removal, so a device mounted
            // three or more times is also reduced to one.
            auto other = std::next(kept);
            while (other != mounts.end() && other->second.device != kept->second.device) ++other;
            if (other == mounts.end()) break;
            if (kept->first.find(other->first) != std::string::npos || depthOf(kept->first) > depthOf(other->first)) {
                kept = mounts.erase(kept);
                keptRemoved = true;
                break;
            }
            mounts.erase(other);
        }
        // After kept was erased it already points to the next entry; advancing again would skip
        // that one.
        if (!keptRemoved) ++kept;
    }
}

Result Disk::getMountPoints(DiskMountPointMap& mountPoints) {
    mountPoints.clear();
    const Result refreshed = refreshMountDataIfEmpty();
    if (!refreshed.isSuccess()) return refreshed;
    return cache_.read([&](const DiskMountMap& mounts) {
        for (const auto& entry : mounts) {
            const DiskMountData& data = entry.second;
            mountPoints[entry.first] =
                DiskMountPoint{data.device, data.fileSystemType, data.options, data.deviceNumber};
        }
    });
}

Result Disk::getMountDevices(DiskDeviceMap& devices) {
    devices.clear();
    const Result refreshed = refreshMountDataIfEmpty();
    if (!refreshed.isSuccess()) return refreshed;
    return cache_.read([&](const DiskMountMap& mounts) {
        for (const auto& entry : mounts) {
            const DiskMountData& data = entry.second;
            // Keyed by device, so for a device mounted in several places the entry visited last
            // replaces the earlier ones.
            devices[data.device] = DiskDevice{entry.first, data.fileSystemType, data.options, data.deviceNumber};
        }
    });
}

bool Disk::isExcludedFileSystem(const DiskMountData& data) const {
    return isExcludedFileSystemType(data.fileSystemType);
}

bool Disk::isReportable(const std::string&, const DiskMountData& data) const {
    FlagRegistry* registry = getFlagRegistry();
    const bool blacklistDisabled =
        registry != nullptr && registry->getBoolFlag("debugDisableDiskBlacklistingNative", false)->get();
    // The flag lifts only the exclusion by type; mounts with a total of 0 are left out either way.
    if (!blacklistDisabled && isExcludedFileSystem(data)) return false;
    return data.total != 0;
}

Result Disk::readMountData(DiskMountMap& mounts) {
    mounts.clear();
    // Always fails and leaves the map empty, as there is no generic source of mount data.
    return Result(notImplementedMessage("readMountData"));
}

}  // namespace osapi
}  // namespace util
