/*
 * Creates, opens and removes directories relative to a descriptor the caller holds, one path
 * component at a time. Making and opening share one walk that moves from descriptor to descriptor,
 * so a directory renamed meanwhile does not redirect later steps. Removal first tries to unlink an
 * entry as a file and descends only when the error says it may be a directory, then removes the
 * emptied directory. It carries on past failures and reports them in its result.
 */
#include "dumpproc/base/DumpTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

const int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Directories deeper than this are left: each level holds a descriptor.
const int REMOVAL_DEPTH = 128;

// One component below parent; openat2 keeps it beneath even if the name were
// to hold a separator, and refuses every link.
int openDirectoryNoLinks(int parent, const std::string& name) {
    struct open_how how;
    // openat2 rejects non-zero values in fields it does not know, so the whole structure is
    // cleared first.
    std::memset(&how, 0, sizeof how);
    how.flags = DIRECTORY_FLAGS;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, parent, name.c_str(), &how, sizeof how));
}

int walk(int parent, const std::string& relative, bool create, mode_t mode) {
    // Working on a duplicate leaves the caller's parent open, and an empty path still returns a
    // new descriptor the caller must close.
    util::FileDescriptor current(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    size_t start = 0;
    while (current.get() >= 0 && start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string name = relative.substr(start, end - start);
        start = end + 1;
        // Empty parts come from repeated or trailing slashes: "a//b/" opens a, then b.
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            errno = EXDEV;
            return -1;
        }
        // The result can be ignored because the open that follows decides: it fails if the name is
        // missing, a link or no directory.
        if (create) (void)::mkdirat(current.get(), name.c_str(), mode);  // an existing one is fine
        current = util::FileDescriptor(openDirectoryNoLinks(current.get(), name));
    }
    return current.release();
}

// Unlinks a non-directory entry, noting a regular file's status.
bool unlinkCounted(int directory, const std::string& name, std::vector<struct stat>* removed) {
    struct stat status;
    // The status must be read before the unlink, while the name still exists; it is recorded only
    // once the unlink succeeded.
    const bool counted = removed != nullptr && ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(status.st_mode);
    if (::unlinkat(directory, name.c_str(), 0) != 0) return false;
    if (counted) removed->push_back(status);
    return true;
}

bool removeBelow(int directory, int depth, std::vector<struct stat>* removed) {
    if (depth > REMOVAL_DEPTH) return false;
    // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate and the
    // caller's stays usable.
    int listed = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    DIR* stream = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (stream == nullptr) {
        if (listed >= 0) ::close(listed);
        return false;
    }
    // All names are collected before anything is removed, so deletions cannot disturb the listing,
    // and the stream is closed before descending.
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(stream);
    bool whole = true;
    for (const std::string& name : names) {
        if (unlinkCounted(directory, name, removed) || errno == ENOENT) continue;
        // Linux reports EISDIR for unlinking a directory, POSIX allows EPERM. A file that fails
        // with EPERM is caught by the directory open below.
        if (errno != EISDIR && errno != EPERM) {
            whole = false;
            continue;
        }
        util::FileDescriptor child(openDirectoryNoLinks(directory, name));
        // The earlier result is tested last, so a failure in one entry does not keep the next
        // subtree from being removed.
        whole = child.get() >= 0 && removeBelow(child.get(), depth + 1, removed) && whole;
        if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) whole = false;
    }
    return whole;
}

}  // namespace

int dumpproc_makeDirectoryBeneath(int parent, const std::string& relative, mode_t mode) {
    return walk(parent, relative, true, mode);
}

int dumpproc_openDirectoryBeneath(int parent, const std::string& relative) { return walk(parent, relative, false, 0); }

bool dumpproc_removeTreeAt(int parent, const std::string& name, std::vector<struct stat>* removed) {
    // Only a single component is accepted, so the removal cannot start at parent itself or above
    // it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    if (unlinkCounted(parent, name, removed) || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    util::FileDescriptor directory(openDirectoryNoLinks(parent, name));
    if (directory.get() < 0) return false;
    const bool whole = removeBelow(directory.get(), 0, removed);
    // The directory's removal is attempted even after an incomplete descent; it fails while
    // entries remain.
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && whole;
}

}  // namespace dumpproc
