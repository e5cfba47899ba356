#include "dumpproc/privilege/DroppedChild.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/RunDeadline.h"
#include "dumpproc/privilege/CrashOwner.h"
#include "dumpproc/privilege/SubordinateIds.h"
#include "dumpproc/settings/DumpSettings.h"
#include "dumpproc/settings/InstanceSlots.h"
#include "util/ConfigDirectory.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

const uid_t NOBODY = 65534;
const size_t OUTPUT_LIMIT = 1 << 20;
const int DROP_FAILED = 125;
// Ids a person's children may take in turn (see dumpproc_childIdOf).
const uint64_t CHILD_ID_SEQUENCE = 8;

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
bool prepareAndDrop(const FileSystemIdentity& identity, uid_t realId, const std::function<bool()>& beforeDrop) {
    try {
        if (beforeDrop && !beforeDrop()) return false;
    } catch (...) {
        return false;
    }
    return dumpproc_dropPrivileges(identity, realId);
}

bool closeRange(unsigned first, unsigned last) {
    return first > last || ::syscall(SYS_close_range, first, last, 0u) == 0;
}

// Without close_range (kernels before 5.9): every listed descriptor but the
// kept ones, listed again until a pass closes none. No allocation: the child
// of a forked program.
void closeListed(const std::vector<int>& kept) {
    const int directory = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return;
    for (bool closed = true; closed;) {
        closed = false;
        (void)::lseek(directory, 0, SEEK_SET);
        char buffer[4096];
        for (long count; (count = ::syscall(SYS_getdents64, directory, buffer, sizeof buffer)) > 0;) {
            for (long at = 0; at < count;) {
                const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                char* end = nullptr;
                const long fd = std::strtol(entry->d_name, &end, 10);
                if (end == entry->d_name || *end != '\0' || fd < 3 || fd == directory ||
                    std::binary_search(kept.begin(), kept.end(), static_cast<int>(fd))) {
                    continue;
                }
                closed = ::close(static_cast<int>(fd)) == 0 || closed;
            }
        }
    }
    ::close(directory);
}

// Closes every descriptor above standard error but the kept ones (sorted,
// without duplicates), and puts /dev/null in place of standard input (the
// kernel's core pipe), output and error unless they are kept: the child's
// lines go through its pipes.
void closeAllBut(const std::vector<int>& kept) {
    unsigned first = 3;
    bool ranged = true;
    for (const int fd : kept) {
        if (fd < 3) continue;
        ranged = ranged && closeRange(first, static_cast<unsigned>(fd) - 1);
        first = static_cast<unsigned>(fd) + 1;
    }
    ranged = ranged && closeRange(first, ~0u);
    if (!ranged) closeListed(kept);
    const int empty = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (empty < 0) return;
    for (int standard = 0; standard < 3; ++standard) {
        if (standard != empty && !std::binary_search(kept.begin(), kept.end(), standard)) {
            (void)::dup2(empty, standard);
        }
    }
    if (empty > 2) ::close(empty);
}

// The lines a child logged, as they cross its log pipe: "<level> <component>
// <text>\n" for the program log, "D <text>\n" for the dump log. The parent
// writes program-log lines under its own prefix, at most so many per child
// and each cut to a line: a child taken over through what it parses forges
// no other process's lines and fills no disk through the log. Dump-log lines
// (a thread list, the mapped files) are cut to a long path's length and take
// their bytes from the run's budget as the parent's own do.
const size_t CHILD_LOG_LINES = 256;
const size_t CHILD_DUMP_LOG_LINE_LIMIT = 8192;

