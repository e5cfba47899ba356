#include "dumpproc/base/UserMounts.h"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "util/FileDescriptor.h"
#include "util/FileStream.h"

namespace dumpproc {

namespace {

// Whether a user serves each mount, by its id and by its file system's device:
// a file of a mount namespace neither table shows (a process that left the
// one it was started in) is found by the device its file system has in all.
struct MountTables {
    int crashedPid = 0;
    std::map<int, bool> byId;
    std::map<dev_t, bool> byDevice;
    bool loaded = false;
};

MountTables& mountTables() {
    static MountTables mounts;
    return mounts;
}

// Adds the entries of one mountinfo file: "<id> <parent> <major>:<minor>
// <root> <point> <options> [<optional>...] - <type> <source> <super options>".
// With hostDevices, the table is of a mount namespace a user's namespace
// owns: a file system mounted there (its device in none of hostDevices) was
// made in that user namespace, which owns its superblock, whatever its type
// says (an overlay over the user's own FUSE mount is "overlay").
void addTable(const std::string& path, MountTables& mounts, const std::set<dev_t>* hostDevices) {
    const util::FileStream stream(std::fopen(path.c_str(), "re"));
    if (!stream) return;
    // Long mount points take more than one buffer: only a line's start holds
    // its id and device, and its type follows the first " - " separator.
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stream.get()) != nullptr) {
        line += buffer;
        if (line.empty() || line.back() != '\n') continue;
        int id = 0;
        unsigned major = 0;
        unsigned minor = 0;
        const size_t separator = line.find(" - ");
        char type[256] = {};
        if (std::sscanf(line.c_str(), "%d %*d %u:%u", &id, &major, &minor) == 3 && separator != std::string::npos &&
            std::sscanf(line.c_str() + separator + 3, "%255s", type) == 1) {
            const dev_t device = makedev(major, minor);
            const bool served =
                dumpproc_isUserServedType(type) || (hostDevices != nullptr && hostDevices->count(device) == 0);
            mounts.byId[id] = served;
            mounts.byDevice[device] = served;
        }
        line.clear();
    }
}

// Whether the process's mount namespace is owned by another user namespace
// than this program's: only the kernel's links and an ioctl on them are used.
bool inOtherUserNamespace(int pid) {
    const util::FileDescriptor mountNamespace(
        ::open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC));
    if (mountNamespace.get() < 0) return false;
    const util::FileDescriptor owner(::ioctl(mountNamespace.get(), NS_GET_USERNS));
    struct stat theirs;
    struct stat ours;
    // Unknown counts as another: nothing of it is then waited on.
    if (owner.get() < 0 || ::fstat(owner.get(), &theirs) != 0 || ::stat("/proc/self/ns/user", &ours) != 0) {
        return true;
    }
    return theirs.st_ino != ours.st_ino || theirs.st_dev != ours.st_dev;
}

void loadTables(MountTables& mounts) {
    mounts.byId.clear();
    mounts.byDevice.clear();
    addTable("/proc/self/mountinfo", mounts, nullptr);
    if (mounts.crashedPid > 0) {
        std::set<dev_t> hostDevices;
        for (const auto& entry : mounts.byDevice) hostDevices.insert(entry.first);
        const bool userOwned = inOtherUserNamespace(mounts.crashedPid);
        addTable("/proc/" + std::to_string(mounts.crashedPid) + "/mountinfo", mounts,
                 userOwned ? &hostDevices : nullptr);
    }
    mounts.loaded = true;
}

// Whether the tables know the descriptor's mount, and whether a user serves
// it. The device is asked for without a sync: no file system, FUSE included,
// asks its server for that.
bool lookUp(const MountTables& mounts, int fd, int id, bool& served) {
    const auto byId = mounts.byId.find(id);
    if (byId != mounts.byId.end()) {
        served = byId->second;
        return true;
    }
    struct statx status;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &status) != 0) return false;
    const auto byDevice = mounts.byDevice.find(makedev(status.stx_dev_major, status.stx_dev_minor));
    if (byDevice == mounts.byDevice.end()) return false;
    served = byDevice->second;
    return true;
}

// The "mnt_id:" of the descriptor; -1 when it cannot be read.
int mountIdOf(int fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    const util::FileStream stream(std::fopen(path, "re"));
    if (!stream) return -1;
    char line[256];
    while (std::fgets(line, sizeof line, stream.get()) != nullptr) {
        int id = 0;
        if (std::sscanf(line, "mnt_id: %d", &id) == 1) return id;
    }
    return -1;
}

}  // namespace

void dumpproc_setCrashedProcessMounts(int globalPid) {
    MountTables& mounts = mountTables();
    mounts.crashedPid = globalPid;
    mounts.loaded = false;
}

bool dumpproc_isUserServedType(const char* type) {
    return std::strcmp(type, "fuse") == 0 || std::strcmp(type, "fuseblk") == 0 || std::strncmp(type, "fuse.", 5) == 0;
}

bool dumpproc_rootMayWaitOn(int fd) {
    const int id = fd >= 0 ? mountIdOf(fd) : -1;
    if (id < 0) return false;
    MountTables& mounts = mountTables();
    if (!mounts.loaded) loadTables(mounts);
    bool served = true;
    if (lookUp(mounts, fd, id, served)) return !served;
    // Mounted since the tables were read; one still unknown then is
    // remembered as one not to wait on.
    loadTables(mounts);
    if (!lookUp(mounts, fd, id, served)) served = true;
    mounts.byId[id] = served;
    return !served;
}

}  // namespace dumpproc
