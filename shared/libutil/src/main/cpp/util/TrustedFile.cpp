#include "util/TrustedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <apr_errno.h>

#include <cerrno>

#include "util/AprErrorText.h"
#include "util/AprException.h"

namespace util {
namespace file {

namespace {

// The sticky bit keeps others from removing or renaming what they do not
// own, not from adding names: a folder others may write passes for it only
// where it is not strict (a storage's shared runtime folder, whose entries
// are judged themselves).
std::string judge(const struct stat& info, bool folder = false, bool strict = true) {
    if (folder && !S_ISDIR(info.st_mode)) return "not a folder";
    if (!folder && !S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return "owned by another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(folder && !strict && (info.st_mode & S_ISVTX) != 0)) {
        return "writable by group or others";
    }
    return std::string();
}

[[noreturn]] void fail(const std::string& path, apr_status_t status, const std::string& why) {
    throw AprException("File/Path='" + path + "' : " + why, status);
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Whether path is top or lies below it.
bool within(const std::string& path, const std::string& top) {
    return !top.empty() && path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == '/' || top.back() == '/');
}

}  // namespace

std::string whyUntrusted(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return aprErrorText(APR_FROM_OS_ERROR(errno));
    return judge(info);
}

std::string whyUntrustedWithin(const std::string& path, const std::vector<std::string>& tops,
                               const std::string& dataTop) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return whyUntrusted(path);
    std::size_t first = slash;
    for (const std::string& top : tops) {
        if (!top.empty() && path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
            path[top.size()] == '/') {
            first = top.size();
            break;
        }
    }
    // Each folder from the first to the one holding the file, then the file.
    for (std::size_t end = first;; end = path.find('/', end + 1)) {
        const std::string folder = end == 0 ? "/" : path.substr(0, end);
        struct stat info;
        const std::string why = ::stat(folder.c_str(), &info) != 0 ? aprErrorText(APR_FROM_OS_ERROR(errno))
                                                                   : judge(info, true, !within(folder, dataTop));
        if (!why.empty()) return "folder '" + folder + "' " + why;
        if (end == slash) break;
    }
    return whyUntrusted(path);
}

std::string whyUntrustedLinked(const std::string& path) {
    // As the kernel allows (ELOOP).
    const int MAX_LINKS = 40;
    std::string hop = path;
    if (!hop.empty() && hop[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) hop = std::string(cwd) + "/" + hop;
    }
    for (int links = 0; links <= MAX_LINKS; ++links) {
        const std::size_t slash = hop.rfind('/');
        if (slash == std::string::npos || hop[0] != '/') return "'" + hop + "' is not a path from the root";
        // Each folder from the root to the one holding this hop.
        for (std::size_t end = 0;; end = hop.find('/', end + 1)) {
            const std::string folder = end == 0 ? "/" : hop.substr(0, end);
            struct stat info;
            const std::string why = ::stat(folder.c_str(), &info) != 0 ? aprErrorText(APR_FROM_OS_ERROR(errno))
                                                                       : judge(info, true, end == slash);
            if (!why.empty()) return "folder '" + folder + "' " + why;
            if (end == slash) break;
        }
        struct stat info;
        if (::lstat(hop.c_str(), &info) != 0) return "'" + hop + "': " + aprErrorText(APR_FROM_OS_ERROR(errno));
        if (!S_ISLNK(info.st_mode)) {
            const std::string why = judge(info);
            return why.empty() ? why : "file '" + hop + "' " + why;
        }
        char target[4096];
        const ssize_t size = ::readlink(hop.c_str(), target, sizeof target);
        if (size < 0 || static_cast<std::size_t>(size) >= sizeof target) {
            return "'" + hop + "': " + (size < 0 ? aprErrorText(APR_FROM_OS_ERROR(errno)) : "link too long");
        }
        const std::string named(target, static_cast<std::size_t>(size));
        hop = !named.empty() && named[0] == '/' ? named : hop.substr(0, slash + 1) + named;
    }
    return "'" + path + "': too many links";
}

std::string loadTrusted(const std::string& path, std::size_t maximumBytes) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        apr_status_t status = APR_FROM_OS_ERROR(errno);
        fail(path, status, aprErrorText(status));
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        apr_status_t status = APR_FROM_OS_ERROR(errno);
        fail(path, status, aprErrorText(status));
    }
    std::string why = judge(info);
    if (!why.empty()) fail(path, APR_FROM_OS_ERROR(EPERM), why);
    if (static_cast<std::size_t>(info.st_size) > maximumBytes) fail(path, APR_FROM_OS_ERROR(EFBIG), "file too large");
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            apr_status_t status = APR_FROM_OS_ERROR(errno);
            fail(path, status, aprErrorText(status));
        }
        if (count == 0) break;
        if (content.size() + static_cast<std::size_t>(count) > maximumBytes) {
            fail(path, APR_FROM_OS_ERROR(EFBIG), "file too large");
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

}  // namespace file
}  // namespace util
