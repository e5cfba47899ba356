#include "dumpproc/base/UserMounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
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
void addTable(const std::string& path, MountTables& mounts) {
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
            const bool served = dumpproc_isUserServedType(type);
            mounts.byId[id] = served;
            mounts.byDevice[makedev(major, minor)] = served;
        }
        line.clear();
    }
}

void loadTables(MountTables& mounts) {
    mounts.byId.clear();
    mounts.byDevice.clear();
    addTable("/proc/self/mountinfo", mounts);
    if (mounts.crashedPid > 0) addTable("/proc/" + std::to_string(mounts.crashedPid) + "/mountinfo", mounts);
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
