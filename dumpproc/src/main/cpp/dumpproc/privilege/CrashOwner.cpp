#include "dumpproc/privilege/CrashOwner.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <string>

#include "dumpproc/privilege/ProcessFiles.h"
#include "util/FileDescriptor.h"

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

}  // namespace

uid_t dumpproc_findCrashOwner(int globalPid, uid_t crashingUid) {
    util::FileDescriptor current(openUserNamespace(globalPid));
    const util::FileDescriptor own(::open("/proc/self/ns/user", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (current.get() < 0 || own.get() < 0 || sameNamespace(current.get(), own.get())) return crashingUid;
    for (int depth = 0; depth < NESTING_LIMIT; ++depth) {
        // EPERM: no parent this program may see, so this is the outermost.
        util::FileDescriptor parent(::ioctl(current.get(), NS_GET_PARENT));
        if (parent.get() < 0 || sameNamespace(parent.get(), own.get())) break;
        current = std::move(parent);
    }
    uid_t owner = 0;
    return ::ioctl(current.get(), NS_GET_OWNER_UID, &owner) == 0 ? owner : crashingUid;
}

void dumpproc_setCrashOwner(uid_t person) {
    ownCrashOwner = person;
    ownCrashOwnerSet = true;
}

uid_t dumpproc_getCrashOwner() { return ownCrashOwnerSet ? ownCrashOwner : dumpproc_getProcessFileIdentity().uid; }

}  // namespace dumpproc
