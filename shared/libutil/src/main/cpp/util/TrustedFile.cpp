/*
 * Judges files and the folders holding them by kind, owner and write permission. One rule is
 * applied to a struct stat; the functions differ in where that comes from (a path or an open
 * descriptor) and in which folders they walk. A verdict is a string: empty means trusted, anything
 * else is the reason, and the first reason found ends the walk. The check that follows links does
 * so hop by hop, and the opening function judges again what it actually opened. The loading
 * function reports a refusal by throwing, the others by returning it.
 */
#include "util/TrustedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <apr_errno.h>

#include <cerrno>
#include <utility>

#include "util/AprErrorText.h"
#include "util/AprException.h"

namespace util {
namespace file {

namespace {

// Kind comes first, then owner, then write bits, so one reason is given even where several hold.
// The sticky bit excuses shared writing only for a folder above: mode 1777 passes as FOLDER_ABOVE
// but fails as FOLDER.
std::string judge(const struct stat& info, Part part) {
    if (part != Part::FILE && !S_ISDIR(info.st_mode)) return "not a folder";
    if (part == Part::FILE && !S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return "owned by another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(part == Part::FOLDER_ABOVE && (info.st_mode & S_ISVTX) != 0)) {
        return "writable by group or others";
    }
    return std::string();
}

[[noreturn]] void fail(const std::string& path, apr_status_t status, const std::string& why) {
    throw AprException("File/Path='" + path + "' : " + why, status);
}

// Whether path is top or lies below it.
bool within(const std::string& path, const std::string& top) {
    // The character after the prefix decides: with top /data, /data/x lies within and /database
    // does not. An empty top holds nothing.
    return !top.empty() && path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == '/' || top.back() == '/');
}

// Each folder from the root to the one holding a path from the root: that
// one as a folder, those above as folders above. Empty, or the first that is
// not trusted and why.
std::string whyHoldingFoldersUntrusted(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // Needs a path from the root, as end starts at 0, which stands for "/". For /etc/ssl/ca.pem, /
    // and /etc are judged as folders above, then /etc/ssl, where end reaches the last slash, as
    // the holding folder.
    for (std::size_t end = 0;; end = path.find('/', end + 1)) {
        const std::string folder = end == 0 ? "/" : path.substr(0, end);
        const std::string why = whyUntrusted(folder, end == slash ? Part::FOLDER : Part::FOLDER_ABOVE);
        if (!why.empty()) return "folder '" + folder + "' " + why;
        if (end == slash) return std::string();
    }
}

}  // namespace

std::string whyUntrustedStatus(const struct stat& info, Part part) { return judge(info, part); }

std::string whyUntrusted(const std::string& path, Part part) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return aprErrorText(APR_FROM_OS_ERROR(errno));
    return judge(info, part);
}

std::string whyUntrustedWithin(const std::string& path, const std::vector<std::string>& tops,
                               const std::string& dataTop) {
    const std::size_t slash = path.rfind('/');
    // A bare name has no folder part to walk, so the file alone is judged.
    if (slash == std::string::npos) return whyUntrusted(path);
    std::size_t first = slash;
    for (const std::string& top : tops) {
        if (!top.empty() && path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
            path[top.size()] == '/') {
            // The walk starts at the top itself, and the first match in the list wins. With top
            // /opt/a, the path /opt/a/lib/x.so has /opt/a, /opt/a/lib and then the file judged.
            first = top.size();
            break;
        }
    }
    // Each folder from the first to the one holding the file, then the file.
    // Below the storage the agent writes, whose shared folders are sticky, a
    // folder is judged as one above the files it holds (which are judged).
    for (std::size_t end = first;; end = path.find('/', end + 1)) {
        const std::string folder = end == 0 ? "/" : path.substr(0, end);
        const std::string why = whyUntrusted(folder, within(folder, dataTop) ? Part::FOLDER_ABOVE : Part::FOLDER);
        if (!why.empty()) return "folder '" + folder + "' " + why;
        if (end == slash) break;
    }
    return whyUntrusted(path);
}

