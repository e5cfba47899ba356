/*
 * Walks a path one name at a time from "/" using the *at calls, so each step starts from a
 * descriptor already open and not from a path that may have changed meanwhile. openFolder keeps
 * the stack of open folders, makes missing ones through makeFolderAt and hands each name to
 * openFolderAt, which opens it and lets judgeFolder decide on the descriptor. loadAt, saveAt,
 * listAt and isRegularFileAt then work on names inside such a folder. Their path argument serves
 * only the exception text.
 */
#include "util/StorageFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <apr_errno.h>

#include <cerrno>

#include "util/AprErrorText.h"
#include "util/AprException.h"
#include "util/Path.h"
#include "util/TrustedFile.h"

namespace util {
namespace file {

namespace {

// As the kernel allows (ELOOP).
const int MAX_LINKS = 40;
const mode_t SHARED_MODE = 01777;
const mode_t PRIVATE_MODE = 0700;

[[noreturn]] void fail(const std::string& path, int error, const std::string& why) {
    throw AprException("File/Path='" + path + "' : " + why, APR_FROM_OS_ERROR(error));
}

// For use right after a failed system call: errno is copied first, before building any text can
// change it.
[[noreturn]] void failErrno(const std::string& path) {
    const int error = errno;
    fail(path, error, aprErrorText(APR_FROM_OS_ERROR(error)));
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names of a path, "." and empty ones dropped.
std::vector<std::string> namesOf(const std::string& path) {
    // Keeps "..", which openFolder resolves itself. For example "/a//b/./../c" gives a, b, .., c.
    std::vector<std::string> names;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(begin, end - begin);
        if (!name.empty() && name != ".") names.push_back(name);
        begin = end + 1;
    }
    return names;
}

bool isOwnedByUsOrRoot(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Makes name inside parent with mode exactly (the umask would take bits).
void makeFolderAt(int parent, const std::string& name, const std::string& path, mode_t mode) {
    // Made private first and widened only through the descriptor, so the folder never has more
    // rights than the final mode. A folder that already exists keeps its mode and is not an error;
    // callers look at it again afterwards.
    if (::mkdirat(parent, name.c_str(), PRIVATE_MODE) != 0) {
        if (errno == EEXIST) return;
        failErrno(path);
    }
    FileDescriptor made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0 || ::fchmod(made.get(), mode) != 0) failErrno(path);
}

}  // namespace

std::string judgeFolder(const struct stat& info, FolderUse use) {
    switch (use) {
        case FolderUse::SHARED:
            return whyUntrustedStatus(info, Part::FOLDER_ABOVE);
        case FolderUse::OWN:
            // Unlike SHARED, a folder owned by root is refused here unless this process runs as
            // root. Something that is not a folder skips this line and gets its reason from
            // whyUntrustedStatus.
            if (S_ISDIR(info.st_mode) && info.st_uid != ::geteuid()) return "owned by another user";
            return whyUntrustedStatus(info, Part::FOLDER);
    }
    return "unknown use";
}

mode_t modeInside(int parent) {
    struct stat info;
    if (::fstat(parent, &info) != 0) return PRIVATE_MODE;
    // Both bits are needed: a parent with 01777 gives 01777, while 0755, or 0777 without the
    // sticky bit, gives 0700. A parent whose status cannot be read also gives the private mode.
    const bool shared = (info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) != 0;
    return shared ? SHARED_MODE : PRIVATE_MODE;
}

FileDescriptor openFolderAt(int parent, const std::string& name, const std::string& path, FolderUse use, mode_t mode) {
    if (mode != 0) makeFolderAt(parent, name, path, mode);
    FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        // With O_NOFOLLOW and O_DIRECTORY together a link may be reported by either code, so a
        // second look at the name tells a link from a plain file and gives the clearer text.
        if (errno == ELOOP || errno == ENOTDIR) {
            struct stat info;
            if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
                fail(path, ELOOP, "a link, not a folder");
            }
        }
        failErrno(path);
    }
    struct stat info;
    // The status comes from the open descriptor, so what was judged is what the caller gets, even
    // if the name is replaced in the meantime.
    if (::fstat(folder.get(), &info) != 0) failErrno(path);
    const std::string why = judgeFolder(info, use);
    if (!why.empty()) fail(path, EPERM, why);
    return folder;
}

