#include "dumpproc/base/FileOperations.h"

#include <fcntl.h>
#include <ftw.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "dumpproc/base/DumpTree.h"
#include "dumpproc/base/GZFileWriter.h"
#include "dumpproc/base/RunBudget.h"
#include "dumpproc/base/RunDeadline.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/base/UserMounts.h"
#include "processgroupid/PgiUtil.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

std::string dumpproc_readLink(const std::string& path, size_t limit) {
    std::string target(limit, '\0');
    const ssize_t length = limit > 0 ? ::readlink(path.c_str(), &target[0], limit) : -1;
    if (length <= 0) return std::string();
    target.resize(static_cast<size_t>(length));
    return target;
}

namespace {

const size_t COPY_BLOCK = 4096;

// A regular file opened for reading (status, when given, receives its
// fstat); a FIFO or device named by a crashed process is never opened. -1 for
// anything else.
int openRegularFile(const std::string& path, struct stat* status = nullptr) {
    return dumpproc_openRegularAt(::open(path.c_str(), O_PATH | O_CLOEXEC), status);
}

int openat2Call(int directory, const char* path, int flags, uint64_t resolve) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, directory, path, &how, sizeof how));
}

ssize_t readSome(int fd, char* buffer, size_t size) {
    ssize_t count;
    do {
        count = ::read(fd, buffer, size);
    } while (count < 0 && errno == EINTR);
    return count;
}

}  // namespace

