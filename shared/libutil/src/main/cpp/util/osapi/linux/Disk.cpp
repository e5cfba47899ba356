/*
 * Builds the map of mounts by walking the mount table and joining each entry with its file system
 * figures and with the disk counters of its device. The counters are read first, because each
 * entry looks up its device in them. Only an unreadable mount table fails the whole read; other
 * problems are logged and cost one mount or some of its figures. Paths are kept without the
 * facade's root, which is put in front again for each system call.
 */
#include "util/osapi/linux/Disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <mntent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/format.hpp>

#include "util/Log.h"
#include "util/osapi/ErrorText.h"
#include "util/osapi/linux/DiskStats.h"
#include "util/osapi/procfs/ProcReaders.h"

namespace util {
namespace osapi {
namespace linux {

namespace {

const int32_t DEFAULT_SECTOR_SIZE = 512;

void debugLine(Log* log, int level, const std::string& text) {
    if (log != nullptr && log->isEnabled(level)) log->log(level, text.c_str());
}

}  // namespace

Result Disk::readMountData(DiskMountMap& mounts) {
    mounts.clear();
    Log* debug = getDebugLog();

    procfs::Table2D diskStats;
    const Result statsRead =
        procfs::readProcTableByKey(diskStats, "diskstats", diskStatsKey, splitLines, splitWords, getRoot());
    if (!statsRead.isSuccess()) {
        debugLine(debug, Log::LOG_DEBUG,
                  joinResultMessage(readFailedMessage("readMountData", "disk I/O statistics"), statsRead));
        // Drops whatever a failed read left in the table, so the mounts are still listed, just
        // without device numbers and I/O counters.
        diskStats.clear();
    }

    const std::string mountTable = pathBelowRoot("/etc/mtab");
    // Cleared so that the failure text cannot report an error left over from an earlier call.
    errno = 0;
    FILE* table = setmntent(mountTable.c_str(), "r");
    if (table == nullptr) return lastErrorFailure(readFailedMessage("readMountData", "/etc/mtab"));

    struct mntent entry;
    char buffer[2048];
    while (getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr) {
        // The entry's strings lie in the buffer, which the next getmntent_r call overwrites, so
        // they are copied here and below.
        const std::string directory = entry.mnt_dir != nullptr ? entry.mnt_dir : "";
        std::string mountPoint;
        const Result resolved = resolveBelowRoot(directory, mountPoint);
        if (!resolved.isSuccess()) {
            debugLine(
                debug, Log::LOG_DEBUG,
                joinResultMessage((boost::format("Failed to validate mount dir %s") % directory).str(), resolved));
            continue;
        }
        DiskMountData data;
        data.device = entry.mnt_fsname != nullptr ? entry.mnt_fsname : "";
        data.fileSystemType = entry.mnt_type != nullptr ? entry.mnt_type : "";
        data.options = entry.mnt_opts != nullptr ? entry.mnt_opts : "";

        struct statvfs64 figures {};
        errno = 0;
        if (statFileSystem(mountPoint, figures) != 0) {
            debugLine(
                debug, Log::LOG_DEBUG,
                lastErrorFailure(operationFailedMessage("readMountData", "statvfs64()", mountPoint)).getMessage());
            continue;
        }
        // Block counts are in units of f_frsize. The total is used plus available space, which
        // leaves out blocks reserved for privileged users. With 1000 blocks, 300 free, 250
        // available and 4096-byte fragments, used is 700 * 4096 = 2867200, total is 950 * 4096 =
        // 3891200 and available is 1024000.
        const uint64_t fragment = figures.f_frsize;
        const uint64_t used = (static_cast<uint64_t>(figures.f_blocks) - figures.f_bfree) * fragment;
        const uint64_t total =
            (static_cast<uint64_t>(figures.f_blocks) - figures.f_bfree + figures.f_bavail) * fragment;
        // The total adds available blocks to the used ones, so it can be smaller only when the
        // unsigned arithmetic wrapped. The mount is still listed, with its space figures left at
        // their defaults.
        if (total < used) {
            debugLine(debug, Log::LOG_DEBUG,
                      (boost::format("Invalid disk space values 'total(%1%) < used(%2%)'. Ignoring disk space values "
                                     "for %3% (mounted on %4%)") %
                       total % used % mountPoint % data.device)
                          .str());
        } else {
            data.total = total;
            data.available = total - used;
            data.used = used;
        }

        // The table is keyed by "/dev/" plus the kernel's name, so a device such as "tmpfs" finds
        // no row and gets no counters.
        const auto stats = diskStats.find(data.device);
        if (stats != diskStats.end()) {
            debugLine(debug, Log::LOG_FINE,
                      (boost::format("diskstats[%s]: %s") % data.device % formatList(stats->second)).str());
            applyDiskStats(stats->second, data);
        }
        // A later entry for the same mount point replaces the earlier one. The data is moved out,
        // so this has to stay the last use.
        mounts[mountPoint] = std::move(data);
    }
    // Problems inside the loop use continue rather than return, so the table gets closed here.
    endmntent(table);
    return Result();
}

int Disk::statFileSystem(const std::string& mountPoint, struct statvfs64& figures) const {
    return statvfs64(pathBelowRoot(mountPoint).c_str(), &figures);
}

bool Disk::isReportable(const std::string& mountPoint, const DiskMountData& data) const {
    // The generic rules come first; the stat call is made just for mounts that pass them and are
    // not bind mounts. A mount on a single file fails the directory test.
    if (!osapi::Disk::isReportable(mountPoint, data)) return false;
    if (data.options.find("bind") != std::string::npos) return false;
    struct stat status {};
    return stat(pathBelowRoot(mountPoint).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int32_t Disk::getSectorSize(const std::string& devicePath) const {
    int value = 0;
    Result failure;
    errno = 0;
    // O_NONBLOCK keeps the open from waiting on a device that is not ready, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    const int descriptor = open(devicePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        failure = lastErrorFailure((boost::format("getSectorSize: Failed to open '%s'") % devicePath).str());
    } else {
        errno = 0;
        if (ioctl(descriptor, BLKSSZGET, &value) != 0) {
            failure = lastErrorFailure(operationFailedMessage("getSectorSize", "ioctl(BLKSSZGET,..)", devicePath));
        } else if (value < 1) {
            failure = lastErrorFailure(
                (boost::format("getSectorSize: Invalid value for '%s' (= %s)") % "lSectorSize" % value).str());
        }
        close(descriptor);
    }
    // The failure result starts out as a success and is replaced only by a failing step, so the
    // size returned here is at least 1.
    if (failure.isSuccess()) return value;
    debugLine(
        getDebugLog(), Log::LOG_FINE,
        operationScopedMessage(
            "getSectorSize",
            joinResultMessage(
                failure.getMessage(),
                Result((boost::format(" - using default value for sector size (%1%)") % DEFAULT_SECTOR_SIZE).str()))));
    return DEFAULT_SECTOR_SIZE;
}

}  // namespace linux
}  // namespace osapi
}  // namespace util