FileDescriptor openFolder(const std::string& path, FolderUse lastUse, bool make, mode_t lastMode, mode_t aboveMode) {
    if (path.empty()) fail(path, EINVAL, "no path");
    // The working folder may be gone: an absolute path never needs it.
    std::vector<std::string> pending =
        namesOf(path[0] == '/' ? path : Path::join(path, Path::getCurrentWorkingDirectory()));
    // The open folders from the root down and their paths: ".." goes back up
    // the folders already judged.
    std::vector<FileDescriptor> folders;
    // Runs parallel to folders: both are pushed, popped and cut together, so places.back() is
    // always the path of folders.back().
    std::vector<std::string> places{"/"};
    folders.emplace_back(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folders.back().get() < 0) failErrno("/");
    int links = 0;
    std::size_t next = 0;
    while (next < pending.size()) {
        const std::string name = pending[next];
        const bool last = next + 1 == pending.size();
        ++next;
        if (name == "..") {
            // At the root ".." stays at the root, as in the kernel, so the stack never becomes
            // empty.
            if (folders.size() > 1) {
                folders.pop_back();
                places.pop_back();
            }
            continue;
        }
        const int parent = folders.back().get();
        const std::string place = joined(places.back(), name);
        struct stat info;
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !make) failErrno(place);
            // Only the final name takes lastMode; a 0 in either mode means the parent decides
            // through modeInside.
            const mode_t wanted = last ? lastMode : aboveMode;
            const mode_t mode = wanted != 0 ? wanted : modeInside(parent);
            makeFolderAt(parent, name, place, mode);
            // Looks again because another process may have made the name first, which makeFolderAt
            // accepts; what is there now, even a link, goes through the checks below.
            if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) failErrno(place);
        }
        if (S_ISLNK(info.st_mode)) {
            // Who may plant a link in a folder that passed made the folder or is root.
            if (!isOwnedByUsOrRoot(info.st_uid)) fail(place, EPERM, "a link owned by another user");
            // Counts over the whole walk and is never reset, so links that point at each other end
            // here instead of looping forever.
            if (++links > MAX_LINKS) fail(path, ELOOP, "too many links");
            char target[4096];
            const ssize_t size = ::readlinkat(parent, name.c_str(), target, sizeof target);
            // A result that fills the buffer may have been cut short, so it is refused rather than
            // followed to a wrong place.
            if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) failErrno(place);
            std::vector<std::string> rest = namesOf(std::string(target, static_cast<std::size_t>(size)));
            // The link's names replace the link, followed by the names not yet walked. With a, l,
            // c pending and l pointing to ../x, the list becomes .., x, c and is walked from the
            // folder holding l.
            rest.insert(rest.end(), pending.begin() + static_cast<std::ptrdiff_t>(next), pending.end());
            pending = std::move(rest);
            next = 0;
            if (target[0] == '/') {
                // An absolute target starts over from the root, the one entry kept; a relative one
                // goes on from the current folder.
                folders.erase(folders.begin() + 1, folders.end());
                places.erase(places.begin() + 1, places.end());
            }
            continue;
        }
        // Mode 0, as a missing folder was already made above. The open refuses links, so a name
        // swapped for one since the status call fails here.
        folders.push_back(openFolderAt(parent, name, place, last ? lastUse : FolderUse::SHARED, 0));
        places.push_back(place);
    }
    // The walk ended at the root, as for "/" or "/a/..", and the loop does not judge the root for
    // lastUse.
    if (folders.size() == 1) {
        struct stat info;
        if (::fstat(folders.back().get(), &info) != 0) failErrno("/");
        const std::string why = judgeFolder(info, lastUse);
        if (!why.empty()) fail("/", EPERM, why);
    }
    // An element of a vector is not moved implicitly on return; the folders above it are released
    // with the vector.
    return std::move(folders.back());
}

std::vector<unsigned char> loadAt(int folder, const std::string& name, const std::string& path,
                                  std::size_t maximumBytes) {
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, and O_NOCTTY keeps a terminal
    // from becoming the controlling one; the status check below then refuses both.
    FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) failErrno(path);
    struct stat info;
    if (::fstat(file.get(), &info) != 0) failErrno(path);
    const std::string why = whyUntrustedStatus(info, Part::FILE);
    if (!why.empty()) fail(path, S_ISREG(info.st_mode) ? EPERM : EINVAL, why);
    if (static_cast<std::size_t>(info.st_size) > maximumBytes) fail(path, EFBIG, "file too large");
    std::vector<unsigned char> content;
    unsigned char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) failErrno(path);
        if (count == 0) break;
        // Checked again while reading, since the file may have grown after its size was taken. A
        // file of exactly maximumBytes passes.
        if (content.size() + static_cast<std::size_t>(count) > maximumBytes) fail(path, EFBIG, "file too large");
        content.insert(content.end(), buffer, buffer + count);
    }
    return content;
}

void saveAt(int folder, const std::string& name, const std::string& path, const void* data, std::size_t size,
            mode_t mode) {
    std::string temporary;
    FileDescriptor file(-1);
    // O_EXCL makes sure the file is new, and a name already taken leads to the next number, 0 to
    // 15. Any other error ends the search at once.
    for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
        // A hidden name: one left by a crash never passes for a file of the folder.
        temporary = "." + name + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
        file = FileDescriptor(
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0 && errno != EEXIST) failErrno(path);
    }
    if (file.get() < 0) failErrno(path);
    const char* bytes = static_cast<const char*>(data);
    std::size_t left = size;
    // Set on the descriptor because the umask would take bits from a mode given to openat; until
    // then the file is 0600.
    bool written = ::fchmod(file.get(), mode) == 0;
    while (written && left != 0) {
        const ssize_t count = ::write(file.get(), bytes, left);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            // A write of nothing sets no errno, so one is supplied for the exception.
            if (count == 0) errno = EIO;
            written = false;
            break;
        }
        bytes += count;
        left -= static_cast<std::size_t>(count);
    }
    // Kept before the close, which may change errno. The rename runs only after a complete write,
    // so on failure the old file stays as it was and the temporary one is removed.
    const int error = errno;
    file = FileDescriptor(-1);
    if (!written || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        const int failed = written ? errno : error;
        static_cast<void>(::unlinkat(folder, temporary.c_str(), 0));
        fail(path, failed, aprErrorText(APR_FROM_OS_ERROR(failed)));
    }
}

std::vector<std::string> listAt(int folder, const std::string& path) {
    // Opens the folder anew instead of using dup, which would share the read position with the
    // caller's descriptor. On success closedir also closes this one; when fdopendir fails it must
    // be closed by hand.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) failErrno(path);
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        const int error = errno;
        ::close(copy);
        fail(path, error, aprErrorText(APR_FROM_OS_ERROR(error)));
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

bool isRegularFileAt(int folder, const std::string& name) {
    struct stat info;
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

}  // namespace file
}  // namespace util