class ChildLog {
public:
    void take(const char* data, size_t length) {
        for (size_t at = 0; at < length; ++at) {
            if (data[at] != '\n') {
                if (pending_.size() < CHILD_DUMP_LOG_LINE_LIMIT) pending_ += data[at];
                continue;
            }
            write();
            pending_.clear();
        }
    }

private:
    void write() {
        if (pending_.compare(0, 2, "D ") == 0) {
            dumpproc_dumpLogLine("%s", pending_.c_str() + 2);
            return;
        }
        if (pending_.size() > DUMP_LOG_LINE_LIMIT + 16) pending_.resize(DUMP_LOG_LINE_LIMIT + 16);
        if (written_ >= CHILD_LOG_LINES) return;
        ++written_;
        int level = 0;
        int component = 0;
        int consumed = 0;
        if (std::sscanf(pending_.c_str(), "%d %d %n", &level, &component, &consumed) != 2 || consumed <= 0) return;
        if (level < LOG_SEVERE || level > LOG_DEBUG || component < 0 || component >= COMPONENT_COUNT) return;
        DUMPPROC_LOG(level, component, "%s", pending_.c_str() + consumed);
    }

    std::string pending_;
    size_t written_ = 0;
};

// Children killed at their deadline and not yet reaped: the parent never
// waits for one, it only collects those that are gone.
std::vector<pid_t>& unreapedChildren() {
    static std::vector<pid_t> children;
    return children;
}

void reapGoneChildren() {
    std::vector<pid_t>& children = unreapedChildren();
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](pid_t child) {
                                      int status = 0;
                                      const pid_t waited = ::waitpid(child, &status, WNOHANG);
                                      return waited == child || (waited < 0 && errno == ECHILD);
                                  }),
                   children.end());
}

// Reads what is there; false once the pipe is closed or broken.
bool readAvailable(int fd, const std::function<void(const char*, size_t)>& take) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            take(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        return count < 0 && errno == EAGAIN;
    }
}

bool childIdOfRun(uid_t person, uid_t& childId);

bool runChild(const FileSystemIdentity& identity, int deadlineSeconds, const std::vector<int>& given,
              const std::function<bool(int output)>& work, std::string& output, const std::function<bool()>& beforeDrop,
              const std::function<bool(const char* data, size_t length)>& sink) {
    // No child outlives the run's deadline.
    const int64_t allowedMs = std::min(static_cast<int64_t>(deadlineSeconds) * 1000, dumpproc_runMsLeft());
    if (allowedMs <= 0) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "The run's %lu seconds passed, no child started",
                     static_cast<unsigned long>(dumpproc_runDeadlineSeconds()));
        return false;
    }
    const uid_t user = dumpproc_getCrashOwner();
    uid_t realId = 0;
    if (!childIdOfRun(user, realId)) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL,
                     "No id without an account for the children of user %u, nothing done", static_cast<unsigned>(user));
        return false;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    util::FileDescriptor reading(ends[0]);
    util::FileDescriptor writing(ends[1]);
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    util::FileDescriptor logReading(ends[0]);
    util::FileDescriptor logWriting(ends[1]);
    // The child writes blocking: it waits for the parent to read rather than
    // lose output.
    if (::fcntl(writing.get(), F_SETFL, 0) != 0 || ::fcntl(logWriting.get(), F_SETFL, 0) != 0) return false;
    std::vector<int> kept = given;
    kept.push_back(writing.get());
    kept.push_back(logWriting.get());
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        closeAllBut(kept);
        // Neither log is the child's: their lines go to the parent.
        dumpproc_sendLogLinesTo(logWriting.get());
        dumpproc_sendDumpLogLinesTo(logWriting.get());
        int status = DROP_FAILED;
        // The credentials' change cleared any earlier parent-death signal: a
        // child whose parent is gone ends, whatever it waits for.
        if (prepareAndDrop(identity, realId, beforeDrop) && ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) == 0 &&
            ::getppid() == parent) {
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
    logWriting = util::FileDescriptor(-1);
    const util::FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    const int64_t deadline = nowMilliseconds() + allowedMs;
    ChildLog lines;
    bool sinking = true;
    auto takeOutput = [&](const char* data, size_t length) {
        if (sink) {
            sinking = sinking && sink(data, length);
            return;
        }
        // More than the limit is read and dropped, so the child never waits on us.
        if (output.size() + length <= OUTPUT_LIMIT) output.append(data, length);
    };
    auto takeLines = [&](const char* data, size_t length) { lines.take(data, length); };
    bool open = true;
    bool logOpen = true;
    bool exited = false;
    int status = 0;
    while (!exited) {
        const int64_t left = deadline - nowMilliseconds();
        if (left <= 0) break;
        struct pollfd events[3] = {{process.get(), POLLIN, 0},
                                   {open ? reading.get() : -1, POLLIN, 0},
                                   {logOpen ? logReading.get() : -1, POLLIN, 0}};
        // Without pidfd_open the child is looked at every 100 ms.
        const int wait = process.get() < 0 && left > 100 ? 100 : static_cast<int>(left);
        // A child that exited is seen by the pidfd; one that only closed its pipes is looked at again.
        if (::poll(events, 3, wait) < 0 && errno != EINTR) break;
        if (open && events[1].revents != 0) open = readAvailable(reading.get(), takeOutput);
        if (logOpen && events[2].revents != 0) logOpen = readAvailable(logReading.get(), takeLines);
        // Never a blocking wait: the user may stop the child with a signal.
        const pid_t waited = ::waitpid(child, &status, WNOHANG);
        if (waited < 0 && errno != EINTR) return false;
        exited = waited == child;
    }
    // What the child wrote before it ended; a process it left holding a pipe
    // is not waited for.
    if (open) (void)readAvailable(reading.get(), takeOutput);
    if (logOpen) (void)readAvailable(logReading.get(), takeLines);
    if (!exited) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Child %d ran past its %d seconds, stopped",
                     static_cast<int>(child), static_cast<int>((allowedMs + 999) / 1000));
        // A child stuck in a file system the user serves may not die at once:
        // it is not waited for, only reaped once it is gone.
        (void)::kill(child, SIGKILL);
        unreapedChildren().push_back(child);
        reapGoneChildren();
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == DROP_FAILED) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Child could not drop to user %u, nothing done",
                     static_cast<unsigned>(identity.uid));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether no account has the id and no subordinate range holds it: no user
