#include "dumpproc/privilege/CrashOwner.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdio>
#include <string>

#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/privilege/SubordinateIds.h"
#include "util/FileDescriptor.h"
#include "util/FileStream.h"

namespace dumpproc {

namespace {

// The kernel nests user namespaces 32 deep at most.
const int NESTING_LIMIT = 64;

bool ownCrashOwnerSet = false;
uid_t ownCrashOwner = 0;

// A user namespace's file, only when it is one of the kernel's namespace
// files: "ns" is entered without following a link, and "user" is the
// kernel's own link into its namespace file system.
int openUserNamespace(int globalPid) {
    const std::string directory = "/proc/" + std::to_string(globalPid) + "/ns";
    const util::FileDescriptor ns(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (ns.get() < 0) return -1;
    util::FileDescriptor user(::openat(ns.get(), "user", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct statfs fileSystem;
    if (user.get() < 0 || ::fstatfs(user.get(), &fileSystem) != 0 ||
        static_cast<unsigned long>(fileSystem.f_type) != NSFS_MAGIC) {
        return -1;
    }
    return user.release();
}

bool sameNamespace(int left, int right) {
    struct stat one;
    struct stat other;
    return ::fstat(left, &one) == 0 && ::fstat(right, &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

// A process of the namespace by walking up from pid through its parents, or
// -1: the one whose "uid_map" tells where the namespace's ids lie on the host.
int processInNamespace(int pid, int ns) {
    for (int depth = 0; depth < NESTING_LIMIT && pid > 1; ++depth) {
        const util::FileDescriptor own(openUserNamespace(pid));
        if (own.get() >= 0 && sameNamespace(own.get(), ns)) return pid;
        const util::FileStream status(std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re"));
        if (!status) return -1;
        char line[256];
        int parent = 0;
        while (std::fgets(line, sizeof line, status.get()) != nullptr) {
            if (std::sscanf(line, "PPid: %d", &parent) == 1) break;
        }
        pid = parent;
    }
    return -1;
}

// The host uid that uid 0 of pid's user namespace maps to, or the first
// mapped one when 0 is not mapped; false without any mapping. Root reads the
// map from the initial namespace: its second column is the host's.
bool namespaceRootOnHost(int pid, uid_t& hostUid) {
    const util::FileStream map(std::fopen(("/proc/" + std::to_string(pid) + "/uid_map").c_str(), "re"));
    if (!map) return false;
    bool found = false;
    unsigned long inside = 0, outside = 0, count = 0;
    while (std::fscanf(map.get(), "%lu %lu %lu", &inside, &outside, &count) == 3) {
        if (inside == 0 && count > 0) {
            hostUid = static_cast<uid_t>(outside);
            return true;
        }
        if (!found) hostUid = static_cast<uid_t>(outside);
        found = true;
    }
    return found;
}

}  // namespace

bool dumpproc_personOf(const CrashIds& ids, const RangeOwnerOf& rangeOwner, uid_t& person) {
    uid_t host = 0;
    if (!ids.processSeen) {
        if (ids.kernelUidKnown) {
            host = ids.kernelUid;
        } else if (ids.startedByHand) {
            host = ids.starterUid;
        } else {
            return false;
        }
    } else if (!ids.inUserNamespace) {
        host = ids.processUid;
    } else if (ids.namespaceOwner != 0) {
        host = ids.namespaceOwner;
    } else {
        // Root's namespace: all of it is the host uid its root stands for.
        host = ids.namespaceRootMapped ? ids.namespaceRootHostUid : ids.processUid;
    }
    uid_t owner = 0;
    person = rangeOwner && rangeOwner(host, owner) ? owner : host;
    return true;
}

CrashIds dumpproc_readCrashIds(int globalPid, bool processSeen, uid_t processUid) {
    CrashIds ids;
    ids.processSeen = processSeen;
    ids.processUid = processUid;
    if (!processSeen) return ids;
    util::FileDescriptor current(openUserNamespace(globalPid));
    const util::FileDescriptor own(::open("/proc/self/ns/user", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (current.get() < 0 || own.get() < 0 || sameNamespace(current.get(), own.get())) return ids;
    // The namespace right inside the outermost one, when there is one.
    util::FileDescriptor inner(-1);
    for (int depth = 0; depth < NESTING_LIMIT; ++depth) {
        // EPERM: no parent this program may see, so this is the outermost.
        util::FileDescriptor parent(::ioctl(current.get(), NS_GET_PARENT));
        if (parent.get() < 0 || sameNamespace(parent.get(), own.get())) break;
        inner = std::move(current);
        current = std::move(parent);
    }
    uid_t owner = 0;
    if (::ioctl(current.get(), NS_GET_OWNER_UID, &owner) != 0) return ids;
    ids.inUserNamespace = true;
    ids.namespaceOwner = owner;
    if (owner == 0) {
        const int member = processInNamespace(globalPid, current.get());
        ids.namespaceRootMapped = member > 0 && namespaceRootOnHost(member, ids.namespaceRootHostUid);
        // No process of it left to ask: the namespace inside it was made by
        // one of its uids, which the kernel recorded as a host uid.
        uid_t maker = 0;
        if (!ids.namespaceRootMapped && inner.get() >= 0 && ::ioctl(inner.get(), NS_GET_OWNER_UID, &maker) == 0) {
            ids.namespaceRootMapped = true;
            ids.namespaceRootHostUid = maker;
        }
    }
    return ids;
}

bool dumpproc_findCrashOwner(const CrashIds& ids, uid_t& person) {
    return dumpproc_personOf(ids, dumpproc_subordinateUidOwner, person);
}

void dumpproc_setCrashOwner(uid_t person) {
    ownCrashOwner = person;
    ownCrashOwnerSet = true;
}

uid_t dumpproc_getCrashOwner() { return ownCrashOwnerSet ? ownCrashOwner : dumpproc_getProcessFileIdentity().uid; }

}  // namespace dumpproc
