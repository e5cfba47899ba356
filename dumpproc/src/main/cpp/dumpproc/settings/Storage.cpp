#include "dumpproc/settings/Storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunFile.h"
#include "util/ConfigDirectory.h"

namespace dumpproc {

namespace {

// The file holds one line per process group; anything far larger is not ours.
const off_t STORAGE_FILE_LIMIT = 4 * 1024 * 1024;

const char LASTRUN_SECTION[] = "lastrun";

std::string keyPath(uid_t person, uint64_t groupId) {
    char key[64];
    std::snprintf(key, sizeof key, "%s.%u-%016llx", LASTRUN_SECTION, static_cast<unsigned>(person),
                  static_cast<unsigned long long>(groupId));
    return key;
}

std::string parentDirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The file's text: a regular file of this user (or root) within the size
// limit, opened without following a symbolic link. Throws when it cannot be
// read, with missing set when nothing is there.
std::string readOwnFile(const std::string& path, bool& missing) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    missing = fd < 0 && errno == ENOENT;
    if (fd < 0) throw std::runtime_error(errnoText(path.c_str()));
    std::string text;
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        std::string error = errnoText(path.c_str());
        ::close(fd);
        throw std::runtime_error(error);
    }
    if (!S_ISREG(status.st_mode) || (status.st_uid != ::geteuid() && status.st_uid != 0) ||
        status.st_size > STORAGE_FILE_LIMIT) {
        ::close(fd);
        throw std::runtime_error(path + ": not a regular file of this user within " +
                                 std::to_string(STORAGE_FILE_LIMIT) + " bytes");
    }
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            std::string error = errnoText(path.c_str());
            ::close(fd);
            throw std::runtime_error(error);
        }
        if (count == 0) break;
        text.append(buffer, static_cast<size_t>(count));
        if (text.size() > static_cast<size_t>(STORAGE_FILE_LIMIT)) {
            ::close(fd);
            throw std::runtime_error(path + ": file too large");
        }
    }
    ::close(fd);
    return text;
}

// Writes the text to a new file beside the path (exclusive, 0600, no link
// followed) and renames it over the path, so that a reader never sees half a
// file and no planted link is written through. Root's own file, not a run's.
void replaceFile(const std::string& path, const std::string& text) {
    const util::FileDescriptor directory(dumpproc_openDirectoryOf(path));
    const std::string name = dumpproc_nameOf(path) + "." + std::to_string(::getpid());
    if (directory.get() < 0) throw std::runtime_error(errnoText(path.c_str()));
    // One left by a run that was killed meanwhile is its own.
    (void)::unlinkat(directory.get(), name.c_str(), 0);
    RunFile temporary(directory.get(), name, UINT64_MAX, RunFile::Charge::OTHER);
    if (!temporary.open(RunFile::Creation::NEW, 0600) ||
        temporary.write(text.data(), text.size()) != static_cast<int64_t>(text.size()) || !temporary.close()) {
        throw std::runtime_error(errnoText((path + ".tmp").c_str()));
    }
    if (::renameat(directory.get(), name.c_str(), directory.get(), dumpproc_nameOf(path).c_str()) != 0) {
        throw std::runtime_error(errnoText(path.c_str()));
    }
    temporary.keep();
}

}  // namespace

struct Storage::Tree {
    boost::property_tree::ptree root;
};

Storage::Storage(const std::string& path) : path_(path), tree_(new Tree) {
    lockDescriptor_ = ::open(parentDirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockDescriptor_ >= 0) {
        while (::flock(lockDescriptor_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    bool missing = false;
    bool read = false;
    try {
        std::istringstream stream(readOwnFile(path_, missing));
        read = true;
        boost::property_tree::ini_parser::read_ini(stream, tree_->root);
    } catch (const std::exception& error) {
        tree_->root.clear();
        // A file that is there but could not be read keeps its records: it
        // is never written over. One that does not parse holds none.
        unreadable_ = !read && !missing;
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Could not open storage file: %s", error.what());
    }
}

Storage::~Storage() {
    try {
        if (changed_ && !unreadable_) {
            std::ostringstream stream;
            boost::property_tree::ini_parser::write_ini(stream, tree_->root);
            replaceFile(path_, stream.str());
        }
    } catch (const std::exception& error) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Could not write storage file: %s", error.what());
    }
    if (lockDescriptor_ >= 0) ::close(lockDescriptor_);  // releases the flock
}

uint64_t Storage::getLastRun(uid_t person, uint64_t groupId) const {
    boost::optional<std::string> value = tree_->root.get_optional<std::string>(keyPath(person, groupId));
    if (!value) return 0;
    const char* text = value->c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long seconds = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || text[0] == '-') return 0;
    return seconds;
}

void Storage::setLastRun(uid_t person, uint64_t groupId, uint64_t seconds) {
    // A key of the section's name outside any section (a damaged or
    // hand-written file) would make our section a key with a value and
    // entries, which no ini file holds: the file could then never be written
    // again, and no time kept. The section wins.
    boost::optional<boost::property_tree::ptree&> found = tree_->root.get_child_optional(LASTRUN_SECTION);
    if (found) found->data().clear();
    tree_->root.put(keyPath(person, groupId), std::to_string(seconds));
    changed_ = true;
}

const std::string& dumpproc_getStoragePath() {
    static const std::string path = [] {
        std::string text = std::string(util::getAgentConfigDirectory()) + "/vemordumpproc.conf";
        if (text.size() > 4095) text.resize(4095);
        return text;
    }();
    return path;
}

bool dumpproc_isRecentDumpAt(const std::string& path, uid_t person, uint64_t groupId, bool update, uint64_t* ageSeconds,
                             time_t now) {
    Storage storage(path);
    uint64_t current = static_cast<uint64_t>(now);
    uint64_t age = current - storage.getLastRun(person, groupId);  // unsigned: a future time counts as long ago
    if (age > DUMP_RATE_LIMIT_SECONDS - 1) {
        if (update) storage.setLastRun(person, groupId, current);
        return false;
    }
    if (ageSeconds != nullptr) *ageSeconds = age;
    return true;
}

bool dumpproc_isRecentDump(uid_t person, uint64_t groupId, bool update, uint64_t* ageSeconds) {
    return dumpproc_isRecentDumpAt(dumpproc_getStoragePath(), person, groupId, update, ageSeconds, ::time(nullptr));
}

}  // namespace dumpproc
