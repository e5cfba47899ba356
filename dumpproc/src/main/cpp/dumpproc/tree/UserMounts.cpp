#include "dumpproc/tree/UserMounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "util/FileDescriptor.h"
#include "util/FileStream.h"

namespace dumpproc {

namespace {

struct MountTables {
    int crashedPid = 0;
    // Mount id to whether a user serves it.
    std::map<int, bool> userServed;
    bool loaded = false;
};

MountTables& mountTables() {
    static MountTables mounts;
    return mounts;
}

// Adds the entries of one mountinfo file: "<id> <parent> <dev> <root> <point>
// <options> [<optional>...] - <type> <source> <super options>".
void addTable(const std::string& path, std::map<int, bool>& userServed) {
    const util::FileStream stream(std::fopen(path.c_str(), "re"));
    if (!stream) return;
    // Long mount points take more than one buffer: only a line's start holds
    // its id, and its type follows the first " - " separator.
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stream.get()) != nullptr) {
        line += buffer;
        if (line.empty() || line.back() != '\n') continue;
        int id = 0;
        const size_t separator = line.find(" - ");
        char type[256] = {};
        if (std::sscanf(line.c_str(), "%d", &id) == 1 && separator != std::string::npos &&
            std::sscanf(line.c_str() + separator + 3, "%255s", type) == 1) {
            userServed[id] = dumpproc_isUserServedType(type);
        }
        line.clear();
    }
}

void loadTables(MountTables& mounts) {
    mounts.userServed.clear();
    addTable("/proc/self/mountinfo", mounts.userServed);
    if (mounts.crashedPid > 0) addTable("/proc/" + std::to_string(mounts.crashedPid) + "/mountinfo", mounts.userServed);
    mounts.loaded = true;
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
    auto found = mounts.userServed.find(id);
    if (found == mounts.userServed.end()) {
        // Mounted since the tables were read; one still missing then is
        // remembered as one not to wait on.
        loadTables(mounts);
        found = mounts.userServed.emplace(id, true).first;
    }
    return !found->second;
}

}  // namespace dumpproc
