#include "dumpproc/privilege/ProcessFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dumpproc/base/AgentIdentity.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/base/UserMounts.h"
#include "dumpproc/privilege/DroppedChild.h"
#include "util/FileDescriptor.h"
#include "util/FileStream.h"

namespace dumpproc {

namespace {

std::unique_ptr<FileSystemIdentity>& processIdentity() {
    static std::unique_ptr<FileSystemIdentity> identity;
    return identity;
}

// The crashed process as the kernel's run holds it.
struct CrashedProcess {
    bool checked = false;
    bool present = false;
    util::FileDescriptor pidfd{-1};
};

CrashedProcess& crashedProcess() {
    static CrashedProcess process;
    return process;
}

// Whether the process of pidfd has exited (a pidfd reads as ready then).
bool exited(int pidfd) {
    struct pollfd entry = {pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

// "CoreDumping: 1" in the status of pid.
bool dumping(int pid) {
    const util::FileStream stream(std::fopen(dumpproc_hostProcPath(pid, "status").c_str(), "re"));
    if (!stream) return false;
    char line[4096];
    while (std::fgets(line, sizeof line, stream.get()) != nullptr) {
        int value = 0;
        if (std::sscanf(line, "CoreDumping: %i", &value) == 1) return value == 1;
    }
    return false;
}

std::string& ownCopiesRoot() {
    static std::string root;
    return root;
}

// Files mapped by the crashed process, held while it existed, and what a
// child found them to be.
struct HeldImage {
    uint64_t start;
    uint64_t end;
    util::FileDescriptor fd;
    ImageFacts facts;
};

const size_t HELD_IMAGE_LIMIT = 4096;
const size_t DESCRIPTORS_KEPT_FREE = 256;

std::vector<HeldImage>& heldImages() {
    static std::vector<HeldImage> images;
    return images;
}

// The crashed process's executable ("/proc/<pid>/exe"), held and examined
// with its mapped images.
HeldImage& heldExecutable() {
    static HeldImage executable{0, 0, util::FileDescriptor(-1), ImageFacts()};
    return executable;
}

int& heldExecutablePid() {
    static int pid = 0;
    return pid;
}

// Examining the images: a few status calls and reads of 5 bytes each, while
// the kernel holds the crashed process.
const int EXAMINATION_DEADLINE = 30;

// What the calling process, with its own rights, finds a held file to be.
ImageFacts examine(int pathFd) {
    ImageFacts facts;
    struct stat status;
    if (pathFd < 0 || ::fstat(pathFd, &status) != 0) return facts;
    facts.known = true;
    facts.regular = S_ISREG(status.st_mode);
    facts.owner = status.st_uid;
    facts.mode = status.st_mode;
    facts.size = static_cast<uint64_t>(status.st_size);
    if (!facts.regular) return facts;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%i", pathFd);
    const util::FileDescriptor fd(::open(link, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    facts.elfClass = static_cast<uint8_t>(dumpproc_getElfClassAt(fd.get()));
    return facts;
}

// Fills the facts of every held file. As root a child with the process
// user's rights examines them (a file system the user serves may hold it;
// it is abandoned at its deadline, and nothing is known then); root itself
// never looks at them.
void examineHeld(std::vector<HeldImage*> held) {
    if (::geteuid() != 0) {
        for (HeldImage* image : held) image->facts = examine(image->fd.get());
        return;
    }
    std::vector<int> given;
    for (const HeldImage* image : held) given.push_back(image->fd.get());
    std::string output;
    const bool done = dumpproc_runDropped(
        dumpproc_droppedIdentity(dumpproc_getProcessFileIdentity()), EXAMINATION_DEADLINE, given,
        [&](int out) {
            std::string facts;
            for (const HeldImage* image : held) {
                const ImageFacts found = examine(image->fd.get());
                facts.append(reinterpret_cast<const char*>(&found), sizeof found);
            }
            return dumpproc_sendAll(out, facts.data(), facts.size());
        },
        output);
    if (!done || output.size() != held.size() * sizeof(ImageFacts)) return;
    for (size_t index = 0; index < held.size(); ++index) {
        std::memcpy(&held[index]->facts, output.data() + index * sizeof(ImageFacts), sizeof(ImageFacts));
    }
}

// The held images are ordered by their addresses once taken.
const HeldImage* heldImageOf(const MappedModule& module) {
    const std::vector<HeldImage>& images = heldImages();
    auto found = std::lower_bound(images.begin(), images.end(), module.start,
                                  [](const HeldImage& image, uint64_t start) { return image.start < start; });
    // The addresses name the mapping; its path may have been renamed since.
    return found != images.end() && found->start == module.start && found->end == module.end ? &*found : nullptr;
}

// Whether a module can decide that a crash is the agent's: the executable, or
// a module with the agent's name anywhere in its path.
bool decidesRelevance(const MappedModule& module, const MappedModule* executable) {
    return &module == executable || dumpproc_isAgentModule(module.path);
}

std::string mapFilesPath(int pid, const MappedModule& module) {
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%i/map_files/%lx-%lx", pid, static_cast<unsigned long>(module.start),
                  static_cast<unsigned long>(module.end));
    return path;
}

bool below(const std::string& path, const std::string& directory) {
    return !directory.empty() && path.compare(0, directory.size(), directory) == 0 &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

// The calling thread acts with another file-system identity until destroyed.
// setgroups is called through syscall: glibc's wrapper would change every
// thread of the program.
class IdentityScope {
public:
    explicit IdentityScope(const FileSystemIdentity& identity) {
        int count = ::getgroups(0, nullptr);
        if (count > 0) {
            savedGroups_.resize(static_cast<size_t>(count));
            count = ::getgroups(count, savedGroups_.data());
            savedGroups_.resize(count > 0 ? static_cast<size_t>(count) : 0);
        }
        if (::syscall(SYS_setgroups, identity.groups.size(), identity.groups.data()) != 0) return;
        savedGid_ = ::setfsgid(identity.gid);
        savedUid_ = ::setfsuid(identity.uid);
        // Both calls return the id in force: only go on under the wanted ones.
        active_ = static_cast<gid_t>(::setfsgid(identity.gid)) == identity.gid &&
                  static_cast<uid_t>(::setfsuid(identity.uid)) == identity.uid;
    }
    ~IdentityScope() {
        if (savedUid_ >= 0) ::setfsuid(static_cast<uid_t>(savedUid_));
        if (savedGid_ >= 0) ::setfsgid(static_cast<gid_t>(savedGid_));
        (void)::syscall(SYS_setgroups, savedGroups_.size(), savedGroups_.data());
    }
    IdentityScope(const IdentityScope&) = delete;
    IdentityScope& operator=(const IdentityScope&) = delete;
    bool active() const { return active_; }

private:
    std::vector<gid_t> savedGroups_;
    int savedUid_ = -1;
    int savedGid_ = -1;
    bool active_ = false;
};

int openBelow(int rootFd, const std::string& path, struct stat* status) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    // The file itself is no link; a directory link above it stays below the
    // root and is walked with the process's rights only.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    // Without openat2 (kernels before 5.6) nothing is opened.
    return dumpproc_openRegularAt(static_cast<int>(::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how)),
                                  status);
}

}  // namespace

std::string dumpproc_hostProcPath(int globalPid, const char* name) {
    return "/proc/" + std::to_string(globalPid) + "/" + name;
}

bool dumpproc_holdCrashedProcess(int globalPid) {
    CrashedProcess& process = crashedProcess();
    process.checked = true;
    process.present = false;
    process.pidfd =
        util::FileDescriptor(globalPid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, globalPid, 0)) : -1);
    if (process.pidfd.get() < 0) return false;
    process.present = dumping(globalPid) && !exited(process.pidfd.get());
    if (!process.present) process.pidfd = util::FileDescriptor(-1);
    return process.present;
}

bool dumpproc_crashedProcessStayed() {
    const CrashedProcess& process = crashedProcess();
    if (!process.checked) return true;
    return process.present && !exited(process.pidfd.get());
}

bool dumpproc_readFileSystemIdentity(int pid, FileSystemIdentity& identity, uid_t* realUid) {
    const util::FileStream stream(std::fopen(dumpproc_hostProcPath(pid, "status").c_str(), "re"));
    if (!stream) return false;
    FILE* status = stream.get();
    FileSystemIdentity read;
    uid_t real = 0;
    bool haveUid = false;
    bool haveGid = false;
    char line[4096];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned long values[4];
        if (std::sscanf(line, "Uid: %lu %lu %lu %lu", &values[0], &values[1], &values[2], &values[3]) == 4) {
            real = static_cast<uid_t>(values[0]);
            read.uid = static_cast<uid_t>(values[3]);
            haveUid = true;
        } else if (std::sscanf(line, "Gid: %lu %lu %lu %lu", &values[0], &values[1], &values[2], &values[3]) == 4) {
            read.gid = static_cast<gid_t>(values[3]);
            haveGid = true;
        } else if (std::strncmp(line, "Groups:", 7) == 0) {
            char* at = line + 7;
            for (;;) {
                char* end = nullptr;
                unsigned long group = std::strtoul(at, &end, 10);
                if (end == at) break;
                read.groups.push_back(static_cast<gid_t>(group));
                at = end;
            }
        }
    }
    if (!haveUid || !haveGid) return false;
    identity = read;
    if (realUid != nullptr) *realUid = real;
    return true;
}

