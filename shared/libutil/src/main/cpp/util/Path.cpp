/*
 * Works on paths in two layers. The text layer rests on normalize, which yields one form with '/'
 * separators and collapsed dots; join, getParent, getFileName and the root test build on it. The
 * file layer calls APR or POSIX and reports by status, bool or exception, depending on the method.
 * Creation climbs to missing parents through getParent and finishes a directory in
 * completeCreation, while removal walks the tree with an explicit stack of open descriptors.
 */
#include "util/Path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <apr_errno.h>
#include <apr_file_io.h>

#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/AssertionErrorException.h"
#include "util/LastErrorResult.h"
#include "util/ThrowWithLocation.h"

namespace util {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The mount a directory descriptor lies on: the mount id where the kernel
// tells it, else the device.
std::uint64_t mountOf(int fd) {
    struct statx status {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) != 0) return 0;
    // The mask tells whether the kernel filled in the mount id. Otherwise the device numbers are
    // packed into one value: major 8, minor 1 gives 0x800000001.
    if ((status.stx_mask & STATX_MNT_ID) != 0) return status.stx_mnt_id;
    return (static_cast<std::uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor;
}

// The entry names of an open directory but "." and ".."; false when it cannot be read.
bool readNames(int directoryFd, std::vector<std::string>& names) {
    // closedir also closes the descriptor given to fdopendir, so a duplicate is read and the
    // caller's stays open for openat and unlinkat.
    const int copy = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* directory = fdopendir(copy);
    if (directory == nullptr) {
        close(copy);
        return false;
    }
    // The names are gathered before anything is deleted, so removals never disturb a running
    // readdir.
    while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    return true;
}

// One directory of the tree being removed, with the names still to handle.
struct RemovalFrame {
    int fd;
    std::string name;  // in the parent directory
    std::vector<std::string> names;
    std::size_t next = 0;
};

// Empties an open directory tree without recursion: links are unlinked, never
// followed, and a directory on another mount (a bind mount planted in the
// tree) is left with what lies below it. Takes over the descriptor.
bool removeEntries(int topFd) {
    const std::uint64_t mount = mountOf(topFd);
    bool removedAll = true;
    std::vector<RemovalFrame> stack;
    // The top frame has no name: its directory is only emptied and closed here, and
    // removeRecursive deletes it by path.
    stack.push_back(RemovalFrame{topFd, std::string(), {}});
    removedAll = readNames(topFd, stack.back().names) && removedAll;
    while (!stack.empty()) {
        RemovalFrame& frame = stack.back();
        if (frame.next == frame.names.size()) {
            // Copied, because pop_back destroys the frame and the name is still needed to remove
            // the directory through its parent's descriptor.
            const std::string name = frame.name;
            close(frame.fd);
            stack.pop_back();
            if (!stack.empty() && unlinkat(stack.back().fd, name.c_str(), AT_REMOVEDIR) != 0) removedAll = false;
            continue;
        }
        // Both references point into the stack and may dangle after the push_back below, so
        // nothing may use them after it.
        const std::string& name = frame.names[frame.next++];
        // The open doubles as the type test: O_DIRECTORY refuses files and O_NOFOLLOW refuses
        // links, and both then go to the plain unlinkat. A directory that cannot be opened ends
        // there too; unlinkat without AT_REMOVEDIR fails on it, which clears removedAll.
        const int child = openat(frame.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (child < 0) {
            if (unlinkat(frame.fd, name.c_str(), 0) != 0) removedAll = false;
            continue;
        }
        if (mountOf(child) != mount) {
            close(child);
            removedAll = false;
            continue;
        }
        RemovalFrame childFrame{child, name, {}};
        removedAll = readNames(child, childFrame.names) && removedAll;
        stack.push_back(std::move(childFrame));
    }
    return removedAll;
}

bool isDirectoryThere(const std::string& path, apr_pool_t* pool) {
    apr_finfo_t info;
    // apr_stat follows links here, so a link to a directory counts as a directory.
    return apr_stat(&info, path.c_str(), APR_FINFO_TYPE, pool) == APR_SUCCESS && info.filetype == APR_DIR;
}

// After apr_dir_make: permissions exactly as asked, then the hook. An existing
// directory is success and left alone; anything else of that name is not.
apr_status_t completeCreation(apr_status_t status, const std::string& path, apr_fileperms_t permissions,
                              apr_pool_t* pool, file::callback callback, bool useCallbackResult) {
    if (APR_STATUS_IS_EEXIST(status)) {
        return isDirectoryThere(path, pool) ? APR_SUCCESS : APR_FROM_OS_ERROR(ENOTDIR);
    }
    if (status != APR_SUCCESS) return status;
    // The mode given to mkdir is cut by the process's umask, so the permissions are set once more.
    apr_file_perms_set(path.c_str(), permissions);
    if (callback != nullptr) {
        // The hook runs only for a directory just created. Its result becomes the status if asked
        // for, so 0 means success.
        int result = callback(path.c_str());
        if (useCallbackResult) return result;
    }
    return APR_SUCCESS;
}

// Applies one ".." to the collapsed prefix out[0, length), as if on
// t = prefix + ("/.." or, after a root, ".."): a ".." after "." or ".." is
// kept, after a root it stays at the root, otherwise it removes the last
// component (leaving "." when there is none). out has room for three more bytes.
void applyParent(char* out, size_t& length, bool afterRoot) {
    // The part of t before its last '/': all of the prefix but a root's separator.
    const size_t before = afterRoot ? length - 1 : length;
    // Separator runs are collapsed, so t never starts with the two of a UNC
    // prefix: its root is a drive ("C:") or nothing.
    const size_t root = length >= 2 && isAsciiLetter(out[0]) && out[1] == ':' ? 2 : 0;
    // Nothing is left to remove: "/" and "C:/" stay as they are, while an empty prefix becomes "/"
    // and "C:" becomes "C:/".
    if (before <= root) {
        if (!afterRoot) out[length++] = '/';
        return;
    }
    size_t start = before;  // of the last component
    while (start > 0 && out[start - 1] != '/') --start;
    const size_t componentLength = before - start;
    if ((componentLength == 1 && out[start] == '.') ||
        (componentLength == 2 && out[start] == '.' && out[start + 1] == '.')) {
        const char* suffix = afterRoot ? ".." : "/..";
        const size_t suffixLength = afterRoot ? 2 : 3;
        std::memcpy(out + length, suffix, suffixLength);
        length += suffixLength;
    } else if (start == 0) {
        // "a/.." turns into "." rather than nothing, so "a/../b" ends as "./b" and stays relative.
        out[0] = '.';
        length = 1;
    } else {
        // Cuts the component with its slash: "/a/b" becomes "/a", and "/a" becomes empty, to which
        // normalize adds the root's slash again at the end.
        length = start - 1;
    }
}

}  // namespace

// Compares the exact text, so the argument should be normalised already: "C:\" or "//" is no root
// here, but is one for the string overload.
bool Path::isRoot(const char* path) {
    if (path == nullptr) return false;
    if (path[0] == '/' && path[1] == '\0') return true;
    return isAsciiLetter(path[0]) && path[1] == ':' && path[2] == '/' && path[3] == '\0';
}

bool Path::isRoot(const std::string& path) { return isRoot(normalize(path).c_str()); }

bool Path::hasUncPrefix(const char* path) {
    // The tests run left to right and stop at the terminating NUL, so short strings are not read
    // past their end.
    return path != nullptr && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == '?' && isSeparator(path[3]);
}

// Counts the bytes before the root's own separator: "/a" gives 0, "C:/a" gives 2, "//?/C:/a" gives
// 6. Callers add 1 for the separator.
size_t Path::rootLength(const char* path) {
    if (path == nullptr) return 0;
    if (isAsciiLetter(path[0]) && path[1] == ':') return 2;
    if (hasUncPrefix(path)) return 6;
    return 0;
}

// A drive is enough, so "C:a" is absolute. A single leading backslash is not, which is why join
// asks about the normalised text.
bool Path::isAbsolute(const std::string& path) {
    return (!path.empty() && path[0] == '/') || rootLength(path.c_str()) != 0;
}

// Drops the extended-length prefix, unifies separators into a copy and then collapses dots into a
// second area: "//?/C:\a//b/../c/" becomes "C:/a/c". Purely textual; no file is looked at.
std::string Path::normalize(const std::string& path) {
    const size_t begin = hasUncPrefix(path.c_str()) ? 4 : 0;
    // Work buffers left uninitialised: a long path should cost only the pages
    // it really fills.
    std::unique_ptr<char[]> buffer(new char[2 * (path.size() - begin) + 4]);
    // The copy: separators become '/' and runs of them one; NUL-terminated.
    char* copy = buffer.get();
    size_t size = 0;
    for (size_t i = begin; i < path.size(); ++i) {
        const char c = path[i];
        if (!isSeparator(c)) {
            copy[size++] = c;
        } else if (size == 0 || copy[size - 1] != '/') {
            copy[size++] = '/';
        }
    }
    copy[size] = '\0';
    // Removes a final slash unless it belongs to the root: "/a/" has 3 bytes, more than 1, and is
    // cut; "C:/" has 3, not more than 2 + 1, and stays.
    if (size != 0 && copy[size - 1] == '/' && size > rootLength(copy) + 1) copy[--size] = '\0';

    // Dot collapsing, one component at a time from the left: out[0, length)
    // stands for the collapsed prefix, each further "/component" is applied in
    // place. It never outgrows the part of the copy it stands for.
    const void* firstSlash = std::memchr(copy, '/', size);
    std::string result;
    if (isRoot(copy) || firstSlash == nullptr) {
        result.assign(copy, size);
    } else {
        // The output lies behind the copy and its NUL. With n input bytes at most n + 1 are used
        // up, leaving n + 3 of 2n + 4, enough for the three spare bytes applyParent needs.
        char* out = copy + size + 1;
        // The text before the first slash is taken over unchecked: empty for "/a", "C:" for a
        // drive, and a leading "." or ".." is kept.
        size_t length = static_cast<size_t>(static_cast<const char*>(firstSlash) - copy);
        std::memcpy(out, copy, length);
        for (size_t slash = length; slash < size;) {
            const void* found = std::memchr(copy + slash + 1, '/', size - slash - 1);
            const size_t next = found == nullptr ? size : static_cast<size_t>(static_cast<const char*>(found) - copy);
            const char* component = copy + slash;  // with its leading '/'
            const size_t componentLength = next - slash;
            slash = next;
            if (componentLength == 2 && component[1] == '.') continue;
            // After a root ("/", "C:/") a component adds no second separator.
            const bool afterRoot = length != 0 && out[length - 1] == '/';
            if (componentLength == 3 && component[1] == '.' && component[2] == '.') {
                applyParent(out, length, afterRoot);
            } else if (afterRoot) {
                std::memcpy(out + length, component + 1, componentLength - 1);
                length += componentLength - 1;
            } else {
                std::memcpy(out + length, component, componentLength);
                length += componentLength;
            }
        }
        result.assign(out, length);
    }
    // Collapsing may have taken the root's separator: "C:/a/.." leaves "C:", which is 2 bytes,
    // less than 3, and becomes "C:/".
    if (!path.empty() && isAbsolute(path) && result.size() < rootLength(result.c_str()) + 1) result += '/';
    return result;
}

// An absolute path wins and base is ignored; otherwise "../x" on "/a/b" gives "/a/x". An empty
// path gives the normalised base.
std::string Path::join(const std::string& path, const std::string& base) {
    std::string normalized = normalize(path);
    if (!normalized.empty() && isAbsolute(normalized)) return normalized;
    return normalize(base + "/" + normalized);
}

std::string Path::getFileName(const std::string& path) {
    std::string normalized = normalize(path);
    // A root has no last component and is returned whole.
    if (normalized.size() <= rootLength(normalized.c_str()) + 1) return normalized;
    size_t last = normalized.rfind('/');
    return last == std::string::npos ? normalized : normalized.substr(last + 1);
}

// Stops climbing at the top: "/a/b" gives "/a" for one level and "/" for two or more. A single
// relative name is its own parent, which callers use to detect the end.
std::string Path::getParent(const std::string& path, int levels) {
    std::string parent = normalize(path);
    for (int level = 0; level < levels; ++level) {
        size_t q = parent.rfind('/');
        if (q == std::string::npos) return parent;
        parent = q > rootLength(parent.c_str()) ? parent.substr(0, q) : parent.substr(0, q + 1);
    }
    return parent;
}

// Only a dot after the last '/' starts the extension: "/a.b/c.tar.gz" gives "/a.b/", "c.tar" and
// ".gz". For ".profile" the name is empty and the extension is the whole text.
void Path::split(const std::string& path, std::string& directory, std::string& name, std::string& extension) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    directory = path.substr(0, nameStart);
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        extension = path.substr(dot);
        name = path.substr(nameStart, dot - nameStart);
    } else {
        extension.clear();
        name = path.substr(nameStart);
    }
}