std::string whyUntrustedLinked(const std::string& path) {
    // As the kernel allows (ELOOP).
    const int MAX_LINKS = 40;
    std::string hop = path;
    // If getcwd fails, the path stays relative and the loop refuses it.
    if (!hop.empty() && hop[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) hop = std::string(cwd) + "/" + hop;
    }
    // The first round looks at the path itself and the others at link targets, so 40 links are
    // followed and a 41st ends in "too many links".
    for (int links = 0; links <= MAX_LINKS; ++links) {
        const std::size_t slash = hop.rfind('/');
        if (slash == std::string::npos || hop[0] != '/') return "'" + hop + "' is not a path from the root";
        const std::string folders = whyHoldingFoldersUntrusted(hop);
        if (!folders.empty()) return folders;
        struct stat info;
        if (::lstat(hop.c_str(), &info) != 0) return "'" + hop + "': " + aprErrorText(APR_FROM_OS_ERROR(errno));
        if (!S_ISLNK(info.st_mode)) {
            const std::string why = judge(info, Part::FILE);
            return why.empty() ? why : "file '" + hop + "' " + why;
        }
        char target[4096];
        const ssize_t size = ::readlink(hop.c_str(), target, sizeof target);
        // readlink adds no terminator and cuts a long target without an error, so a full buffer
        // counts as too long.
        if (size < 0 || static_cast<std::size_t>(size) >= sizeof target) {
            return "'" + hop + "': " + (size < 0 ? aprErrorText(APR_FROM_OS_ERROR(errno)) : "link too long");
        }
        const std::string named(target, static_cast<std::size_t>(size));
        // A relative target is joined to the link's own folder: /etc/ssl/ca.pem naming b.pem
        // becomes /etc/ssl/b.pem. The next round judges the new path's folders from the root
        // again.
        hop = !named.empty() && named[0] == '/' ? named : hop.substr(0, slash + 1) + named;
    }
    return "'" + path + "': too many links";
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

FileDescriptor openTrustedLinked(const std::string& path, std::string& why) {
    why = whyUntrustedLinked(path);
    if (!why.empty()) return FileDescriptor(-1);
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, which judge then refuses as
    // not a regular file.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        why = "'" + path + "': " + aprErrorText(APR_FROM_OS_ERROR(errno));
        return FileDescriptor(-1);
    }
    // The path the kernel resolved for this descriptor, folder links and all.
    char resolved[4096];
    const ssize_t size = ::readlink(descriptorPath(fd.get()).c_str(), resolved, sizeof resolved);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof resolved || resolved[0] != '/') {
        why = "'" + path + "': " + (size < 0 ? aprErrorText(APR_FROM_OS_ERROR(errno)) : "not resolved to a path");
        return FileDescriptor(-1);
    }
    const std::string file(resolved, static_cast<std::size_t>(size));
    why = judge(info, Part::FILE);
    if (!why.empty()) {
        why = "file '" + file + "' " + why;
        return FileDescriptor(-1);
    }
    why = whyHoldingFoldersUntrusted(file);
    // Inside the conditional fd is an ordinary lvalue, so the move has to be spelled out to hand
    // the descriptor over.
    return why.empty() ? std::move(fd) : FileDescriptor(-1);
}

std::string loadTrusted(const std::string& path, std::size_t maximumBytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // Saved at once, because building the message may change errno.
        apr_status_t status = APR_FROM_OS_ERROR(errno);
        fail(path, status, aprErrorText(status));
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        apr_status_t status = APR_FROM_OS_ERROR(errno);
        fail(path, status, aprErrorText(status));
    }
    std::string why = judge(info, Part::FILE);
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
        // Counted again while reading, since the file may grow after fstat. Exactly maximumBytes
        // still passes: with a limit of 10, 8 bytes held and 2 more are accepted, 3 more are
        // refused.
        if (content.size() + static_cast<std::size_t>(count) > maximumBytes) {
            fail(path, APR_FROM_OS_ERROR(EFBIG), "file too large");
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

}  // namespace file
}  // namespace util