// could signal a child that acts with it. An unreadable user database may
// hold the account.
bool childIdIsFree(uid_t id) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int error;
    while ((error = ::getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    return error == 0 && found == nullptr && !dumpproc_subordinateIdsHold(id);
}

uint64_t childIdBase() {
    const uint64_t base = dumpproc_readLimits().childUserIdBase;
    return base != 0 ? base : DEFAULT_CHILD_ID_BASE;
}

// The children's id of this run: the base plus a slot of the pool in the
// program's slot file that no other run holds meanwhile, taken at the first
// child and held until the run ends, so that every person, at any uid, has
// one. Where the slot file cannot be used (a run by hand without the
// program's storage directory), the person's own sequence.
bool childIdOfRun(uid_t person, uid_t& childId) {
    static bool tried = false;
    static util::FileDescriptor held(-1);
    static uid_t pooled = 0;
    if (!tried) {
        tried = true;
        const uint64_t base = childIdBase();
        // -1 is no id.
        const uint64_t noId = static_cast<uid_t>(-1);
        uint64_t skipped = noId;
        uint64_t slot = 0;
        if (base < noId) {
            held = dumpproc_takeChildIdSlot(
                util::getAgentConfigDirectory(), noId - base,
                [&](uint64_t candidate) {
                    if (childIdIsFree(static_cast<uid_t>(base + candidate))) return true;
                    if (skipped == noId) skipped = base + candidate;
                    return false;
                },
                slot);
        }
        pooled = static_cast<uid_t>(base + slot);
        if (held.get() >= 0 && skipped != noId) {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                         "The children's id %u of user %u is held by an account or a subordinate range, they use %u",
                         static_cast<unsigned>(skipped), static_cast<unsigned>(person), static_cast<unsigned>(pooled));
        }
    }
    if (held.get() < 0) return dumpproc_childIdOf(person, childId);
    childId = pooled;
    return true;
}

}  // namespace

