/*
 * Runs an aging pass in fixed steps: read the whole directory, sort, let the policy select, then
 * delete. Deleting starts only after the listing is complete, so it cannot disturb the directory
 * read. The derived class filters twice, first on the bare name and then on the filled record, and
 * has a last say on each selected entry just before the remover gets it.
 */
#include "agent/supportalert/fileAging/FileAging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "agent/supportalert/fileAging/RemoveInterface.h"
#include "util/AprException.h"
#include "util/Path.h"
#include "util/ThrowWithLocation.h"

namespace agent {
namespace supportalert {
namespace fileAging {

namespace {

// lstat looks at a link itself, so a dangling link still counts as present. Errors other than
// ENOENT, such as denied access, do not count as gone.
bool isGone(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

}  // namespace

std::vector<AgingEntry> FileAging::listEntries(const std::string& directory) {
    std::vector<AgingEntry> entries;
    DIR* handle = ::opendir(directory.c_str());
    if (handle == nullptr) return entries;
    // Closes the handle on every way out, including the throw below.
    struct Closer {
        DIR* handle;
        ~Closer() { ::closedir(handle); }
    } closer{handle};
    // Stats relative to the open directory still reach the right entries if its path is renamed
    // meanwhile. The descriptor belongs to the handle and must not be closed separately.
    const int directoryFd = ::dirfd(handle);
    for (;;) {
        // readdir returns null both at the end and on failure, and only a failure sets errno, so
        // it must be zero before each call.
        errno = 0;
        const dirent* entry = ::readdir(handle);
        if (entry == nullptr) {
            if (errno != 0) KESTROVA_THROW(util::AprException, static_cast<apr_status_t>(errno), directory);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        const bool isDirectory = S_ISDIR(status.st_mode);
        if (!acceptName(name, isDirectory)) continue;
        AgingEntry record;
        record.name = name;
        record.path = util::Path::normalize(directory + "/" + name);
        // Microseconds, with the rest cut off: 2 s and 5,999 ns give 2,000,005.
        record.modificationTime =
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000 + status.st_mtim.tv_nsec / 1000;
        record.size = static_cast<std::uint64_t>(status.st_size);
        record.isDirectory = isDirectory;
        if (acceptEntry(record)) entries.push_back(std::move(record));
    }
    return entries;
}

void FileAging::removeSelected(const std::vector<AgingEntry>& selected, RemoveInterface& remover) {
    // An entry that could not be deleted is not reported to the policy, and the loop goes on with
    // the next one.
    for (const AgingEntry& entry : selected) {
        if (!shouldRemove(entry)) continue;
        // A remover may report failure although the entry is gone (e.g. removed meanwhile); only then look.
        if (remover.remove(entry.path, entry.isDirectory) || isGone(entry.path)) removed(entry);
    }
}

void FileAging::checkDir(const std::string& directory, RemoveInterface& remover) {
    std::vector<AgingEntry> entries = listEntries(directory);
    // std::sort is not stable, so entries that the policy ranks as equal may come in either order.
    std::sort(entries.begin(), entries.end(),
              [this](const AgingEntry& a, const AgingEntry& b) { return sortsBefore(a, b); });
    removeSelected(selectForRemoval(entries), remover);
}

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