int dumpproc_openRegularAt(int pathFd, struct stat* status) {
    if (pathFd < 0) return -1;
    struct stat own;
    struct stat* target = status != nullptr ? status : &own;
    int fd = -1;
    if (::geteuid() == 0 && !dumpproc_rootMayWaitOn(pathFd)) {
        // A file system a user serves could hold root in any call on it.
        errno = EACCES;
    } else if (::fstat(pathFd, target) != 0) {
        // errno as fstat left it
    } else if (!S_ISREG(target->st_mode)) {
        errno = EINVAL;
    } else {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%i", pathFd);
        fd = ::open(link, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    const int saved = errno;
    ::close(pathFd);
    errno = saved;
    return fd;
}

util::FileStream dumpproc_openRegularStream(const std::string& path) {
    int fd = openRegularFile(path);
    if (fd < 0) return nullptr;
    util::FileStream stream(::fdopen(fd, "re"));
    if (!stream) ::close(fd);
    return stream;
}

int dumpproc_openInRoot(const std::string& root, const std::string& path, int flags) {
    // openat2 refuses any flag O_PATH does not take.
    flags |= (flags & O_PATH) != 0 ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
    if (root.empty() || root == "/") return ::open(path.c_str(), flags);
    int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return -1;
    int fd = openat2Call(rootFd, path.c_str(), flags, RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS);
    if (fd < 0 && errno == ENOSYS) {
        // Older kernels: resolve below the root ourselves and refuse a final
        // link that appeared in between.
        char resolved[processgroupid::PGIUTIL_PATH_SIZE];
        if (processgroupid::pgiutil_realPathUnderRoot(root.c_str(), "/", path.c_str(), resolved) != nullptr) {
            fd = ::openat(rootFd, resolved[0] == '/' ? resolved + 1 : resolved, flags | O_NOFOLLOW);
        }
    }
    int saved = errno;
    ::close(rootFd);
    errno = saved;
    return fd;
}

int dumpproc_openRegularInRoot(const std::string& root, const std::string& path, struct stat* status) {
    return dumpproc_openRegularAt(dumpproc_openInRoot(root, path, O_PATH), status);
}

bool dumpproc_gzipFile(const std::string& path, bool remove, int* error) {
    int failure = 0;
    const util::FileDescriptor fd(openRegularFile(path));
    if (fd.get() < 0) failure = errno;
    bool complete = false;
    struct stat original;
    const bool measured = fd.get() >= 0 && ::fstat(fd.get(), &original) == 0;
    if (fd.get() >= 0) {
        try {
            // Its own bytes from the run's budget: the original's come back
            // only once it is gone, so the two together must fit.
            GZFileWriter writer(path + ".gz", "wb1x");
            char buffer[COPY_BLOCK];
            complete = true;
            for (;;) {
                // Past the time root's own steps have (the alarm ends the run
                // soon after) the copy ends, never half made.
                if (dumpproc_finishingMsLeft() <= 0) {
                    failure = ETIME;
                    complete = false;
                    break;
                }
                const ssize_t count = readSome(fd.get(), buffer, sizeof buffer);
                if (count == 0) break;
                if (count < 0 || writer.write(buffer, static_cast<uint64_t>(count)) != count) {
                    failure = errno != 0 ? errno : ENOSPC;
                    complete = false;
                    break;
                }
            }
            errno = 0;
            if (!writer.close() && complete) {
                failure = errno != 0 ? errno : ENOSPC;
                complete = false;
            }
            // A partial copy only takes the space the whole original needs.
            if (!complete) writer.file()->discard();
        } catch (const std::exception&) {
            if (failure == 0) failure = errno;
            complete = false;
        }
    }
    // The original goes only when its compressed copy is whole.
    // The original gives back what it took, once it is gone.
    if (complete && remove && ::unlink(path.c_str()) == 0 && measured) {
        dumpproc_returnRunFileBytes(static_cast<uint64_t>(original.st_dev), static_cast<uint64_t>(original.st_ino));
    }
    if (error != nullptr) *error = complete ? 0 : failure;
    return complete;
}

void dumpproc_copyFileToDirectory(const std::string& source, const std::string& directory) {
    if (directory.empty()) return;
    (void)::mkdir(directory.c_str(), 0777);  // an existing directory is fine
    struct stat status;
    const util::FileDescriptor in(openRegularFile(source, &status));
    const util::FileDescriptor target(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0 || target.get() < 0) return;
    // The whole copy is taken from the budget before it is begun, so the
    // budget never cuts it short; a file that grew meanwhile is copied as it
    // was measured.
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    RunFile out(target.get(), processgroupid::pgiutil_baseName(source.c_str()));
    if (!out.open(RunFile::Creation::REPLACE, 0666, size)) return;
    out.keep();
    char buffer[COPY_BLOCK];
    for (uint64_t copied = 0; copied < size;) {
        const ssize_t count = readSome(in.get(), buffer, std::min<uint64_t>(sizeof buffer, size - copied));
        if (count <= 0 || out.write(buffer, static_cast<uint64_t>(count)) != count) break;
        copied += static_cast<uint64_t>(count);
    }
}

int dumpproc_getElfClassOfHeader(const unsigned char* bytes, size_t length) {
    if (bytes == nullptr || length < 5 ||
        std::memcmp(bytes,
                    "\x7f"
                    "ELF",
                    4) != 0)
        return 0;
    if (bytes[4] == 1) return 32;
    if (bytes[4] == 2) return 64;
    return 0;
}

int dumpproc_getElfClass(const std::string& path) {
    const util::FileDescriptor fd(openRegularFile(path));
    return dumpproc_getElfClassAt(fd.get());
}

int dumpproc_getElfClassAt(int fd) {
    if (fd < 0) return 0;
    unsigned char header[5];
    ssize_t count;
    do {
        count = ::pread(fd, header, sizeof header, 0);
    } while (count < 0 && errno == EINTR);
    return count == static_cast<ssize_t>(sizeof header) ? dumpproc_getElfClassOfHeader(header, sizeof header) : 0;
}

int dumpproc_removeTreeEntry(const char* path, const struct stat* /*status*/, int /*type*/, struct FTW* /*walk*/) {
    return ::remove(path);
}

int dumpproc_removeGzEntry(const char* path, const struct stat* /*status*/, int type, struct FTW* /*walk*/) {
    if (type != FTW_F) return 0;
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr || std::strcmp(dot + 1, "gz") != 0) return 0;
    return ::remove(path);
}

int dumpproc_removeTree(const std::string& directory) {
    // Walked on descriptors: an entry swapped for a link meanwhile is removed, never followed.
    const size_t slash = directory.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    const util::FileDescriptor parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = slash == std::string::npos ? directory : directory.substr(slash + 1);
    return parentFd.get() >= 0 && dumpproc_removeTreeAt(parentFd.get(), name) ? 0 : -1;
}

int dumpproc_removeGzFiles(const std::string& directory) {
    return ::nftw(directory.c_str(), dumpproc_removeGzEntry, 64, FTW_DEPTH | FTW_PHYS);
}

}  // namespace dumpproc