void dumpproc_setProcessFileIdentity(const FileSystemIdentity* identity) {
    processIdentity() = identity != nullptr ? std::make_unique<FileSystemIdentity>(*identity) : nullptr;
}

FileSystemIdentity dumpproc_getProcessFileIdentity() {
    return processIdentity() ? *processIdentity() : FileSystemIdentity();
}

void dumpproc_setOwnCopiesRoot(const std::string& directory) { ownCopiesRoot() = directory; }

int dumpproc_openProcessFile(const std::string& root, const std::string& path, struct stat* status) {
    if (path.empty()) return -1;
    const std::string& base = root.empty() ? std::string("/") : root;
    int rootFd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return -1;
    int fd = -1;
    if (below(base, ownCopiesRoot()) || !processIdentity()) {
        fd = openBelow(rootFd, path, status);
    } else {
        IdentityScope scope(*processIdentity());
        if (scope.active()) fd = openBelow(rootFd, path, status);
    }
    const int saved = errno;
    ::close(rootFd);
    errno = saved;
    return fd;
}

void dumpproc_holdMappedImages(int globalPid, const std::vector<MappedModule>& list) {
    std::vector<HeldImage>& held = heldImages();
    held.clear();
    HeldImage& program = heldExecutable();
    program.facts = ImageFacts();
    heldExecutablePid() = globalPid;
    program.fd = util::FileDescriptor(
        globalPid > 0 ? ::open(dumpproc_hostProcPath(globalPid, "exe").c_str(), O_PATH | O_CLOEXEC) : -1);
    // The descriptors must leave room for the dump's own files: the soft
    // limit is raised as far as needed and allowed, and a share kept free.
    struct rlimit files;
    size_t limit = 0;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t wanted = HELD_IMAGE_LIMIT + DESCRIPTORS_KEPT_FREE;
        if (files.rlim_cur < wanted) {
            files.rlim_cur = files.rlim_max < wanted ? files.rlim_max : wanted;
            (void)::setrlimit(RLIMIT_NOFILE, &files);
            (void)::getrlimit(RLIMIT_NOFILE, &files);
        }
        if (files.rlim_cur > DESCRIPTORS_KEPT_FREE) limit = files.rlim_cur - DESCRIPTORS_KEPT_FREE;
    }
    if (limit > HELD_IMAGE_LIMIT) limit = HELD_IMAGE_LIMIT;
    // A process may map thousands of files below the agent's library: what
    // decides whether the crash is the agent's is held before the limit.
    const MappedModule* executable = dumpproc_firstModule(list);
    for (const bool deciding : {true, false}) {
        for (const MappedModule& module : list) {
            if (held.size() >= limit) break;
            if (module.pageOffset != 0 || decidesRelevance(module, executable) != deciding) continue;
            const std::string link = mapFilesPath(globalPid, module);
            util::FileDescriptor fd(::open(link.c_str(), O_PATH | O_CLOEXEC));
            if (fd.get() >= 0) held.push_back(HeldImage{module.start, module.end, std::move(fd), ImageFacts()});
        }
    }
    std::sort(held.begin(), held.end(),
              [](const HeldImage& left, const HeldImage& right) { return left.start < right.start; });
    std::vector<HeldImage*> examined;
    if (program.fd.get() >= 0) examined.push_back(&program);
    for (HeldImage& image : held) examined.push_back(&image);
    if (!examined.empty()) examineHeld(examined);
}