FileSystemIdentity dumpproc_droppedIdentity(const FileSystemIdentity& process) {
    if (process.uid != 0 && process.gid != 0) return process;
    FileSystemIdentity nobody;
    nobody.uid = NOBODY;
    nobody.gid = NOBODY;
    return nobody;
}

bool dumpproc_childIdOf(uid_t person, uid_t& childId) {
    // Computed once per person and run: its line is written once.
    static bool known = false;
    static uid_t knownPerson = 0;
    static bool knownFound = false;
    static uid_t knownId = 0;
    if (known && knownPerson == person) {
        childId = knownId;
        return knownFound;
    }
    const uint64_t base = childIdBase();
    known = true;
    knownPerson = person;
    knownFound = false;
    // -1 is no id.
    const uint64_t noId = static_cast<uid_t>(-1);
    if (base >= noId) return false;
    // The ids above the base in CHILD_ID_SEQUENCE strides: person p's
    // sequence is p in each stride, which no other person's can be.
    const uint64_t stride = (noId - base) / CHILD_ID_SEQUENCE;
    if (person >= stride) return false;
    for (uint64_t step = 0; step < CHILD_ID_SEQUENCE; ++step) {
        const uid_t id = static_cast<uid_t>(base + step * stride + person);
        if (!childIdIsFree(id)) continue;
        if (step != 0) {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                         "The children's id %u of user %u is held by an account or a subordinate range, they use %u",
                         static_cast<unsigned>(base + person), static_cast<unsigned>(person),
                         static_cast<unsigned>(id));
        }
        knownFound = true;
        knownId = id;
        childId = id;
        return true;
    }
    return false;
}

bool dumpproc_dropPrivileges(const FileSystemIdentity& identity, uid_t realId) {
    if (identity.uid == 0 || identity.gid == 0 || realId == 0 || realId == identity.uid) return false;
    // The bounding set needs CAP_SETPCAP, which setresuid takes away.
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        (void)::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
    // Raw calls: glibc's wrappers would also change other threads.
    if (::syscall(SYS_setgroups, identity.groups.size(), identity.groups.data()) != 0 ||
        ::syscall(SYS_setresgid, realId, identity.gid, realId) != 0 ||
        ::syscall(SYS_setresuid, realId, identity.uid, realId) != 0) {
        return false;
    }
    // Not traceable by the user: the parent's memory and descriptors stay ours,
    // and the ids the kernel checks for signals and tracing are not the user's.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        !clearCapabilities()) {
        return false;
    }
    uid_t real = 0, effective = 0, saved = 0;
    gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
    // setfsuid with an invalid id changes nothing and tells the one in force.
    return ::getresuid(&real, &effective, &saved) == 0 && real == realId && effective == identity.uid &&
           saved == realId && ::getresgid(&realGroup, &effectiveGroup, &savedGroup) == 0 && realGroup == realId &&
           effectiveGroup == identity.gid && savedGroup == realId &&
           static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == identity.uid &&
           static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == identity.gid;
}

bool dumpproc_runDropped(const FileSystemIdentity& identity, int deadlineSeconds, const std::vector<int>& given,
                         const std::function<bool(int output)>& work, std::string& output,
                         const std::function<bool()>& beforeDrop,
                         const std::function<bool(const char* data, size_t length)>& sink) {
    output.clear();
    // The earlier handler's forwarding ignores SIGCHLD; this child is waited for.
    struct sigaction waited;
    std::memset(&waited, 0, sizeof waited);
    waited.sa_handler = SIG_DFL;
    struct sigaction saved;
    if (::sigaction(SIGCHLD, &waited, &saved) != 0) return false;
    reapGoneChildren();
    const bool done = runChild(identity, deadlineSeconds, given, work, output, beforeDrop, sink);
    (void)::sigaction(SIGCHLD, &saved, nullptr);
    return done;
}

void dumpproc_appendNumber(std::string& out, uint64_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool dumpproc_takeNumber(const std::string& in, size_t& at, uint64_t& value) {
    if (at > in.size() || in.size() - at < sizeof value) return false;
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return true;
}

}  // namespace dumpproc
