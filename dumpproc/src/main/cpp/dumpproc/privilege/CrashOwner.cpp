#include "dumpproc/privilege/CrashOwner.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// The host uid that uid 0 of a "uid_map" text maps to, or the first mapped
// one when 0 is not mapped; false without any mapping.
bool rootOfMap(const std::string& map, uid_t& hostUid) {
    bool found = false;
    unsigned long inside = 0, outside = 0, count = 0;
    int consumed = 0;
    for (const char* at = map.c_str(); std::sscanf(at, "%lu %lu %lu%n", &inside, &outside, &count, &consumed) == 3;
         at += consumed) {
        if (inside == 0 && count > 0) {
            hostUid = static_cast<uid_t>(outside);
            return true;
        }
        if (!found) hostUid = static_cast<uid_t>(outside);
        found = true;
    }
    return found;
}

// How long the child that reads a namespace's map may take: it only opens
// and reads one file of the kernel's, but the namespace's root may stop it.
const int MAP_READ_DEADLINE_MS = 5000;
const size_t MAP_TEXT_LIMIT = 4096;

// The "uid_map" of the user namespace ns with host uids in its second column:
// a child enters the namespace and reads its own map, which a process of a
// namespace sees relative to the namespace's parent, here the host's. This
// needs no process of the namespace (an inner namespace may have outlived
// all of them). The child is not dumpable before it enters, so the
// namespace's root cannot trace it; it runs nothing else.
bool readNamespaceMap(int ns, std::string& map) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    util::FileDescriptor reading(ends[0]);
    util::FileDescriptor writing(ends[1]);
    const int writeEnd = writing.get();
    // A bare clone, and only system calls in the child: a sanitizer's fork
    // would start its own thread there, and a process of more than one
    // thread cannot enter a user namespace.
    const pid_t child = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
    if (child < 0) return false;
    if (child == 0) {
        long status = 1;
        if (::syscall(SYS_prctl, PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ::syscall(SYS_setns, ns, CLONE_NEWUSER) == 0) {
            const long file = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
            char buffer[MAP_TEXT_LIMIT];
            const long count = file >= 0 ? ::syscall(SYS_read, file, buffer, sizeof buffer) : -1;
            if (count > 0 && ::syscall(SYS_write, writeEnd, buffer, count) == count) status = 0;
        }
        for (;;) ::syscall(SYS_exit_group, status);
    }
    writing = util::FileDescriptor(-1);
    map.clear();
    struct pollfd event = {reading.get(), POLLIN, 0};
    char buffer[MAP_TEXT_LIMIT];
    // One read of one file: the map comes whole or not at all.
    int ready;
    while ((ready = ::poll(&event, 1, MAP_READ_DEADLINE_MS)) < 0 && errno == EINTR) {
    }
    ssize_t count = -1;
    if (ready > 0) {
        while ((count = ::read(reading.get(), buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
    }
    if (count > 0) map.assign(buffer, static_cast<size_t>(count));
    // A stopped child ends all the same.
    (void)::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return !map.empty();
}

// The "uid_map" of the process, read from outside: in this program's
// namespace its second column holds host uids. Only while the process still
// lives in the namespace ns.
bool readProcessMap(int globalPid, int ns, std::string& map) {
    const std::string directory = "/proc/" + std::to_string(globalPid);
    const util::FileDescriptor process(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (process.get() < 0) return false;
    const util::FileDescriptor file(::openat(process.get(), "uid_map", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct statfs fileSystem;
    if (file.get() < 0 || ::fstatfs(file.get(), &fileSystem) != 0 ||
        static_cast<unsigned long>(fileSystem.f_type) != PROC_SUPER_MAGIC) {
        return false;
    }
    char buffer[MAP_TEXT_LIMIT];
    ssize_t count;
    while ((count = ::read(file.get(), buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    const util::FileDescriptor now(openUserNamespace(globalPid));
    if (count <= 0 || now.get() < 0 || !sameNamespace(now.get(), ns)) return false;
    map.assign(buffer, static_cast<size_t>(count));
    return true;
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
    } else if (!ids.namespaceRootMapped) {
        // Never the process's own uid, which the namespace's root chooses.
        return false;
    } else {
        // Root's namespace: all of it is the host uid its root stands for,
        // unless that is the host's root: then it is no container.
        host = ids.namespaceRootHostUid != 0 ? ids.namespaceRootHostUid : ids.processUid;
    }
    uid_t owner = 0;
    person = rangeOwner && rangeOwner(host, owner) ? owner : host;
    return true;
}

bool dumpproc_namespaceUnread(const CrashIds& ids) {
    return ids.processSeen && ids.inUserNamespace && ids.namespaceOwner == 0 && !ids.namespaceRootMapped;
}

uint64_t dumpproc_forwardKeyOf(const CrashIds& ids, bool personKnown, uid_t person) {
    const uint64_t beyondUids = 1ULL << 32;
    if (personKnown) return person;
    if (dumpproc_namespaceUnread(ids)) return beyondUids + 1 + (ids.namespaceInode & (beyondUids - 1));
    return beyondUids;
}

CrashIds dumpproc_readCrashIds(int globalPid, bool processSeen, uid_t processUid) {
    CrashIds ids;
    ids.processSeen = processSeen;
    ids.processUid = processUid;
    if (!processSeen) return ids;
    util::FileDescriptor current(openUserNamespace(globalPid));
    const util::FileDescriptor own(::open("/proc/self/ns/user", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (current.get() < 0 || own.get() < 0 || sameNamespace(current.get(), own.get())) return ids;
    bool outermost = true;
    for (int depth = 0; depth < NESTING_LIMIT; ++depth) {
        // EPERM: no parent this program may see, so this is the outermost.
        util::FileDescriptor parent(::ioctl(current.get(), NS_GET_PARENT));
        if (parent.get() < 0 || sameNamespace(parent.get(), own.get())) break;
        current = std::move(parent);
        outermost = false;
    }
    uid_t owner = 0;
    struct stat namespaceStatus;
    if (::ioctl(current.get(), NS_GET_OWNER_UID, &owner) != 0 || ::fstat(current.get(), &namespaceStatus) != 0) {
        return ids;
    }
    ids.inUserNamespace = true;
    ids.namespaceOwner = owner;
    ids.namespaceInode = static_cast<uint64_t>(namespaceStatus.st_ino);
    if (owner == 0) {
        // Root's namespace (a container): all of it, a namespace inside it
        // that outlived its maker included, is the host uid its root maps to.
        // Its map as root sees it, where the process lives right in it, needs
        // no child the namespace's root could stop.
        std::string map;
        const bool read =
            (outermost && readProcessMap(globalPid, current.get(), map)) || readNamespaceMap(current.get(), map);
        ids.namespaceRootMapped = read && rootOfMap(map, ids.namespaceRootHostUid);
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
