#include "dumpproc/DroppedChild.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "dumpproc/DumpProcLog.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

const uid_t NOBODY = 65534;
const size_t OUTPUT_LIMIT = 1 << 20;
const int DROP_FAILED = 125;

int64_t nowMilliseconds() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool clearCapabilities() {
    struct __user_cap_header_struct header;
    std::memset(&header, 0, sizeof header);
    header.version = _LINUX_CAPABILITY_VERSION_3;
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    std::memset(data, 0, sizeof data);
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    // The bounding set too, so that nothing executed later gets any back.
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        (void)::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
    return true;
}

// The steps the child takes as root, then the drop; false when either failed.
bool prepareAndDrop(const FileSystemIdentity& identity, const std::function<bool()>& beforeDrop) {
    try {
        if (beforeDrop && !beforeDrop()) return false;
    } catch (...) {
        return false;
    }
    return dumpproc_dropPrivileges(identity);
}

bool runChild(const FileSystemIdentity& identity, int deadlineSeconds, const std::function<bool(int output)>& work,
              std::string& output, const std::function<bool()>& beforeDrop) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;

    util::FileDescriptor reading(ends[0]);
    util::FileDescriptor writing(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        reading = util::FileDescriptor(-1);
        int status = DROP_FAILED;
        if (prepareAndDrop(identity, beforeDrop)) {
            // The child acts as the user itself now: no per-call identity.
            dumpproc_setProcessFileIdentity(nullptr);
            try {
                status = work(writing.get()) ? 0 : 1;
            } catch (...) {
                status = 1;
            }
        }
        ::_exit(status);
    }
    writing = util::FileDescriptor(-1);
    const util::FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    const int64_t deadline = nowMilliseconds() + static_cast<int64_t>(deadlineSeconds) * 1000;
    bool open = true;
    bool exited = false;
    int status = 0;
    while (!exited) {
        const int64_t left = deadline - nowMilliseconds();
        if (left <= 0) break;
        struct pollfd events[2] = {{process.get(), POLLIN, 0}, {open ? reading.get() : -1, POLLIN, 0}};
        // Without pidfd_open the child is looked at every 100 ms.
        const int wait = process.get() < 0 && left > 100 ? 100 : static_cast<int>(left);
        // A child that exited is seen by the pidfd; one that only closed its pipe is looked at again.
        if (::poll(events, 2, wait) < 0 && errno != EINTR) break;
        if (open && (events[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t count = ::read(reading.get(), buffer, sizeof buffer);
            if (count > 0) {
                // More than the limit is read and dropped, so the child never waits on us.
                if (output.size() + static_cast<size_t>(count) <= OUTPUT_LIMIT) output.append(buffer, count);
            } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
                open = false;
            }
        }
        // Never a blocking wait: the user may stop the child with a signal.
        const pid_t waited = ::waitpid(child, &status, WNOHANG);
        if (waited < 0 && errno != EINTR) return false;
        exited = waited == child;
    }
    if (!exited) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Child %d ran past its %d seconds, stopped",
                     static_cast<int>(child), deadlineSeconds);
        (void)::kill(child, SIGKILL);
        (void)::waitpid(child, &status, 0);
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == DROP_FAILED) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Child could not drop to user %u, nothing done",
                     static_cast<unsigned>(identity.uid));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

FileSystemIdentity dumpproc_droppedIdentity(const FileSystemIdentity& process) {
    if (process.uid != 0 && process.gid != 0) return process;
    FileSystemIdentity nobody;
    nobody.uid = NOBODY;
    nobody.gid = NOBODY;
    return nobody;
}

bool dumpproc_dropPrivileges(const FileSystemIdentity& identity) {
    if (identity.uid == 0 || identity.gid == 0) return false;
    // The bounding set needs CAP_SETPCAP, which setresuid takes away.
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        (void)::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
    // Raw calls: glibc's wrappers would also change other threads.
    if (::syscall(SYS_setgroups, identity.groups.size(), identity.groups.data()) != 0 ||
        ::syscall(SYS_setresgid, identity.gid, identity.gid, identity.gid) != 0 ||
        ::syscall(SYS_setresuid, identity.uid, identity.uid, identity.uid) != 0) {
        return false;
    }
    // Not traceable by the user: the parent's memory and descriptors stay ours.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        !clearCapabilities()) {
        return false;
    }
    uid_t real = 0, effective = 0, saved = 0;
    gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
    return ::getresuid(&real, &effective, &saved) == 0 && real == identity.uid && effective == identity.uid &&
           saved == identity.uid && ::getresgid(&realGroup, &effectiveGroup, &savedGroup) == 0 &&
           realGroup == identity.gid && effectiveGroup == identity.gid && savedGroup == identity.gid;
}

bool dumpproc_runDropped(const FileSystemIdentity& identity, int deadlineSeconds,
                         const std::function<bool(int output)>& work, std::string& output,
                         const std::function<bool()>& beforeDrop) {
    output.clear();
    // The earlier handler's forwarding ignores SIGCHLD; this child is waited for.
    struct sigaction waited;
    std::memset(&waited, 0, sizeof waited);
    waited.sa_handler = SIG_DFL;
    struct sigaction saved;
    if (::sigaction(SIGCHLD, &waited, &saved) != 0) return false;
    dumpproc_holdLogOpen(true);
    const bool done = runChild(identity, deadlineSeconds, work, output, beforeDrop);
    dumpproc_holdLogOpen(false);
    (void)::sigaction(SIGCHLD, &saved, nullptr);
    return done;
}

}  // namespace dumpproc