int Path::getDepth(const std::string& path) {
    std::string absolute = join(path, getCurrentWorkingDirectory());
    int count = 0;
    for (char c : absolute) count += c == '/' ? 1 : 0;
    // One less than the number of slashes, so "/" and "/a" both have depth 0 and "/a/b" has 1.
    return count - 1;
}

std::string Path::getCurrentWorkingDirectory() {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) AprException::check(APR_FROM_OS_ERROR(errno), "getcwd() failed");
    return normalize(buffer);
}

// Links are followed, so a link whose target is missing does not exist by this test.
bool Path::exists(const std::string& path, apr_pool_t* pool) {
    apr_finfo_t info;
    apr_status_t status;
    if (pool != nullptr) {
        AprSubPool scoped(pool);
        status = apr_stat(&info, path.c_str(), APR_FINFO_TYPE, scoped.get());
    } else {
        AprPool scoped;
        status = apr_stat(&info, path.c_str(), APR_FINFO_TYPE, scoped.get());
    }
    return status == APR_SUCCESS && info.filetype != APR_NOFILE && info.filetype != APR_UNKFILE;
}

bool Path::unlink(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool Path::rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool Path::removeRecursive(const std::string& path) {
    int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Files and links cannot be opened with these flags and are unlinked instead.
    if (directory < 0) return ::unlink(path.c_str()) == 0;
    bool emptied = removeEntries(directory);
    // rmdir comes first in the condition so that it is tried even when something inside could not
    // be removed.
    return rmdir(path.c_str()) == 0 && emptied;
}

apr_status_t Path::makeDirectory(const std::string& path, apr_fileperms_t permissions, apr_pool_t* pool,
                                 file::callback callback, bool useCallbackResult) {
    apr_status_t status = apr_dir_make(path.c_str(), permissions, pool);
    return completeCreation(status, path, permissions, pool, callback, useCallbackResult);
}

// Tries the path itself first and climbs only when a parent is missing. If only "/a" exists,
// "/a/b/c" first creates "/a/b", then itself, and the hook sees them in that order.
apr_status_t Path::makeDirectories(const std::string& path, apr_fileperms_t permissions, apr_pool_t* pool,
                                   file::callback callback, bool useCallbackResult) {
    if (path.empty()) return APR_FROM_OS_ERROR(EEXIST);
    apr_status_t status = apr_dir_make(path.c_str(), permissions, pool);
    if (!APR_STATUS_IS_ENOENT(status)) {
        return completeCreation(status, path, permissions, pool, callback, useCallbackResult);
    }
    std::string parent = getParent(path, 1);
    if (isRoot(parent.c_str())) return APR_FROM_OS_ERROR(ENOENT);
    // A single relative name is its own parent; without this test the recursion would not end.
    if (parent == path) return APR_FROM_OS_ERROR(EINVAL);
    status = makeDirectories(parent, permissions, pool, callback, useCallbackResult);
    // With useCallbackResult, a nonzero hook result for a parent ends the work before the child is
    // created.
    if (status != APR_SUCCESS) return status;
    status = apr_dir_make(path.c_str(), permissions, pool);
    return completeCreation(status, path, permissions, pool, callback, useCallbackResult);
}

apr_status_t Path::createDirectories(const std::string& path, apr_fileperms_t permissions, file::callback callback) {
    if (path.empty()) return APR_EBADPATH;
    try {
        // An existing path of any known type only has its permissions adjusted; the hook is not
        // called.
        if (exists(path, nullptr)) return setPermissions(path, permissions);
        AprPool pool;
        return makeDirectories(path, permissions, pool.get(), callback, false);
    } catch (const std::exception&) {
        // creation reports statuses, never exceptions
        return APR_EGENERAL;
    }
}

apr_fileperms_t Path::getPermissions(const std::string& path, apr_pool_t* pool) {
    apr_finfo_t info;
    apr_status_t status = apr_stat(&info, path.c_str(), APR_FINFO_PROT, pool);
    // APR_INCOMPLETE means that some requested field may be lacking while others are filled in, so
    // it passes here and the valid mask decides.
    AprException::check(status == APR_INCOMPLETE ? APR_SUCCESS : status, path);
    if ((info.valid & APR_FINFO_PROT) == 0) KESTROVA_THROW(AssertionErrorException, "finfo.valid & APR_FINFO_PROT");
    return info.protection;
}

apr_status_t Path::setPermissions(const std::string& path, apr_fileperms_t permissions) {
    AprPool pool;
    if (getPermissions(path, pool.get()) == permissions) return APR_SUCCESS;
    return apr_file_perms_set(path.c_str(), permissions);
}

// Climbs from the absolute path until some ancestor can be examined; the exception from
// getPermissions is the signal to go one level up. APR keeps user, group and world in one hex
// digit each, so the fallback 0x777 grants everything to all three.
apr_fileperms_t Path::getNearestPermissions(const std::string& path, apr_pool_t* pool) {
    std::string current = join(path, getCurrentWorkingDirectory());
    if (current.empty()) return 0x777;
    for (;;) {
        try {
            return getPermissions(current, pool);
        } catch (const std::exception&) {
            if (isRoot(current)) return 0x777;
            std::string parent = getParent(current, 1);
            if (parent == current) return 0x777;
            current = parent;
        }
    }
}

apr_fileperms_t Path::getInheritedPermissions(const std::string& path, bool forDirectory) {
    AprPool pool;
    apr_fileperms_t permissions = getNearestPermissions(path, pool.get());
    // A directory needs execute to be entered, so 0x640 becomes 0x750; for a file 0x755 becomes
    // 0x644.
    if (forDirectory) {
        if (permissions & APR_UREAD) permissions |= APR_UEXECUTE;
        if (permissions & APR_GREAD) permissions |= APR_GEXECUTE;
        if (permissions & APR_WREAD) permissions |= APR_WEXECUTE;
    } else {
        permissions &= ~(APR_UEXECUTE | APR_GEXECUTE | APR_WEXECUTE);
    }
    return permissions;
}

Result Path::resolve(const std::string& path, std::string& out) {
    out.clear();
    // join collapses ".." as text before realpath follows links, so "link/.." means the directory
    // holding the link, not the parent of its target.
    std::string absolute = join(path, getCurrentWorkingDirectory());
    char buffer[4096] = {};
    errno = 0;
    if (realpath(absolute.c_str(), buffer) != nullptr) {
        out = buffer;
        return Result();
    }
    std::string function = "resolve: Function call 'realpath('" + absolute + "', ..)' failed";
    return LastErrorResult(function);
}

namespace file {

std::string getTempDirectory(apr_pool_t* pool) {
    const char* directory = nullptr;
    AprException::check(apr_temp_dir_get(&directory, pool));
    // normalize builds a string of its own, so the result stays valid after the pool is gone.
    return Path::normalize(directory);
}

}  // namespace file
}  // namespace util
