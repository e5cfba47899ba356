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

std::string judge(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return "owned by another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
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

}  // namespace

std::string whyUntrusted(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return aprErrorText(APR_FROM_OS_ERROR(errno));
    return judge(info);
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
