#include "dumpproc/settings/InstanceSlots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dumpproc/base/DumpProcLog.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

// The slot directory, opened without following a link and only when this
// program owns it and nobody else may enter it; -1 otherwise.
int openSlotDirectory(const std::string& storageDirectory) {
    const util::FileDescriptor parent(::open(storageDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return -1;
    if (::mkdirat(parent.get(), INSTANCE_SLOTS_NAME, 0700) != 0 && errno != EEXIST) return -1;
    util::FileDescriptor slots(
        ::openat(parent.get(), INSTANCE_SLOTS_NAME, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (slots.get() < 0 || ::fstat(slots.get(), &status) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0) {
        return -1;
    }
    return slots.release();
}

}  // namespace

int dumpproc_takeInstanceSlot(const std::string& storageDirectory, uid_t user, uint64_t limit) {
    const util::FileDescriptor slots(openSlotDirectory(storageDirectory));
    if (slots.get() < 0) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Cannot use %s/%s, no instance slot taken",
                     storageDirectory.c_str(), INSTANCE_SLOTS_NAME);
        return -1;
    }
    for (uint64_t slot = 0; slot < limit; ++slot) {
        const std::string name = std::to_string(user) + "-" + std::to_string(slot);
        util::FileDescriptor file(::openat(slots.get(), name.c_str(),
                                           O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
        struct stat status;
        if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        int locked;
        do {
            locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0) return file.release();
    }
    return -1;
}

}  // namespace dumpproc