ImageFacts dumpproc_heldImageFacts(const MappedModule& module) {
    const HeldImage* image = heldImageOf(module);
    return image != nullptr ? image->facts : ImageFacts();
}

ImageFacts dumpproc_heldExecutableFacts(int globalPid) {
    if (globalPid > 0 && globalPid == heldExecutablePid()) return heldExecutable().facts;
    // Another process's: held and examined for this call only.
    HeldImage executable{0, 0, util::FileDescriptor(-1), ImageFacts()};
    executable.fd = util::FileDescriptor(
        globalPid > 0 ? ::open(dumpproc_hostProcPath(globalPid, "exe").c_str(), O_PATH | O_CLOEXEC) : -1);
    if (executable.fd.get() >= 0) examineHeld({&executable});
    return executable.facts;
}

int dumpproc_heldProcess() { return heldExecutablePid(); }

int dumpproc_openMappedImage(int globalPid, const MappedModule& module, struct stat* status) {
    const HeldImage* image = heldImageOf(module);
    util::FileDescriptor found(image != nullptr ? ::fcntl(image->fd.get(), F_DUPFD_CLOEXEC, 0)
                                                : ::open(mapFilesPath(globalPid, module).c_str(), O_PATH | O_CLOEXEC));
    if (found.get() < 0) return -1;
    // Reopened with the rights of the process's user: root reads no more of
    // it than that user could.
    if (!processIdentity()) return dumpproc_openRegularAt(found.release(), status);
    IdentityScope scope(*processIdentity());
    return scope.active() ? dumpproc_openRegularAt(found.release(), status) : -1;
}

int dumpproc_openMappedFile(int pid, const MappedModule& module, const std::string& root, struct stat* status) {
    if (const HeldImage* image = heldImageOf(module)) {
        // The O_PATH descriptor is reopened with the caller's rights.
        int fd = dumpproc_openRegularAt(::fcntl(image->fd.get(), F_DUPFD_CLOEXEC, 0), status);
        if (fd >= 0) return fd;
    }
    if (pid > 0) {
        // The kernel's link to the mapped file itself, whatever its path now names.
        int fd = dumpproc_openRegularAt(::open(mapFilesPath(pid, module).c_str(), O_PATH | O_CLOEXEC), status);
        if (fd >= 0) return fd;
    }
    return dumpproc_openProcessFile(root, module.path, status);
}

bool dumpproc_holdsImage(const MappedModule& module) { return heldImageOf(module) != nullptr; }

std::vector<int> dumpproc_heldImageDescriptors() {
    std::vector<int> descriptors;
    for (const HeldImage& image : heldImages()) descriptors.push_back(image.fd.get());
    return descriptors;
}

bool dumpproc_isTrustedImage(const MappedModule& module) {
    // As the child found the held file: root looks at none itself.
    const ImageFacts facts = dumpproc_heldImageFacts(module);
    return facts.known && facts.regular && facts.owner == 0 && (facts.mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace dumpproc
